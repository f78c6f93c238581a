// Results, statistics and actions: what a run's end records and fires.
#pragma once

#include "engine/sound.h"
#include "engine/store.h"

// Records the result of run's test: counters, the summary record,
// statistics variables, and the actions whose thresholds are met (in the
// calling worker thread). Returns 1.
int tst_doactions(script_run& run, bool success, const char* message) EXCLUDES(result_text_lock);
// The copy of what the row of test shows (see test_row_state); any thread,
// also while the test runs.
test_row_state tst_row_state(const test_rec* test) EXCLUDES(result_text_lock);
// Recomputes and sets the test's statistics variables.
void tst_publish_stats(test_rec* test) EXCLUDES(result_text_lock);
// Sets them when nothing has yet: a loaded test has none until its run, a
// report or its first result needs them, so that start-up neither scans
// every test's statistics nor keeps them for tests that never run.
void tst_publish_stats_once(test_rec* test) EXCLUDES(result_text_lock);
// The action handlers.
void tst_action_totop(test_rec* test, action_rec* action);
void tst_action_sound(test_rec* test, action_rec* action);
void tst_action_email(test_rec* test, action_rec* action);
void tst_action_exec(test_rec* test, action_rec* action);
// The Clear Counters command for the selected tests.
void tst_clear_counters() EXCLUDES(result_text_lock);
// The same for one test, unless it is running (false: left alone).
bool tst_clear_counters_of(test_rec* test) EXCLUDES(result_text_lock);
// Fills the log window with the statistics of the selected tests.
void tst_stats_view();
// Writes one test's statistics block.
void tst_stats_text(test_rec* test, FILE* file);
// After the store was loaded: shows the test count and builds every row.
void tst_results_loaded();
// Installs tst_results_loaded as the store's load hook (before tst_load at
// start-up); statistics are published when first needed.
void tst_install_load_hooks();


