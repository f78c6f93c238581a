// TLS for test scripts: the handshake CONNECT runs when the test's SSL
// parameter is on, and the STARTTLS command that upgrades a connection after
// a plain exchange (SMTP, IMAP and POP3 STARTTLS).
//
// Parameters read through the run (the locals, then the test's variables):
//   SSL          "1": CONNECT starts TLS right after the TCP connection
//   SSLINSECURE  "1": accept a certificate that fails verification
//   CERTDAYS     N > 0: fail when the certificate ends within N days
// The setting CAFILE names a file of trusted CA certificates in place of the
// system's store. After a handshake the run's CERTDAYSLEFT holds the whole
// days until the certificate's end (negative once it has passed).
#include <cstdio>
#include <ctime>
#include <string>

#include "channel/channel.h"
#include "engine/commands_internal.h"
#include "engine/engine_internal.h"

namespace {

// A parameter read as a number; 0 when absent.
int run_number(script_run& run, const char* name) {
    const std::string* value = scr_lookup(run, name);
    return value ? lib_read_int(*value) : 0;
}

// The host part of a CONNECT host text ("name", "name:port", "::1",
// "[::1]:443"), without brackets.
std::string server_name_of(const std::string& host) {
    std::string name;
    tcp_host_port(host.c_str(), &name);
    return name;
}

std::string utc_date(long long when) {
    time_t t = static_cast<time_t>(when);
    tm parts{};
    char text[32] = "?";
    if (gmtime_r(&t, &parts)) strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// Publishes and logs the certificate's days left; false (the run failed
// through on_fail) when CERTDAYS asks for more days than are left.
int check_expiry(script_run& run, test_rec* test, const std::string& server) {
    long long not_after = 0;
    long days = 0;
    if (!tcp_tls_expiry(test->channel, &not_after, &days)) return 1;
    var_set(run.locals, "CERTDAYSLEFT", std::to_string(days), 1);
    std::string date = utc_date(not_after);
    tst_log(test, "%d: certificate of %s valid until %s, %ld days left\n", test->id, server.c_str(), date.c_str(),
            days);
    int wanted = run_number(run, "CERTDAYS");
    if (wanted <= 0 || days >= wanted) return 1;
    tcp_socket_close(test->channel);
    if (days < 0)
        return cmd_report(run, test->on_fail,
                          cmd_message("Certificate of %s expired on %s", server.c_str(), date.c_str()));
    return cmd_report(run, test->on_fail,
                      cmd_message("Certificate of %s expires in %ld days (on %s)", server.c_str(), days, date.c_str()));
}

}  // namespace

int cmd_start_tls(script_run& run, const std::string& host, const std::string& port) {
    test_rec* test = cmd_test(run);
    tcp_channel* ch = test ? test->channel : nullptr;
    if (!ch) return 0;
    const std::string server = server_name_of(host);
    const std::string where = port.empty() ? host : host + ":" + port;
    const int verify = run_number(run, "SSLINSECURE") == 0;
    char err[512];
    auto fail = [&](const char* why) {
        tst_log(test, "%d: SSL connection to %s failed (%s)\n", test->id, where.c_str(), why);
        tcp_socket_close(ch);
        return cmd_report(run, test->on_fail, cmd_message("SSL connection to %s failed (%s)", where.c_str(), why));
    };
    if (!tcp_tls_begin(ch, server.c_str(), verify, cfg_get("CAFILE").c_str(), err, sizeof err)) return fail(err);
    // One-second slices, as the reads take them, so an abort is seen soon.
    const int seconds = engine_timeout_seconds();
    tst_log_flush(test);
    for (int waited = 0;; ++waited) {
        int got = tcp_tls_handshake(ch, 1000, err, sizeof err);
        if (got == 1) break;
        if (got == 0) return fail(err);
        if (tst_abort_pending(test)) {
            tcp_socket_close(ch);
            return 0;
        }
        if (waited + 1 >= seconds) return fail(cmd_message("no answer within %d seconds", seconds).c_str());
    }
    tst_log(test, "%d: SSL connection to %s%s\n", test->id, where.c_str(),
            verify ? ", certificate verified" : ", certificate not verified (SSLINSECURE)");
    return check_expiry(run, test, server);
}

int cmd_ssl_on(script_run& run) { return run_number(run, "SSL") != 0; }

int tst_run_starttls(script_run& run, const scr_args& args) {
    test_rec* test = cmd_test(run);
    const std::string* host_var = scr_lookup(run, "HOST");
    std::string host = !args[0].empty() ? args[0] : (host_var ? *host_var : std::string());
    tst_log(test, "%d: tst_run_starttls(%s)\n", cmd_id(run), host.c_str());
    tcp_channel* ch = test ? test->channel : nullptr;
    if (!ch || !tcp_is_open(ch))
        return cmd_report(run, test ? test->on_fail : nullptr, "STARTTLS failed (not connected)");
    if (ch->tls) return cmd_report(run, test->on_fail, "STARTTLS failed (the connection already uses TLS)");
    // Plain text the server sent after its go-ahead and before the handshake
    // must never pass for an answer that came through TLS.
    cmd_discard_unread_input(ch);
    return cmd_start_tls(run, host, "");
}
