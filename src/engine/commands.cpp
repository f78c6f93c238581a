// The script commands of tests: registration, the result commands (SUCCESS,
// FAILURE, ACT_FAILURE), PRINTF, SLEEP, GETUID and HTTPTOHOSTPORT, and the
// helpers the other command files share.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/commands_internal.h"
#include "engine/results_internal.h"

std::string cmd_message(const char* fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

void cmd_set_words_raw(var_list& list, std::string_view line) {
    var_set(list, "0", line, 1);
    int words = 0;
    char name[16];
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) break;
        size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        snprintf(name, sizeof name, "%d", ++words);
        var_set(list, name, line.substr(start, i - start), 1);
    }
}

std::string cmd_mask_password(script_run& run, std::string_view text) {
    std::string out(text);
    const std::string* pass = scr_lookup(run, "POPPASS");
    if (!pass || pass->empty()) return out;
    const std::string secret = *pass;  // the lookup's storage may move while we edit
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
        out.replace(at, secret.size(), "***");
    return out;
}

int cmd_report(script_run& run, scr_fail_fn callback, const std::string& message) {
    if (callback) callback(run, message.c_str());
    return 0;
}

// ---- Results -----------------------------------------------------------------

namespace {

// Ends the run and records its result with the engine.
int record_result(script_run& run, bool success, const char* message) {
    run.running = 0;
    test_rec* test = cmd_test(run);
    if (!test) return 1;
    {
        lib_plain_guard guard(result_text_mutex());
        test->last_run = tst_now();
    }
    tst_doactions(run, success, message);
    return 1;
}

}  // namespace

int tst_run_success(script_run& run, const scr_args&) { return record_result(run, true, ""); }

int tst_run_failure(script_run& run, const scr_args& args) { return record_result(run, false, args[0].c_str()); }

int tst_report_failure(script_run& run, const char* message) {
    return record_result(run, false, message ? message : "");
}

int tst_run_act_failure(script_run& run, const scr_args&) {
    run.running = 0;
    return 1;
}

// ---- PRINTF, SLEEP, GETUID ---------------------------------------------------------

int tst_run_printf(script_run&, const scr_args& args) {
    fwrite(args[0].data(), 1, args[0].size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
    return 1;
}

int tst_run_sleep(script_run& run, const scr_args& args) {
    test_rec* test = cmd_test(run);
    tst_log(test, "%d: tst_run_sleep(%s)\n", cmd_id(run), args[0].c_str());
    tst_log_flush(test);
    int seconds = lib_read_int(args[0]);
    for (int i = 0; i < seconds; ++i) {
        sleep_ms(1000);
        if (test && tst_abort_pending(test)) return 0;
    }
    return 1;
}

namespace {
std::atomic<int> uid_counter{0};
}

int tst_run_getuid(script_run& run, const scr_args&) {
    const char* name = getenv("COMPUTERNAME");
    if (!name || !*name) name = "Trevalo";
    int serial = uid_counter.fetch_add(1) + 1;
    std::string uid = std::string(name) + "," + std::to_string(static_cast<int>(getpid())) + "," +
                      std::to_string(tst_now()) + "," + std::to_string(cmd_id(run)) + "," +
                      std::to_string(serial);
    var_set(run.locals, "UID", uid);
    return 1;
}

void tst_set_computername() {
    const char* current = getenv("COMPUTERNAME");
    if (current && *current) return;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return;
    setenv("COMPUTERNAME", host, 1);
}

// ---- HTTPTOHOSTPORT ----------------------------------------------------------------

namespace {
constexpr int kMaxRedirections = 10;
}  // namespace

int tst_run_httptohostport(script_run& run, const scr_args& args) {
    const std::string& url = args[0];
    // A redirect loop (a page that sends the client to itself) would be
    // followed for ever.
    test_rec* test = cmd_test(run);
    if (test && ++test->redirects > kMaxRedirections)
        return cmd_report(run, test->on_fail, "Too many redirections");
    size_t host_start;
    int port;
    if (size_t at = url.find("http://"); at != std::string::npos) {
        host_start = at + 7;
        port = 80;
    } else if (at = url.find("https://"); at != std::string::npos) {
        host_start = at + 8;
        port = 443;
    } else {
        return 1;
    }
    size_t path = url.find('/', host_start);
    // User information ends at an "@" in the authority; one inside the path
    // is part of the path and must not move the host.
    size_t at = url.find('@', host_start);
    if (at != std::string::npos && at < path) host_start = at + 1;
    size_t host_end = path == std::string::npos ? url.size() : path;
    // PORT carries the port; a HOST that kept ":port" would be sent as
    // "Host: name:port:port" by the HTTP script. An IPv6 address keeps its
    // brackets ("[::1]"): the Host header needs them and CONNECT reads them,
    // and its own colons are not the port's.
    size_t port_from = host_start;
    if (host_start < host_end && url[host_start] == '[') {
        size_t close = url.find(']', host_start);
        if (close != std::string::npos && close < host_end) port_from = close + 1;
    }
    size_t colon = url.find(':', port_from);
    if (colon != std::string::npos && colon < host_end) {
        int explicit_port = lib_read_int(std::string_view(url).substr(colon + 1, host_end - colon - 1));
        if (explicit_port != 0) port = explicit_port;
        host_end = colon;
    }
    if (path != std::string::npos) var_set(run.locals, "QUERY", std::string_view(url).substr(path), 1);
    // Raw form: the URL comes from a server's Location header and is sent
    // back out in the next request, so its escapes must not become line breaks.
    var_set(run.locals, "HOST", std::string_view(url).substr(host_start, host_end - host_start), 1);
    var_set(run.locals, "PORT", std::to_string(port), 1);
    return 1;
}

// ---- Registration ------------------------------------------------------------------

void tst_register_commands() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    struct entry {
        const char* name;
        int argc;
        cmd_handler handler;
    };
    static const entry table[] = {
        {"SEND", 1, tst_run_send},
        {"READLN", 1, tst_run_readln},
        {"SMTPREADLN", 1, tst_run_smtpreadln},
        {"CONNECT", 2, tst_run_connect},
        {"PRINTF", 1, tst_run_printf},
        {"DISKSPACE", 1, tst_run_diskspace},
        {"SLEEP", 1, tst_run_sleep},
        {"FAILURE", 1, tst_run_failure},
        {"SUCCESS", 1, tst_run_success},
        {"PING", 3, tst_run_ping},
        {"ACT_FAILURE", 1, tst_run_act_failure},
        {"GETTPLLINE", 2, tst_run_gettplline},
        {"PUTTPLLINE", 1, tst_run_puttplline},
        {"GETTESTS", 1, tst_run_gettests},
        {"OUTPUT", 2, tst_run_output},
        {"FOPEN", 2, tst_run_fopen},
        {"GETUID", 0, tst_run_getuid},
        {"GETFAILED", 1, tst_run_getfailed},
        {"HTTPTOHOSTPORT", 1, tst_run_httptohostport},
        {"STARTTLS", 1, tst_run_starttls},
    };
    for (const entry& e : table) scr_register(e.name, e.argc, e.handler);
}

bool tst_check_script(std::string_view text, std::vector<scr_problem>* problems) {
    tst_register_commands();
    return scr_check(text, problems);
}
