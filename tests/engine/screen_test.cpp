// The installed screen and the in-memory screen.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/engine_core.h"

namespace {

// Puts the caption in the description cell, the one that the tests below read back to tell rows
// apart.
row_texts texts(const char* caption) {
    row_texts t;
    t[COL_DESCRIPTION] = caption;
    return t;
}

TEST(Screen, WithoutAnInstalledScreenEveryCallIsIgnored) {
    tst_set_screen(nullptr);
    // tst_screen() gives a usable object even after a null pointer was installed, so callers need
    // no check of their own.
    screen& s = tst_screen();
    // 0 is the handle that stands for no row; the calls below must take it without effect.
    row_handle r = s.row_add(texts("a"), true, 0, true, nullptr);
    EXPECT_EQ(r, 0);
    s.set_status_text(PANEL_COUNT, "1 Tests 0 Active");
    EXPECT_EQ(s.status_text(PANEL_COUNT), "");
    s.message_box("t", "x");
    EXPECT_FALSE(s.row_visible(r));

    memory_screen mem;
    tst_set_screen(&mem);
    EXPECT_EQ(&tst_screen(), &mem);
    // The engine holds the address of mem, not a copy, so mem has to be uninstalled before it goes
    // out of scope.
    tst_set_screen(nullptr);
}

TEST(MemoryScreen, AddingASelectedRowMovesSelectionAndFocusToIt) {
    memory_screen s;
    // After the texts come the checked flag, the test id and the selected flag.
    row_handle a = s.row_add(texts("a"), true, 0, true, nullptr);
    row_handle b = s.row_add(texts("b"), false, 0, false, nullptr);
    // Selecting through set_row_selected adds to the selection: a stays selected beside b. Adding
    // c as a selected row, by contrast, clears both.
    s.set_row_selected(b, true);
    EXPECT_TRUE(s.row_selected(a));
    row_handle c = s.row_add(texts("c"), false, 0, true, nullptr);
    EXPECT_FALSE(s.row_selected(a));
    EXPECT_FALSE(s.row_at(a).focused);
    EXPECT_FALSE(s.row_selected(b));
    EXPECT_TRUE(s.row_selected(c));
    EXPECT_TRUE(s.row_at(c).focused);
    EXPECT_TRUE(s.row_checked(a));
    EXPECT_FALSE(s.row_checked(b));
}

TEST(MemoryScreen, RemovedRowsAreForgottenAndTheirHandlesNeverReused) {
    memory_screen s;
    row_handle a = s.row_add(texts("a"), true, 0, false, nullptr);
    s.row_remove(a);
    row_handle b = s.row_add(texts("b"), true, 0, false, nullptr);
    EXPECT_NE(a, b);
    // Writes through the handle of a removed row must vanish: they may neither bring a back nor
    // land in b, which was added after it.
    s.row_set_text(a, COL_STATUS, "Running");
    s.row_set_checked(a, true);
    EXPECT_EQ(s.row_text(a, COL_STATUS), "");
    EXPECT_FALSE(s.row_checked(a));
    EXPECT_FALSE(s.row_visible(a));
    ASSERT_EQ(s.rows().size(), 1u);
    s.row_set_text(b, COL_LAST_RESULT, "Passed");
    // ROW_COLUMNS is one past the last column and -1 one before the first; neither write may spill
    // into a neighbouring cell.
    s.row_set_text(b, ROW_COLUMNS, "out of range");
    s.row_set_text(b, -1, "out of range");
    EXPECT_EQ(s.row_text(b, COL_LAST_RESULT), "Passed");
    EXPECT_EQ(s.row_text(b, ROW_COLUMNS), "");
    s.set_row_visible(b, false);
    EXPECT_FALSE(s.row_visible(b));
}

TEST(MemoryScreen, RemovingRowsInAnyOrderKeepsTheOthersInTheirPlaces) {
    memory_screen s;
    std::vector<row_handle> handles;
    for (int i = 0; i < 9; ++i) handles.push_back(s.row_add(texts(std::to_string(i).c_str()), true, 0, false, nullptr));
    // Removals across the point where the gaps are closed.
    for (int i : {1, 3, 4, 6, 7, 0}) s.row_remove(handles[i]);
    // Row 8 now stands third instead of ninth, so this write succeeds only if its handle follows
    // the row to its new place.
    s.row_set_text(handles[8], COL_STATUS, "Running");
    std::vector<std::string> left;
    for (const memory_screen::row& r : s.rows()) left.push_back(r.texts[COL_DESCRIPTION]);
    EXPECT_EQ(left, (std::vector<std::string>{"2", "5", "8"}));
    EXPECT_EQ(s.row_text(handles[8], COL_STATUS), "Running");
    EXPECT_EQ(s.row_text(handles[5], COL_DESCRIPTION), "5");
    // Asking for a removed row yields a row whose handle is 0.
    EXPECT_EQ(s.row_at(handles[4]).handle, 0);
    for (int i : {2, 5, 8}) s.row_remove(handles[i]);
    EXPECT_TRUE(s.rows().empty());
    // Emptying the list must leave it usable, with no stale places left to mislead the next
    // handle.
    row_handle fresh = s.row_add(texts("new"), true, 0, false, nullptr);
    EXPECT_EQ(s.row_text(fresh, COL_DESCRIPTION), "new");
}

TEST(MemoryScreen, SortsWithTheGivenOrderAndCountsBatches) {
    memory_screen s;
    for (const char* c : {"b", "c", "a"}) s.row_add(texts(c), false, 0, false, nullptr);
    // With no order set the rows stay as they were added, so "b" is still first; the call counts
    // as a sort all the same, which makes the count below 2.
    s.sort_rows();
    EXPECT_EQ(s.rows()[0].texts[COL_DESCRIPTION], "b");
    s.set_sort_order([](const memory_screen::row& x, const memory_screen::row& y) {
        return x.texts[COL_DESCRIPTION] < y.texts[COL_DESCRIPTION];
    });
    s.sort_rows();
    std::vector<std::string> order;
    for (const auto& r : s.rows()) order.push_back(r.texts[COL_DESCRIPTION]);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.sort_count(), 2);
    s.begin_update();
    s.begin_update();
    s.end_update();
    EXPECT_EQ(s.update_depth(), 1);
    s.end_update();
    // Two begins met by three ends: the surplus end leaves the depth at 0 and does not take it to
    // -1, where the next begin would fail to open a batch.
    s.end_update();
    EXPECT_EQ(s.update_depth(), 0);
}

