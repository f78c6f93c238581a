// The list rows: cells built from a test, refresh requests that wait for a
// visible row, and the test count in the status bar.
#include <future>
#include <thread>

#include "results_fixture.h"

namespace {

// Counts the cell writes, to see which cells a build rewrites.
class counting_screen : public memory_screen {
public:
    void row_set_text(row_handle r, int column, const std::string& text) override {
        memory_screen::row_set_text(r, column, text);
        ++writes;
    }
    void row_updated(row_handle, const test_row_state*) override { ++updates; }
    void set_status_text(int panel, const std::string& text) override {
        memory_screen::set_status_text(panel, text);
        ++status_writes;
    }
    int writes = 0;
    int updates = 0;
    int status_writes = 0;
};

class RowsTest : public ResultsTest {
protected:
    row_texts cells(test_rec* t) { return screen_.row_at(t->row).texts; }
};

}  // namespace

TEST_F(RowsTest, CellsSayWhatTheEngineKnowsOfEachTest) {
    test_rec* never = add_test("Never run");
    var_set(never->vars, "HOST", "mail.example.test");
    var_set(never->vars, "PORT", "25");

    test_rec* passed = add_test("Passed test");
    result(passed, false, kTen - 60, 0, "timed out");
    result(passed, true, kTen, 2);

    test_rec* failing = add_test("Failing test");
    result(failing, false, kTen + 60, 0, "Unexpected response (550)");

    test_rec* off = add_test("Disabled test");
    off->set_enabled(false);

    test_rec* ping = add_test("Ping test", 7);  // a script kind whose host cell has no port
    var_set(ping->vars, "HOST", "gw.example.test");

    test_rec* dependent = add_test("Dependent test");
    dependent->depends.push_back(failing->id);

    for (test_rec* t : {never, passed, failing, off, ping, dependent}) tst_build_row(t);

    row_texts c = cells(never);
    EXPECT_EQ(c[COL_DESCRIPTION], "Never run");
    EXPECT_EQ(c[COL_STATUS], "");
    EXPECT_EQ(c[COL_LAST_TESTED], "Never");
    EXPECT_EQ(c[COL_HOST], "mail.example.test:25");
    EXPECT_EQ(c[COL_LAST_RESULT], "");

    c = cells(passed);
    EXPECT_EQ(c[COL_LAST_TESTED], "2024-03-01 10:00:00");
    EXPECT_EQ(c[COL_PASSED], "1");
    EXPECT_EQ(c[COL_FAILED], "1");
    EXPECT_EQ(c[COL_LAST_RESULT], "Passed");

    c = cells(failing);
    EXPECT_EQ(c[COL_LAST_RESULT], "Unexpected response (550)");
    EXPECT_EQ(c[COL_FAILED], "1");

    EXPECT_EQ(cells(off)[COL_STATUS], "Disabled");
    EXPECT_EQ(off->status, TST_DISABLED);
    EXPECT_FALSE(screen_.row_at(off->row).checked);
    EXPECT_TRUE(screen_.row_at(never->row).checked);

    EXPECT_EQ(cells(ping)[COL_HOST], "gw.example.test");
    EXPECT_EQ(cells(dependent)[COL_STATUS], "Dependent");

    // A Clear Counters after the failure keeps the message out of the row.
    failing->seq_fail_recent = 0;
    tst_build_row(failing);
    EXPECT_EQ(cells(failing)[COL_LAST_RESULT], "Passed");

    // Status texts of the other states.
    for (auto [status, text] : {std::pair{TST_RUNNING, "Running"}, {TST_QUEUED, "Queued"}, {TST_IDLE, ""}}) {
        never->status = status;
        tst_build_row(never);
        EXPECT_EQ(cells(never)[COL_STATUS], text);
    }
}

TEST_F(RowsTest, LongDescriptionAndHostAreCut) {
    test_rec* t = add_test(std::string(1500, 'd').c_str());
    var_set(t->vars, "HOST", std::string(300, 'h'));
    tst_build_row(t);
    EXPECT_EQ(cells(t)[COL_DESCRIPTION].size(), 1023u);
    EXPECT_EQ(cells(t)[COL_HOST].size(), 255u);
}

