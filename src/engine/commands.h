// The script commands of tests, notifications and reports, and the reports.
#pragma once

#include <string>
#include <vector>

#include "engine/store.h"

// Handlers of the commands that test, notification and report scripts use.
// Each runs in the thread of the run that calls it; run.test is the test_rec.

// Registers SEND, READLN, SMTPREADLN, CONNECT, PRINTF, DISKSPACE, SLEEP,
// FAILURE, SUCCESS, PING, ACT_FAILURE, GETTPLLINE, PUTTPLLINE, GETTESTS,
// OUTPUT, FOPEN, GETUID, GETFAILED, HTTPTOHOSTPORT in that order. Once,
// before the engine starts; later calls do nothing.
void tst_register_commands();
// The test's failure callback (on_fail, on_send_fail): ends the run and
// records a failure with message, exactly as a FAILURE line would.
int tst_report_failure(script_run& run, const char* message);
// Sets COMPUTERNAME to the machine's host name when it is unset or empty
// (at start-up, before any thread starts).
void tst_set_computername();

// A report to produce: the template (the text itself for the e-mail report,
// a file path for the file report), the output file (file report) and the
// method. Each report run owns its own copy.
enum { REPORT_EMAIL = 0, REPORT_FILE = 1 };
struct report_request {
    std::string tpl;
    std::string outfile;
    int method = REPORT_EMAIL;
};
// The built-in template of the e-mailed report.
const char* tst_report_template();
// Runs one report in the calling thread (both script runs).
void tst_doreport(const report_request& request);
// Thread entry for thread_start: runs and deletes a heap report_request.
void tst_doreport_thread(void* request);