// Cells of every length (one, two and three bytes of length) and empty ones
// keep their text and their neighbours' through rewrites, before and after
// the rows were sorted (when handles are no longer in row order).
TEST(MemoryScreen, CellsKeepTheirTextsAndNeighboursThroughRewrites) {
    memory_screen s;
    // Descending ids put the sorted rows in the reverse of the order in which their handles were
    // given.
    s.set_sort_order([](const memory_screen::row& x, const memory_screen::row& y) { return x.test_id > y.test_id; });
    // The lengths sit around the steps of a length kept seven bits to a byte: 127 is the most that
    // one byte holds, 128 needs a second, and 20000 is past the 16383 that two can hold.
    const std::vector<std::string> samples = {"", "x", std::string(127, 'a'), std::string(128, 'b'),
                                              std::string(1023, 'c'), std::string(20000, 'd')};
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "in handle order");
        std::vector<row_handle> handles;
        row_texts all;
        for (int c = 0; c < ROW_COLUMNS; ++c) all[c] = samples[static_cast<size_t>(c) % samples.size()];
        for (int id = 1; id <= 6; ++id) handles.push_back(s.row_add(all, true, id, false, nullptr));
        if (sorted) s.sort_rows();
        // Takes out id 3, so the row rewritten below, id 5, has a gap before it in handle order
        // and after it once sorted.
        s.row_remove(handles[2]);
        for (int c = 0; c < ROW_COLUMNS; ++c)
            for (const std::string& text : samples) {
                s.row_set_text(handles[4], c, text);
                all[c] = text;
                // all mirrors what the row should hold; comparing every cell after each write
                // catches a neighbour damaged by a text that grew or shrank.
                for (int k = 0; k < ROW_COLUMNS; ++k) ASSERT_EQ(s.row_text(handles[4], k), all[k]) << c << " " << k;
            }
        EXPECT_EQ(s.row_at(handles[4]).texts, all);
        EXPECT_EQ(s.row_test_id(handles[5]), 6);
        EXPECT_FALSE(s.has_row(handles[2]));
        EXPECT_EQ(s.row_text(handles[2], COL_DESCRIPTION), "");
        // handles[2] was removed already, so this also removes a row twice, which must do no harm.
        // The second round needs the list empty, as both share one screen.
        for (row_handle h : handles) s.row_remove(h);
        EXPECT_TRUE(s.rows().empty());
    }
}

