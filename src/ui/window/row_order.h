// What the list knows of one row, how two rows compare for the list's sort,
// and which colour a row is painted in. Plain data, no widgets.
#pragma once

#include "engine/engine.h"

// One row of the list as the window keeps it: the engine's cell texts and
// check box, and a copy of the test's counters taken when the engine last
// wrote the row (the colours and the Last Tested sort read them).
struct list_row {
    row_handle handle = 0;
    row_texts texts;
    bool checked = false;
    bool has_test = false;
    test_row_state state;
};

// Sort column -1: explicit ordering by each test's position.
inline constexpr int SORT_EXPLICIT = -1;

// <0, 0 or >0 as a sorts before, equal to or after b for the sort column
// (-1 explicit, 0..7) and direction (+1 ascending, -1 descending). The
// direction applies to the primary key only, never to the Description
// tie-break.
int row_compare(const list_row& a, const list_row& b, int column, int direction);

// Byte-wise comparison as unsigned values, the shorter text first when one
// is a prefix of the other.
int row_text_compare(const std::string& a, const std::string& b);

enum row_colour { ROW_DEFAULT, ROW_RED, ROW_YELLOW, ROW_SILVER };
// The background of a row: red for a failing test whose actions ran, yellow
// for a failing one whose actions did not, silver for one that failed within
// the last highlight_hours; colour_failure 0 turns red and yellow off,
// highlight_hours 0 turns silver off.
row_colour row_colour_of(const list_row& row, int colour_failure, int highlight_hours, time32 now);