TEST_F(RowsTest, RowOutOfViewKeepsItsRequestUntilScrolledBack) {
    test_rec* t = add_test("web");
    screen_.set_row_visible(t->row, false);
    result(t, true, kTen, 1);
    tst_request_redraw(t);
    tst_refresh_rows(false);
    EXPECT_EQ(cells(t)[COL_LAST_TESTED], "Never");
    EXPECT_EQ(t->redraw, 1);

    screen_.set_row_visible(t->row, true);
    tst_refresh_rows(false);
    EXPECT_EQ(cells(t)[COL_LAST_TESTED], "2024-03-01 10:00:00");
    EXPECT_EQ(cells(t)[COL_LAST_RESULT], "Passed");
    EXPECT_EQ(t->redraw, 0);

    // Without a request nothing is rewritten, unless the refresh is full.
    result(t, false, kTen + 60, 0, "gone");
    t->redraw = 0;
    tst_refresh_rows(false);
    EXPECT_EQ(cells(t)[COL_LAST_RESULT], "Passed");
    screen_.set_row_visible(t->row, false);
    tst_refresh_rows(true);
    EXPECT_EQ(cells(t)[COL_LAST_RESULT], "gone");
}

// A refresh builds the rows of the tests that asked, each once however often
// it asked, and leaves the others for their own request.
TEST_F(RowsTest, RefreshBuildsOnlyTheRowsThatAsked) {
    test_rec* asked = add_test("asked");
    test_rec* quiet = add_test("quiet");
    result(asked, true, kTen, 1);
    result(quiet, true, kTen, 1);
    tst_request_redraw(asked);
    tst_request_redraw(asked);
    tst_refresh_rows(false);
    EXPECT_EQ(cells(asked)[COL_LAST_RESULT], "Passed");
    EXPECT_EQ(cells(quiet)[COL_LAST_TESTED], "Never");

    tst_request_redraw(quiet);
    tst_refresh_rows(false);
    EXPECT_EQ(cells(quiet)[COL_LAST_RESULT], "Passed");
    EXPECT_EQ(asked->redraw, 0);
    EXPECT_EQ(quiet->redraw, 0);
}

// A test's lock is only tried: a run holds it throughout, and its row shows
// the status until the run ends. Held by anything else (an edit being
// applied), the row asks again and is built whole once the lock is free.
TEST_F(RowsTest, RowWhoseTestIsBusyShowsItsStatusAndIsBuiltOnceFree) {
    for (int status : {TST_RUNNING, TST_IDLE}) {
        SCOPED_TRACE(status);
        test_rec* t = add_test("busy");
        result(t, true, kTen, 1);
        t->status = status;
        std::promise<void> held, done;
        std::thread holder([&] {
            mutex_guard own(t->lock, 1000, __FILE__, __LINE__);
            EXPECT_TRUE(own);
            held.set_value();
            done.get_future().wait();
        });
        held.get_future().wait();
        tst_request_redraw(t);
        tst_refresh_rows(false);
        EXPECT_EQ(cells(t)[COL_STATUS], status == TST_RUNNING ? "Running" : "");
        EXPECT_EQ(cells(t)[COL_LAST_TESTED], "Never");
        done.set_value();
        holder.join();

        tst_refresh_rows(false);
        // A run asks for its row itself when it ends; anything else is retried.
        EXPECT_EQ(cells(t)[COL_LAST_TESTED], status == TST_RUNNING ? "Never" : "2024-03-01 10:00:00");
    }
}

TEST_F(RowsTest, OnlyChangedCellsAreWrittenAndEachBuildRepaintsTheRowOnce) {
    counting_screen scr;
    tst_set_screen(&scr);
    test_rec* t = add_test("web");
    result(t, true, kTen, 1);

    // Colour coding on (the defaults) or off, the cells written are those
    // whose text changed; the colour follows from the row's update.
    for (const char* highlight : {"24", "0"}) {
        SCOPED_TRACE(highlight);
        cfg_set("HIGHLIGHTPERIOD", highlight);
        scr.writes = scr.updates = 0;
        tst_build_row(t);
        EXPECT_EQ(scr.writes, highlight[0] == '2' ? 3 : 0);  // Last Tested, Passed, Last Result
        EXPECT_EQ(scr.updates, 1);
        tst_build_row(t);
        EXPECT_EQ(scr.writes, highlight[0] == '2' ? 3 : 0);
        EXPECT_EQ(scr.updates, 2);
    }
    tst_set_screen(&screen_);
}

TEST_F(RowsTest, CountIsWrittenOnlyWhenItChanges) {
    counting_screen scr;
    tst_set_screen(&scr);
    add_test("a");
    add_test("b");
    tst_show_count();
    tst_show_count();
    EXPECT_EQ(scr.status_text(PANEL_COUNT), "2 Tests 0 Active");
    EXPECT_EQ(scr.status_writes, 1);
    add_test("c");
    tst_show_count();
    EXPECT_EQ(scr.status_text(PANEL_COUNT), "3 Tests 0 Active");
    EXPECT_EQ(scr.status_writes, 2);
    tst_set_screen(&screen_);
}
