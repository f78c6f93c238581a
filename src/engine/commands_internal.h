// Internals of the script commands of tests and reports, shared by the
// commands*.cpp files and report.cpp. Nobody else includes this except the
// engine's own tests.
#pragma once

#include <string>
#include <string_view>

#include "engine/engine_core.h"

// The test a run belongs to; null for a run without one.
inline test_rec* cmd_test(script_run& run) { return static_cast<test_rec*>(run.test); }
// The test's id for log lines; 0 without a test.
inline int cmd_id(script_run& run) { return run.test ? cmd_test(run)->id : 0; }

// Messages of commands are built in 1024 bytes: text cut to 1023 characters.
std::string cmd_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Sets "0" to the line and "1", "2", ... to its words (split at runs of
// spaces and TABs), all in raw form: text received from a server keeps its
// backslashes and never gains line breaks.
void cmd_set_words_raw(var_list& list, std::string_view line);

// text with every occurrence of the run's POPPASS value (when defined and
// not empty) replaced by "***".
std::string cmd_mask_password(script_run& run, std::string_view text);

// Reports message through the test's callback (on_fail or on_send_fail)
// when it is set; always gives 0, the result of the failing command.
int cmd_report(script_run& run, scr_fail_fn callback, const std::string& message);

struct tcp_channel;

// Drops what the connection received and nobody read.
void cmd_discard_unread_input(tcp_channel* ch);

// True when the run's SSL parameter is on: CONNECT then starts TLS.
int cmd_ssl_on(script_run& run);
// TLS on the run's open connection to host (a CONNECT host text, "name" or
// "name:port"; the name is the one the certificate must carry) and port (for
// the messages only; may be empty). True when the handshake is done and the
// certificate accepted; otherwise the connection is closed and the run fails
// through on_fail with the reason (false after an abort, without a report).
// Sets CERTDAYSLEFT and logs the certificate's end.
int cmd_start_tls(script_run& run, const std::string& host, const std::string& port);

// Handlers, in the order they are registered.
int tst_run_send(script_run& run, const scr_args& args);
int tst_run_readln(script_run& run, const scr_args& args);
int tst_run_smtpreadln(script_run& run, const scr_args& args);
int tst_run_connect(script_run& run, const scr_args& args);
int tst_run_printf(script_run& run, const scr_args& args);
int tst_run_diskspace(script_run& run, const scr_args& args);
int tst_run_sleep(script_run& run, const scr_args& args);
int tst_run_failure(script_run& run, const scr_args& args);
int tst_run_success(script_run& run, const scr_args& args);
int tst_run_ping(script_run& run, const scr_args& args);
int tst_run_act_failure(script_run& run, const scr_args& args);
int tst_run_gettplline(script_run& run, const scr_args& args);
int tst_run_puttplline(script_run& run, const scr_args& args);
int tst_run_gettests(script_run& run, const scr_args& args);
int tst_run_output(script_run& run, const scr_args& args);
int tst_run_fopen(script_run& run, const scr_args& args);
int tst_run_getuid(script_run& run, const scr_args& args);
int tst_run_getfailed(script_run& run, const scr_args& args);
int tst_run_httptohostport(script_run& run, const scr_args& args);
int tst_run_starttls(script_run& run, const scr_args& args);

// The free space available to the caller on the file system holding path,
// in bytes; -1 when it cannot be had.
long long cmd_free_bytes(const char* path);
