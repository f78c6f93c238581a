// The list's sort comparison and row colours, as tables of cases.
#include <QTest>

#include "ui/window/row_order.h"
#include "window_tests.h"

namespace {

// The text of COL_LAST_TESTED is not filled in, so a case on that column has to get its order from
// last_run.
list_row make(const char* description, const char* passed, time32 last_run = 0, int order = 0) {
    list_row r;
    r.has_test = true;
    r.texts[COL_DESCRIPTION] = description;
    r.texts[COL_PASSED] = passed;
    r.texts[COL_TYPE] = "Ping";
    r.state.last_run = last_run;
    r.state.order = order;
    return r;
}

}  // namespace

void row_order_test::sort_comparison() {
    struct sort_case {
        const char* what;
        list_row a, b;
        // expected holds only a sign, with direction already applied: -1 puts a before b. column
        // also takes SORT_EXPLICIT, which orders by state.order.
        int column, direction, expected;
    };
    // Values are picked so that a wrong rule flips the sign: as text "9" would follow "10", and as
    // a signed char \xe9 is -23 and would precede "z" (122). The explicit cases pass direction -1
    // yet expect ascending order, since direction reverses neither them nor the tie-break.
    const sort_case cases[] = {
        {"counter read as a number", make("x", "9"), make("y", "10"), COL_PASSED, 1, -1},
        {"direction applies to the counter", make("x", "9"), make("y", "10"), COL_PASSED, -1, 1},
        {"equal counters: Description ascending", make("b", "2"), make("a", "2"), COL_PASSED, 1, 1},
        {"the tie-break ignores the direction", make("b", "2"), make("a", "2"), COL_PASSED, -1, 1},
        {"texts compare as unsigned bytes", make("\xe9", "0"), make("z", "0"), COL_DESCRIPTION, 1, 1},
        {"upper case before lower case", make("B", "0"), make("a", "0"), COL_DESCRIPTION, 1, -1},
        {"a prefix comes first", make("ab", "0"), make("abc", "0"), COL_DESCRIPTION, 1, -1},
        {"descending Description", make("ab", "0"), make("abc", "0"), COL_DESCRIPTION, -1, 1},
        {"Last Tested by time, not text", make("a", "0", 200), make("b", "0", 100), COL_LAST_TESTED, 1, 1},
        {"explicit: order first", make("z", "0", 0, 1), make("a", "0", 0, 2), SORT_EXPLICIT, -1, -1},
        {"explicit: equal order by Description", make("b", "0", 0, 0), make("a", "0", 0, 0), SORT_EXPLICIT, -1, 1},
    };
    for (const sort_case& c : cases) {
        int got = row_compare(c.a, c.b, c.column, c.direction);
        // Reduces got to -1, 0 or 1, so row_compare may return any magnitude.
        QVERIFY2((got > 0) - (got < 0) == c.expected, c.what);
    }
    // A row without a test compares equal to any other here, even though the other row has a
    // last_run of 5.
    list_row no_test;
    QCOMPARE(row_compare(no_test, make("a", "0", 5), COL_LAST_TESTED, 1), 0);
}

void row_order_test::row_colours() {
    // A fixed clock keeps the ages exact; it exceeds the largest one, 25 * 3600 = 90000, so no
    // last_failure goes negative.
    const time32 now = 1000000;
    struct colour_case {
        const char* what;
        int seq_fail;
        bool actioned;
        time32 last_failure;
        // highlight is a span in hours, 0 for off: 24 gives 86400 seconds, which takes in 82800
        // (23 hours) but not 90000.
        int colour_failure, highlight;
        row_colour expected;
    };
    const colour_case cases[] = {
        {"failing, not actioned", 1, false, now, 1, 0, ROW_YELLOW},
        {"failing and actioned", 1, true, now, 1, 0, ROW_RED},
        {"failure colours off", 1, true, now, 0, 0, ROW_DEFAULT},
        {"failed 23 hours ago, passing now", 0, false, now - 23 * 3600, 1, 24, ROW_SILVER},
        {"failed 25 hours ago", 0, false, now - 25 * 3600, 1, 24, ROW_DEFAULT},
        {"failing wins over recent", 2, false, now - 3600, 1, 24, ROW_YELLOW},
        {"highlight off", 0, false, now - 3600, 1, 0, ROW_DEFAULT},
    };
    for (const colour_case& c : cases) {
        list_row r = make("a", "0");
        r.state.seq_fail_recent = c.seq_fail;
        r.state.actioned = c.actioned;
        r.state.last_failure = c.last_failure;
        QVERIFY2(row_colour_of(r, c.colour_failure, c.highlight, now) == c.expected, c.what);
    }
    // With a test, this failing row would be yellow like the first case.
    list_row none;
    none.state.seq_fail_recent = 1;
    QVERIFY(row_colour_of(none, 1, 24, now) == ROW_DEFAULT);
}
