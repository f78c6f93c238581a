// The list's sort comparison and row colours.
#include "ui/window/row_order.h"

#include <cstring>

namespace {

// Decides which of two rows sorts first and what background a row gets. row_compare picks a
// primary key by column, numeric for counters, positions and times and byte-wise for the other
// texts, and mostly settles ties by Description. row_colour_of tests its conditions in order, so a
// recent failure outranks silver. Nothing here keeps state.
int sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The leading decimal digits of text (a counter column); 0 when none.
long long leading_number(const std::string& text) {
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Stops before v can overflow on a long run of digits; the digits after that are ignored.
        if (v > 1000000000000LL) break;
    }
    return v;
}

}  // namespace

int row_text_compare(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return sign(c);
    // Reached when the shared bytes match: "ab" against "abc" compares 2 bytes, then 2 - 3 gives
    // -1.
    return sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

int row_compare(const list_row& a, const list_row& b, int column, int direction) {
    const std::string& da = a.texts[COL_DESCRIPTION];
    const std::string& db = b.texts[COL_DESCRIPTION];
    int primary = 0;
    switch (column) {
        case SORT_EXPLICIT: {
            int c = sign(static_cast<long long>(a.state.order) - b.state.order);
            // Explicit order ignores direction, for the tie-break as well.
            return c != 0 ? c : row_text_compare(da, db);
        }
        case COL_DESCRIPTION:
            return row_text_compare(da, db) * direction;
        case COL_LAST_TESTED:
            if (!a.has_test || !b.has_test) return 0;
            primary = sign(static_cast<long long>(a.state.last_run) - b.state.last_run);
            break;
        case COL_PASSED:
        case COL_FAILED:
            // Compared as numbers, so "9" sorts before "10"; as text it would come after.
            primary = sign(leading_number(a.texts[column]) - leading_number(b.texts[column]));
            break;
        default:
            if (column < 0 || column >= ROW_COLUMNS) return 0;
            primary = row_text_compare(a.texts[column], b.texts[column]);
            break;
    }
    if (primary != 0) return primary * direction;
    return row_text_compare(da, db);
}

row_colour row_colour_of(const list_row& row, int colour_failure, int highlight_hours, time32 now) {
    if (!row.has_test) return ROW_DEFAULT;
    const test_row_state& s = row.state;
    if (colour_failure != 0 && s.seq_fail_recent != 0) return s.actioned ? ROW_RED : ROW_YELLOW;
    // Worked out in 64 bits: with highlight_hours 2 and now 100000, failures from 92800 on are
    // silver.
    if (highlight_hours != 0 && s.last_failure != 0 &&
        static_cast<long long>(s.last_failure) >= static_cast<long long>(now) - highlight_hours * 3600LL)
        return ROW_SILVER;
    return ROW_DEFAULT;
}