// Removals in any order, across the closing of the gaps, leave every other
// row findable by its handle, in handle order and after a sort.
TEST(MemoryScreen, EveryRowLeftIsFoundByItsHandleAfterRemovals) {
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "in handle order");
        memory_screen s;
        s.set_sort_order([](const memory_screen::row& x, const memory_screen::row& y) { return x.test_id > y.test_id; });
        std::vector<row_handle> handles;
        for (int id = 1; id <= 200; ++id)
            handles.push_back(s.row_add(texts(std::to_string(id).c_str()), id % 2 == 0, id, false, nullptr));
        if (sorted) s.sort_rows();
        std::vector<bool> gone(handles.size(), false);
        // The step visits 0, 2, 3, 5, 6, 8 and so on, so the indexes 1, 4, 7 up to 199 are left:
        // 67 rows of 200.
        for (size_t i = 0; i < handles.size(); i += (i % 3 == 0 ? 2 : 1)) {
            s.row_remove(handles[i]);
            gone[i] = true;
        }
        for (size_t i = 0; i < handles.size(); ++i) {
            EXPECT_EQ(s.has_row(handles[i]), !gone[i]) << i;
            // Ids were given from 1, so index 4 holds id 5; a removed row answers with id 0.
            EXPECT_EQ(s.row_test_id(handles[i]), gone[i] ? 0 : static_cast<int>(i) + 1) << i;
            if (!gone[i]) {
                EXPECT_EQ(s.row_text(handles[i], COL_DESCRIPTION), std::to_string(i + 1));
            }
        }
        row_handle fresh = s.row_add(texts("new"), true, 999, false, nullptr);
        EXPECT_EQ(s.row_test_id(fresh), 999);
        EXPECT_FALSE(s.has_row(0));
        // handles[1] belongs to a row that is left, so its negative would be found if the sign
        // were dropped in the lookup.
        EXPECT_FALSE(s.has_row(-handles[1]));
    }
}

TEST(MemoryScreen, KeepsWindowStateAndTheLogWindowText) {
    memory_screen s;
    EXPECT_FALSE(s.main_window_enabled());
    EXPECT_FALSE(s.test_commands_enabled());
    EXPECT_FALSE(s.enable_all_enabled());
    s.enable_main_window(true);
    s.enable_enable_all(true);
    s.set_enabled_state(true);
    s.rename_exit_items("Shutdown Trevalo Service");
    s.minimise();
    EXPECT_TRUE(s.minimised());
    s.bring_to_front();
    // Bringing the window to the front also ends its minimised state.
    EXPECT_FALSE(s.minimised());
    EXPECT_EQ(s.front_count(), 1);
    EXPECT_TRUE(s.main_window_enabled());
    EXPECT_TRUE(s.enable_all_enabled());
    EXPECT_TRUE(s.enabled_state());
    EXPECT_EQ(s.exit_caption(), "Shutdown Trevalo Service");
    s.set_status_text(PANEL_MESSAGE, "All tests disabled");
    EXPECT_EQ(s.status_text(PANEL_MESSAGE), "All tests disabled");
    EXPECT_EQ(s.status_text(PANEL_COUNT), "");
    s.log_append("first");
    s.log_append("second");
    // log_append ends each entry with a newline, while log_set_text below replaces the whole text
    // and adds nothing.
    EXPECT_EQ(s.log_text(), "first\nsecond\n");
    s.log_set_text("stats\n");
    EXPECT_EQ(s.log_text(), "stats\n");
    s.log_clear();
    EXPECT_EQ(s.log_text(), "");
}

TEST(MemoryScreen, TakesCallsFromSeveralThreadsAtOnce) {
    memory_screen s;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // k is captured by value because the loop changes it while the threads run; s is shared,
        // and the joins below keep it alive long enough.
        threads.emplace_back([&s, k] {
            for (int i = 0; i < 200; ++i) {
                row_handle r = s.row_add(texts("x"), false, 0, i % 2 == 0, nullptr);
                s.row_set_text(r, COL_PASSED, std::to_string(i));
                s.log_append("line");
                s.set_status_text(PANEL_COUNT, std::to_string(k));
                if (i % 3 == 0) s.row_remove(r);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Each thread removes its rows for i = 0, 3 up to 198, which is 67 of 200, and leaves 133;
    // four threads leave 532.
    EXPECT_EQ(s.rows().size(), 4u * (200 - 67));
    // Each entry is "line" and its newline, five characters, so lost or torn appends would change
    // the total of 4000.
    EXPECT_EQ(s.log_text().size(), 4u * 200 * 5);
    int selected = 0;
    for (const auto& r : s.rows()) selected += r.selected;
    // A new selected row takes the selection from the others, so two can never remain; none may
    // remain if the last one selected was removed by its thread.
    EXPECT_LE(selected, 1);
}

}  // namespace
