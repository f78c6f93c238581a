// The list rows: redraw requests, building a row from its test, the count.
#pragma once

#include "engine/store.h"

// Guards the redraw fields (100 ms).
extern lib_mutex* mutex_redraw;
// Creates mutex_redraw when it does not exist yet. Any thread; idempotent
// (the functions below call it themselves).
void tst_rows_init();
// Asks for the test's row to be refreshed at the engine's next pass.
void tst_request_redraw(test_rec* test);
// Refreshes the rows that asked (and are visible), or all with full.
void tst_refresh_rows(bool full);
// Rewrites the row's cells that differ from the record, then tells the
// screen the row was updated.
void tst_build_row(test_rec* test);
// Writes "%d Tests %d Active" to panel 0 when it differs.
void tst_show_count();
