// The network commands of test scripts: CONNECT, SEND, READLN, SMTPREADLN.
// CONNECT starts TLS when the test asks for it (commands_tls.cpp).
// They work on the channel the engine gave the run's test.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "channel/channel.h"
#include "engine/commands_internal.h"
#include "engine/engine_internal.h"

namespace {

std::string error_text(const tcp_channel* ch) {
    char buf[1024];
    tcp_error_text(ch, buf, sizeof buf);
    return buf;
}

// How one line read ended.
enum read_outcome { READ_LINE, READ_ABORTED, READ_TIMED_OUT, READ_CLOSED, READ_FAILED };

// Up to T + 1 timed attempts at one line (each waits up to the channel's read
// time-out), T being the test's read_timeout; the abort request is asked
// after every attempt.
read_outcome read_line(test_rec* test, char (&line)[1024]) {
    line[0] = 0;
    tcp_channel* ch = test ? test->channel : nullptr;
    if (!ch) return READ_CLOSED;
    long long attempts = (test->read_timeout < 0 ? 0LL : test->read_timeout) + 1;
    bool waiting = false;
    tst_log_flush(test);
    for (long long i = 0; i < attempts; ++i) {
        int got = tcp_readline(ch, line, sizeof line);
        if (tst_abort_pending(test)) return READ_ABORTED;
        if (got) return READ_LINE;
        waiting = tcp_would_block(ch) && tcp_is_open(ch);
        if (!waiting) break;
    }
    if (waiting) return READ_TIMED_OUT;
    return tcp_is_open(ch) ? READ_FAILED : READ_CLOSED;
}

int timeout_seconds(const test_rec* test) { return test->read_timeout < 0 ? 0 : test->read_timeout; }

// The HTTP scripts send "Host: %HOST%:%PORT%", where a bare IPv6 address
// would run into the port ("::1:80"). Connected to one, the run's HOST
// takes the bracketed form that Host headers and URLs use ("[::1]"), which
// CONNECT reads as well. The test's own HOST is left as it was.
void bracket_ipv6_host(script_run& run, const std::string& host) {
    const std::string* current = scr_lookup(run, "HOST");
    if (!current || *current != host || host.empty() || host.front() == '[') return;
    std::string name;
    if (tcp_host_port(host.c_str(), &name) < 0 && name.find(':') != std::string::npos)
        var_set(run.locals, "HOST", "[" + host + "]", 1);
}

}  // namespace

// Kept, what the previous connection sent would be read as the new server's
// first lines: an e-mail notification that follows a web test failing at the
// end of the headers took the page's body for the SMTP greeting and was
// never sent.
void cmd_discard_unread_input(tcp_channel* ch) {
    ch->inupto = 0;
    ch->inlen = 0;
    if (!ch->inbf.empty()) ch->inbf[0] = '\0';
}

int tst_run_connect(script_run& run, const scr_args& args) {
    test_rec* test = cmd_test(run);
    int id = cmd_id(run);
    tst_log(test, "%d: tst_run_connect(%s,%s)\n", id, args[0].c_str(), args[1].c_str());
    tst_log_flush(test);
    tcp_channel* ch = test ? test->channel : nullptr;
    if (ch) {
        ch->read_timeout = 1000;
        test->read_timeout = engine_timeout_seconds();
        // Every address of the host shares the test's time-out (in ms,
        // within int however large TIMEOUT is).
        ch->connect_timeout = test->read_timeout > INT_MAX / 1000 ? INT_MAX : test->read_timeout * 1000;
        tcp_socket_close(ch);  // a script may connect several times in one run
        cmd_discard_unread_input(ch);
        if (tcp_open(ch, args[0].c_str(), lib_read_int(args[1]), nullptr)) {
            bracket_ipv6_host(run, args[0]);
            return cmd_ssl_on(run) ? cmd_start_tls(run, args[0], args[1]) : 1;
        }
    }
    tst_log(test, "%d: tst_run_connect - connect failed\n", id);
    // Out of descriptors the server was never asked: the run fails saying
    // so, rather than with the script's "Could not connect", which would
    // report a healthy server as down.
    if (test && ch && (ch->last_error == EMFILE || ch->last_error == ENFILE))
        return cmd_report(run, test->on_fail, strerror(ch->last_error));
    return 0;
}

int tst_run_send(script_run& run, const scr_args& args) {
    const std::string& text = args[0];
    if (text.empty()) return 1;
    test_rec* test = cmd_test(run);
    // The password of the mail loop test is sent but never written down.
    std::string shown = cmd_mask_password(run, text);
    tst_log(test, "%d: tst_run_send(%s)\n", cmd_id(run), shown.c_str());
    tcp_channel* ch = test ? test->channel : nullptr;
    if (ch && tcp_printf(ch, "%s", text.c_str())) return 1;
    // The message becomes the test's last error, shown and mailed: masked too.
    return cmd_report(run, test ? test->on_send_fail : nullptr, cmd_message("Send failed (%s)", shown.c_str()));
}

int tst_run_readln(script_run& run, const scr_args&) {
    test_rec* test = cmd_test(run);
    char line[1024];
    switch (read_line(test, line)) {
    case READ_LINE:
        tst_log(test, "%d: tst_run_readln(%s)\n", test->id, line);
        scr_trace(run, 0, "%d %10d: tst_run_readln(%s)\n", run.executing, static_cast<int>(run.pos), line);
        cmd_set_words_raw(run.locals, line);
        return 1;
    case READ_ABORTED:
    case READ_CLOSED:  // the peer ended the conversation: the script's WHILE ends
        return 0;
    case READ_TIMED_OUT:
        return cmd_report(run, test->on_fail,
                          cmd_message("Readline failed (Timed out after %d seconds)", timeout_seconds(test)));
    case READ_FAILED:
        break;
    }
    return cmd_report(run, test->on_fail, cmd_message("Readline failed (%s)", error_text(test->channel).c_str()));
}

int tst_run_smtpreadln(script_run& run, const scr_args&) {
    test_rec* test = cmd_test(run);
    char line[1024];
    for (;;) {
        read_outcome got = read_line(test, line);
        if (got == READ_ABORTED) return 0;
        if (got == READ_TIMED_OUT)
            return cmd_report(run, test->on_fail,
                              cmd_message("Readline failed (SMTP) (Timed out after %d seconds)", timeout_seconds(test)));
        if (got != READ_LINE) {
            tcp_channel* ch = test ? test->channel : nullptr;
            return cmd_report(run, test ? test->on_fail : nullptr,
                              cmd_message("Readline failed (SMTP) (%s)", error_text(ch).c_str()));
        }
        tst_log(test, "%d: tst_run_smtpreadln(%s)\n", test->id, line);
        scr_trace(run, 0, "%d %10d: tst_run_smtpreadln(%s)\n", run.executing, static_cast<int>(run.pos), line);
        // "250-..." announces further lines of the same reply.
        if (line[0] && line[1] && line[2] && line[3] == '-') continue;
        cmd_set_words_raw(run.locals, line);
        return 1;
    }
}
