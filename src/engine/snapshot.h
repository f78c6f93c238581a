// A copy of every test's state for readers outside the engine's threads (the
// metrics endpoint), taken under the same locks the list rows use and with a
// bounded wait, so that a slow reader never holds up the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/screen.h"
#include "lib/lib.h"

// One test as a snapshot holds it. Only the description of its parameters
// is copied: hosts, users and passwords stay in the engine.
struct test_snapshot {
    int id = 0;
    std::string description;
    const char* type_key = "";   // the store's name of the type ("SMTP"); static text
    bool enabled = false;
    bool has_result = false;     // a run was counted since start-up
    bool last_passed = false;    // the last counted run passed (with has_result)
    time32 last_run = 0;         // end of the last run, seconds since 1970; 0 never
    int64_t last_duration_ms = -1;  // how long the last counted run took; -1 unknown
    int good_recent = 0;         // the Passed column
    int bad_recent = 0;          // the Failed column
    int seq_fail_recent = 0;     // failures since the last success
    bool actioned = false;       // an action fired in the current failure streak
    // With rows only (tst_snapshot's with_rows): the test's row as the list
    // shows it, host included.
    row_texts row;
};

struct engine_snapshot {
    std::vector<test_snapshot> tests;  // in id order
    int running = 0;                   // engine-started runs in progress
    int queued = 0;                    // tests waiting in the queue
    int queue_wait_seconds = 0;        // longest wait of a queued test for a run slot (tst_queue_wait_seconds)
    int64_t passes = 0;                // scheduler passes since start-up
};

// Fills *out with every test of the list. Takes the tests lock once for each
// few thousand tests, trying it for at most wait_ms each time, and returns
// false (out emptied) when it cannot be had in that time; each test is
// copied under its result lock, as a row is. Any thread.
// With with_rows, each test's row cells too (the command line's list).
bool tst_snapshot(engine_snapshot* out, int wait_ms, bool with_rows = false);
