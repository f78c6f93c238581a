// What front ends ask of the engine. Tests are named by id or by the list's
// selection, never by a record. Every call here returns at once: what needs
// the tests lock is either done within TST_FRONT_WAIT_MS or handed to the
// engine, which does it at its next pass.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/screen.h"

void tst_request_run_all();
void tst_request_run_selected(int live);
void tst_request_enable(bool on);
void tst_request_stats();
// Delete and Clear Counters for the tests with these ids (the selection when
// the command was given); a running test is skipped.
void tst_request_delete(const std::vector<int>& ids);
void tst_request_clear_counters(const std::vector<int>& ids);
// True while a request that reads the selection (Run Selected, Enable)
// waits for the engine.
bool tst_requests_pending();
// True while a call handed over because the tests lock was taken waits for
// the engine's next pass.
bool tst_posted_pending();
// The store is saved at the engine's next pass; a failure is shown in a
// message box titled SAVE_ERROR_TITLE.
void tst_request_save();
// The tests ids are made durable (tst_commit_ids) at the engine's next
// pass, for a window that must not wait on the disk; a failure is shown in
// a message box titled SAVE_ERROR_TITLE. Returns a ticket for
// tst_commit_done, which is true once that commit (and every one asked for
// before it) has been made, or tried and reported.
uint64_t tst_request_commit(const std::vector<int>& ids);
bool tst_commit_done(uint64_t ticket);
// Every row is rebuilt at the engine's next pass (the colour settings
// changed).
void tst_request_refresh_all();
// Clone: a copy of the test with id, made at the engine's next pass (see
// tst_clone); nothing for a test that is running or marked for deletion.
void tst_request_clone(int id);
// Gives each test whose row is listed the position paired with it (a drop in
// the window renumbers every row); saved with the store.
void tst_set_orders(const std::vector<std::pair<row_handle, int>>& orders);
// While on, the lines the test with id logs also go to the log window.
// shown_to: how far (bytes from its start) the window has shown the test's
// log file; the run's lines past that point come to the window before its
// first live line, those it wrote before the request took effect included.
// -1: none (the window shows only the live lines).
void tst_set_live_log(int id, bool on, int64_t shown_to = -1);
// The log file of the test with id's current run (HOMEDIR/TVTnnnnn_00.log).
std::string tst_log_path_id(int id);
// Aborts whatever run the test with id has now or next.
void tst_abort(int id);
// seconds > 0: disable all tests for that long; -1 indefinitely; 0 enable.
void tst_disable_all(int seconds);
// 0 not disabled, -1 indefinitely, or the seconds of a timed disable.
int tst_disable_state();
// True from program start until the store has been read.
bool tst_loading();

// ---- Callers that may wait: the control channel and the commands on the store
// Makes what the tests with ids are now durable before a change to them is
// reported as done: their state (a deleted one as deleted) is appended to
// the journal beside trevalo.dat and synced, or, without a journal of the
// store on disk, the whole store is saved. A crash after it returns true
// loses nothing of them; false, with *err, when it could not be written.
// Any thread but a window's (it syncs to disk and may wait for the tests
// lock).
bool tst_commit_ids(const std::vector<int>& ids, std::string* err);
// The same for every test: the whole store is saved now (an import that
// replaced every test).
bool tst_commit_all(std::string* err);
enum id_command { IDS_ENABLE, IDS_DISABLE, IDS_DELETE, IDS_CLEAR };
// What became of one listed test: done (a deletion takes effect at the
// engine's next pass), no such test (or marked for deletion), left alone
// because it is queued or running, or the tests lock did not come.
enum id_outcome { ID_DONE, ID_NO_TEST, ID_ACTIVE, ID_BUSY };
// Applies command to each test of ids, waiting at most wait_ms for the
// tests lock (every outcome ID_BUSY when it does not come). Outcomes in the
// order of ids. Any thread but a window's.
std::vector<id_outcome> tst_apply_ids(id_command command, const std::vector<int>& ids, int wait_ms);
// The statistics block of the test with id, as "Statistics..." shows it for
// that test; waits at most wait_ms for the tests lock (ID_BUSY when it does
// not come), ID_NO_TEST when there is no such test. Any thread but a window's.
id_outcome tst_stats_text_id(int id, int wait_ms, std::string* text);
