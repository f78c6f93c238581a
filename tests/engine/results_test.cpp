// Recording results: counters, summary records, published statistics,
// the firing rule of actions, Clear Counters and the statistics text.
#include <thread>

#include "results_fixture.h"
#include "support/files.h"

namespace {

// SOUND actions stand in for any action: the player records each firing.
std::atomic<int> plays{0};
// Stands in for the sound player: a firing only raises the tally, and the argument is ignored.
bool count_play(const char*) {
    ++plays;
    return true;
}

class ActionRule : public ResultsTest {
protected:
    // The base fixture must be set up before add_test can be used. plays is a global that outlives
    // each test, so it starts again from 0 here.
    void SetUp() override {
        ResultsTest::SetUp();
        plays = 0;
        tst_set_sound_player(count_play);
        test_ = add_test("web");
    }
    // The failure numbers (1-based) at which the action fired.
    std::vector<int> fire_over_failures(int count) {
        // A firing shows as a change of plays across one result, so two actions firing at the same
        // failure give one entry. The numbers count from this call, not from the start of the
        // streak: after 4 earlier failures, entry 1 is the streak's 5th.
        std::vector<int> fired;
        for (int i = 1; i <= count; ++i) {
            int before = plays;
            result(test_, false, kTen + i * 60);
            if (plays != before) fired.push_back(i);
        }
        return fired;
    }
    test_rec* test_ = nullptr;
};

}  // namespace

TEST_F(ActionRule, FiresAtAfterAndEveryRepeatOfAStreak) {
    struct row {
        int after, repeat, every;
        std::vector<int> fired;
    };
    // The first row fires at failure 3 and then at every 2nd one after it: 5 and 7, while 9 lies
    // beyond the 8 failures recorded. With repeat 0, as in the second row, the value of every has
    // no effect.
    const row rows[] = {
        {3, 1, 2, {3, 5, 7}},
        {3, 0, 2, {3}},
        {1, 0, 1, {1}},
        {1, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {2, 1, 0, {2}},  // a damaged repeat_every of 0 must not divide
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "after " << r.after << " repeat " << r.repeat << " every " << r.every);
        // All rows share one test, so the previous row's action is released and the list emptied
        // first; otherwise its firings would mix with those of this row.
        store_free_actions(test_->actions);
        test_->actions = nullptr;
        add_action(test_, 1, r.after, r.repeat, r.every);
        result(test_, true, kTen);  // ends any earlier streak
        plays = 0;
        EXPECT_EQ(fire_over_failures(8), r.fired);
        // A flag, not a count: the first row fires three times and still leaves 1 here.
        EXPECT_EQ(test_->actioned, 1);
    }
}

TEST_F(ActionRule, SuccessNotifiesOnlyAfterAStreakOfAfterFailures) {
    // The two actions differ only in the last argument, the notify flag, so any difference on a
    // success comes from that flag.
    action_rec* notify = add_action(test_, 1, 3, 0, 1, 1);
    add_action(test_, 1, 3, 0, 1, 0);  // no notify: never fires on success

    fire_over_failures(2);
    plays = 0;
    result(test_, true, kTen + 1000, 2);
    EXPECT_EQ(plays, 0) << "a streak of 2 is below after 3";

    // The success above ended the streak of 2, so these failures count from 1 again and the third
    // one reaches after.
    fire_over_failures(3);  // both fire at the 3rd
    EXPECT_EQ(test_->actioned, 1);
    plays = 0;
    result(test_, true, kTen + 2000, 2);
    // Exactly 1 shows that only the notifying action fired; the other one would have made it 2.
    EXPECT_EQ(plays, 1);
    result(test_, true, kTen + 2100, 2);
    EXPECT_EQ(plays, 1) << "only the success that ends the streak";

    // "Run after" 0: a success without any failure before it is no recovery.
    notify->after = 0;
    // The last result was a success, so the streak is 0. That is not below an after of 0, and a
    // bare comparison of the two would fire here.
    plays = 0;
    result(test_, true, kTen + 2200, 2);
    EXPECT_EQ(plays, 0);
}

TEST_F(ActionRule, DisabledActionNeverFiresAndUnknownKindStillCountsAsActioned) {
    action_rec* a = add_action(test_, 1, 1, 1, 1, 1);
    // With after, repeat and every all 1 this action would fire at each failure, so the empty list
    // below can only come from the cleared enabled field.
    a->enabled = 0;
    EXPECT_TRUE(fire_over_failures(4).empty());
    EXPECT_EQ(test_->actioned, 0);

    // The disabled action did not stop the failures from being counted, so the streak already
    // stands at 4, past this action's after of 2.
    add_action(test_, -1, 2);
    fire_over_failures(1);  // the 5th of the streak: no firing
    EXPECT_EQ(test_->actioned, 0);
    // Ends the streak of 5, so that the next two failures are numbers 1 and 2 and the second one
    // meets after exactly.
    result(test_, true, kTen + 5000);
    fire_over_failures(2);
    // The firing is marked on the test even though kind -1 played nothing.
    EXPECT_EQ(test_->actioned, 1);
    EXPECT_EQ(plays, 0);
}

TEST_F(ResultsTest, CountersErrorAndSummaryRecordFollowEachResult) {
    test_rec* t = add_test("mail");
    result(t, false, kTen, 0, "Unexpected response (550 a\\nb)");
    EXPECT_EQ(t->bad_recent, 1);
    EXPECT_EQ(t->seq_fail_recent, 1);
    EXPECT_EQ(t->last_failure, kTen);
    EXPECT_EQ(t->run_count, 1);
    // Server text keeps its backslashes: no line break may be made of them.
    EXPECT_EQ(var(t, "ERROR"), "Unexpected response (550 a\\nb)");
    ASSERT_TRUE(t->last_error.has_value());
    EXPECT_EQ(*t->last_error, "Unexpected response (550 a\\nb)");
    EXPECT_EQ(var(t, "SUCCESS"), "0");
    // This is the number of LAST_ variables published, as set by FAILRECORDCNT, not the number of
    // failures: only one has been recorded so far.
    EXPECT_EQ(var(t, "FAILCOUNT"), "5");

    result(t, true, kTen + 60, 4);
    EXPECT_EQ(t->good_recent, 1);
    EXPECT_EQ(t->seq_fail_recent, 0);
    EXPECT_FALSE(t->last_error.has_value());
    EXPECT_EQ(var(t, "ERROR"), "");
    EXPECT_EQ(var(t, "SUCCESS"), "1");
    EXPECT_EQ(t->run_count, 2);

    // A clock set back during a run: still a success, of no run time.
    t->run_started = kTen + 200;
    // The run ends 80 seconds before it started, so a plain difference would be -80; the record
    // must hold 0. The run is handed to tst_doactions directly below, with these two times already
    // in place.
    t->last_run = kTen + 120;
    script_run run;
    run.test = t;
    run.test_vars = &t->vars;
    tst_doactions(run, true, "");

    std::vector<summary_node> list;
    summary_stats st{};
    ASSERT_EQ(tst_summary_scan(t->id, &st, 0, nullptr, &list), 1);
    // Newest first: the run with the clock set back, then the success at kTen + 60, then the
    // failure at kTen.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].success);
    EXPECT_EQ(list[0].run_time, 0);
    EXPECT_EQ(list[1].time, kTen + 60);
    EXPECT_EQ(list[1].run_time, 4);
    EXPECT_FALSE(list[2].success);

    // Computed values never reach the store.
    for (const char* name : {"SUCCESS", "ERROR", "FAILCOUNT", "GOOD", "UPTIME", "LAST_1", "LASTRESTORED"}) {
        // A nonzero default_flag marks an entry as computed, which is what keeps it out of the
        // saved file.
        const var_entry* e = var_find(t->vars, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_NE(e->default_flag, 0) << name;
    }
}

TEST_F(ResultsTest, PublishesPeriodFiguresFailureTimesAndRecovery) {
    test_rec* t = add_test("web");
    result(t, true, kTen - 3600, 3);
    result(t, true, kTen - 1800, 5);
    // Successes alone fill none of these three: each needs at least one failure in the records.
    EXPECT_EQ(var(t, "LAST_1"), "No record");
    EXPECT_EQ(var(t, "LASTRESTORED"), "No record");
    EXPECT_EQ(var(t, "LASTDOWNTIME"), "No record");

    result(t, false, kTen);
    result(t, false, kTen + 300);
    result(t, false, kTen + 600);
    EXPECT_EQ(var(t, "LASTRESTORED"), "No record") << "the streak still lasts";
    result(t, true, kTen + 900, 4);

    // The run times of the three successes are 3, 5 and 4 seconds, so the average is 12 / 3 = 4;
    // the failures take no part in the delays. Three good results of six give 50%.
    EXPECT_EQ(var(t, "GOOD"), "3");
    EXPECT_EQ(var(t, "BAD"), "3");
    EXPECT_EQ(var(t, "SEQFAILURE"), "3");
    EXPECT_EQ(var(t, "DELAYMIN"), "3");
    EXPECT_EQ(var(t, "DELAYMAX"), "5");
    EXPECT_EQ(var(t, "DELAYAVG"), "4");
    EXPECT_EQ(var(t, "UPTIME"), "50%");
    EXPECT_EQ(var(t, "LAST_1"), "2024-03-01 10:10:00");
    EXPECT_EQ(var(t, "LAST_3"), "2024-03-01 10:00:00");
    // Only three failures exist, but the variable is still set, because the default count reaches
    // up to LAST_5.
    EXPECT_EQ(var(t, "LAST_4"), "No record");
    EXPECT_EQ(var(t, "LASTRUN"), "2024-03-01 10:15:00");
    // Published as a plain time number, unlike LASTRUN, which is formatted text.
    EXPECT_EQ(var(t, "LASTRESTORED"), std::to_string(kTen + 900));
    // Downtime runs from the first failure of the streak at kTen to the success at kTen + 900.
    // Counted from the last failure it would be only 300.
    EXPECT_EQ(var(t, "LASTDOWNTIME"), "900");

    // Records before the period do not count (REPORTPERIOD 7 days).
    set_now(kTen + 8 * 86400);
    // The period now starts one day after kTen, so all six records are too old. The recent
    // counters are kept in the test itself and have no period, so GOODRECENT stays 3.
    tst_publish_stats(t);
    EXPECT_EQ(var(t, "GOOD"), "0");
    EXPECT_EQ(var(t, "UPTIME"), "0%");
    EXPECT_EQ(var(t, "GOODRECENT"), "3");
}

TEST_F(ResultsTest, PublishesVariablesInTheirOrder) {
    cfg_set("FAILRECORDCNT", "2");
    test_rec* t = add_test("web");
    // Drops what add_test had set, so that the list holds only what publishing adds.
    var_free_all(t->vars);
    tst_publish_stats(t);
    std::vector<std::string> names;
    // Each name goes to the front, so names runs from the tail of the list to its head. The LAST_
    // variables therefore appear with the highest number first.
    for (var_entry* e = t->vars.head; e; e = e->next) names.insert(names.begin(), e->name);
    const std::vector<std::string> order = {"GOOD",     "GOODRECENT", "BAD",          "BADRECENT", "SEQFAILURE",
                                            "SEQFAILURERECENT", "DELAYMIN", "DELAYMAX", "DELAYAVG", "UPTIME",
                                            "UPTIMERECENT", "LAST_2", "LAST_1", "LASTRUN", "LASTRESTORED",
                                            "LASTDOWNTIME"};
    EXPECT_EQ(names, order);
}

TEST_F(ResultsTest, RecentUptimeIsRoundedDown) {
    struct row {
        int good, bad;
        const char* uptime;
    };
    // 29 of 100 catches rounding in floating point: 0.29 * 100 comes out just below 29 and would
    // be cut to 28. The row without any results must give 0% rather than divide by zero.
    for (const row& r : {row{2, 1, "66%"}, row{29, 71, "29%"}, row{0, 3, "0%"}, row{0, 0, "0%"}}) {
        test_rec* t = add_test("web");
        t->good_recent = r.good;
        t->bad_recent = r.bad;
        tst_publish_stats(t);
        EXPECT_EQ(var(t, "UPTIMERECENT"), r.uptime) << r.good << "/" << r.bad;
    }
}

TEST_F(ResultsTest, NoFailureRecordsSetsNoLastVariables) {
    cfg_set("FAILRECORDCNT", "0");
    test_rec* t = add_test("web");
    result(t, false, kTen);
    EXPECT_EQ(var(t, "FAILCOUNT"), "0");
    // With a count of 0 the variable is absent altogether, not set to "No record".
    EXPECT_EQ(var_find(t->vars, "LAST_1"), nullptr);
    EXPECT_EQ(var_find(t->vars, "LAST_0"), nullptr);
}

TEST_F(ResultsTest, ManyFailureTimesUpToTheCap) {
    struct row {
        const char* setting;
        int failures, shown;
    };
    // In the first row there are more places than failures; in the second the setting of 5000 is
    // cut to the cap of 1000.
    for (const row& r : {row{"40", 35, 40}, row{"5000", 2, 1000}}) {
        SCOPED_TRACE(r.setting);
        cfg_set("FAILRECORDCNT", r.setting);
        test_rec* t = add_test("web");
        for (int i = 0; i < r.failures; ++i) result(t, false, kTen + i * 60);
        EXPECT_EQ(var(t, "FAILCOUNT"), std::to_string(r.shown));
        char newest[32];
        // Failures are a minute apart from 10:00, so the newest of 35 is at 10:34. This holds only
        // for up to 60 failures, as the hour is fixed in the text.
        snprintf(newest, sizeof newest, "2024-03-01 10:%02d:00", r.failures - 1);
        EXPECT_EQ(var(t, "LAST_1"), newest);
        // For 35 failures and 40 places: LAST_35 is the oldest failure, LAST_36 and LAST_40 are
        // set but empty of a time, and LAST_41 does not exist.
        EXPECT_EQ(var(t, ("LAST_" + std::to_string(r.failures)).c_str()), "2024-03-01 10:00:00");
        EXPECT_EQ(var(t, ("LAST_" + std::to_string(r.failures + 1)).c_str()), "No record");
        EXPECT_EQ(var(t, ("LAST_" + std::to_string(r.shown)).c_str()), "No record");
        EXPECT_EQ(var_find(t->vars, "LAST_" + std::to_string(r.shown + 1)), nullptr);
    }
}

TEST_F(ResultsTest, UnreadableSummaryPublishesZerosAndNoRecord) {
    // The directory does not exist, so no summary file can be kept there; recording a result must
    // still work without it.
    cfg_set("HOMEDIR", (home_ + "/missing").c_str());
    test_rec* t = add_test("web");
    result(t, false, kTen);
    result(t, true, kTen + 60, 2);
    EXPECT_EQ(var(t, "GOOD"), "0");
    EXPECT_EQ(var(t, "BAD"), "0");
    EXPECT_EQ(var(t, "UPTIME"), "0%");
    EXPECT_EQ(var(t, "LAST_1"), "No record");
    EXPECT_EQ(var(t, "LASTRESTORED"), "No record");
    EXPECT_EQ(var(t, "GOODRECENT"), "1");  // the recent counters still count
    EXPECT_EQ(var(t, "UPTIMERECENT"), "50%");
}

TEST_F(ResultsTest, ClearCountersResetsSelectedIdleTestsOnly) {
    test_rec* idle = add_test("idle");
    test_rec* busy = add_test("busy");
    test_rec* other = add_test("other");
    for (test_rec* t : {idle, busy, other}) {
        result(t, false, kTen);
        result(t, false, kTen + 60);
        result(t, true, kTen + 120);
        // Recording may have asked for a redraw; cleared here, a 1 seen later can only come from
        // clearing the counters.
        t->redraw = 0;
        if (t != other) screen_.set_row_selected(t->row, true);
    }
    // A running test holds its own lock in its worker thread.
    std::atomic<bool> held{false}, done{false};
    std::thread worker([&] {
        mutex_guard g(busy->lock, 1000, __FILE__, __LINE__);
        // A failed check must not leave the thread: held would then stay false and the main thread
        // would wait for it for ever.
        EXPECT_TRUE(g);
        held = true;
        while (!done) sleep_ms(1);
    });
    while (!held) sleep_ms(1);
    // The worker gives up the lock only after done is set below, so clearing must not wait for a
    // busy test without limit, or this call would never return.
    tst_clear_counters();
    done = true;
    worker.join();

    EXPECT_EQ(idle->good_recent + idle->bad_recent + idle->seq_fail_recent, 0);
    EXPECT_EQ(idle->redraw, 1);
    // Clearing resets the recent counters but not the number of runs.
    EXPECT_EQ(idle->run_count, 3);
    // Selected but locked, so it is passed over and keeps both failures.
    EXPECT_EQ(busy->bad_recent, 2);
    EXPECT_EQ(other->bad_recent, 2);
    EXPECT_EQ(other->redraw, 0);
}

TEST_F(ResultsTest, StatisticsTextListsTheBlockAndEveryRecordNewestFirst) {
    test_rec* t = add_test("Web server");
    result(t, true, kTen - 600, 3);
    result(t, false, kTen);
    result(t, false, kTen + 300);
    // 1530 seconds are 25.5 minutes, shown cut down to 25m.
    set_now(kTen + 1530);  // the streak lasts: 25 minutes so far

    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    tst_stats_text(t, f);
    // The buffer and its size are valid only once the stream has been flushed or closed, so this
    // comes before the text is built. The buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string text(buf, size);
    free(buf);
    EXPECT_EQ(text,
              "Web server\nUptime: 33%\nSuccesses: 1\nFailures: 2\nSequential Failures: 2\n"
              "Delay: 3s/3s/3s (Average/Minimum/Maximum)\n"
              "Last Downtime: 2024-03-01 10:00:00/No Record/25m (Start/End/Minutes)\n\n"
              "Recent test results:\n"
              "FAILED: 2024-03-01 10:05:00\n"
              "FAILED: 2024-03-01 10:00:00\n"
              "PASSED: 2024-03-01 09:50:00 (Delay 3s)\n");

    // The success ends the streak, so the end time replaces "No Record" and the downtime is fixed
    // at 1800 seconds, or 30m.
    result(t, true, kTen + 1800, 1);
    f = open_memstream(&buf, &size);
    tst_stats_text(t, f);
    fclose(f);
    text.assign(buf, size);
    free(buf);
    EXPECT_NE(text.find("Last Downtime: 2024-03-01 10:00:00/2024-03-01 10:30:00/30m"), std::string::npos) << text;
}

TEST_F(ResultsTest, StatisticsViewShowsSelectedTestsBetweenRules) {
    const std::string rule(44, '-');
    test_rec* a = add_test("Alpha");
    add_test("Beta");
    test_rec* c = add_test("Gamma");
    screen_.set_row_selected(a->row, true);
    screen_.set_row_selected(c->row, true);
    screen_.log_append("old text");
    tst_stats_view();
    std::string log = screen_.log_text();
    // A search from the end that may only match at position 0 tests whether the log starts with
    // the rule.
    EXPECT_EQ(log.rfind(rule + "\n", 0), 0u);
    EXPECT_EQ(log.find("old text"), std::string::npos);
    EXPECT_NE(log.find("Gamma\nUptime: 0%"), std::string::npos);
    EXPECT_NE(log.find("Alpha\nUptime: 0%"), std::string::npos);
    EXPECT_EQ(log.find("Beta"), std::string::npos);
    size_t rules = 0;
    // Moving on by one character also checks the length of the rules: a line of 45 dashes would
    // match twice. Three are one at the top and one after each of the two selected tests.
    for (size_t p = log.find(rule); p != std::string::npos; p = log.find(rule, p + 1)) ++rules;
    EXPECT_EQ(rules, 3u);
}

TEST_F(ResultsTest, LoadBuildsEveryRowAndLeavesStatisticsUntilFirstNeeded) {
    test_rec* on = add_test("On");
    test_rec* off = add_test("Off");
    off->set_enabled(false);
    // Kept because the reset below discards the tests, after which the on and off pointers must
    // not be used.
    const int on_id = on->id;
    result(on, true, kTen - 60, 2);
    ASSERT_TRUE(tst_save());

    store_reset_for_tests();
    tst_install_load_hooks();
    ASSERT_TRUE(tst_load());
    test_rec* loaded = tst_find(on_id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(var_find(loaded->vars, "GOOD"), nullptr);
    tst_publish_stats_once(loaded);
    EXPECT_EQ(var(loaded, "GOOD"), "1");
    // GOOD is taken from the summary records, which outlast the reload; the recent counters start
    // again from 0.
    EXPECT_EQ(var(loaded, "GOODRECENT"), "0");
    // Once set they change with results, not with a second first use.
    var_set(loaded->vars, "GOOD", "5");
    // With one success on record, publishing again would put back "1", so a remaining "5" proves
    // that the second call did nothing.
    tst_publish_stats_once(loaded);
    EXPECT_EQ(var(loaded, "GOOD"), "5");
    EXPECT_EQ(screen_.status_text(PANEL_COUNT), "2 Tests 0 Active");
    // Stays false also when no row is called "Off", so the check covers both a missing row and a
    // wrong status.
    bool saw_disabled = false;
    for (const memory_screen::row& r : screen_.rows())
        if (r.texts[COL_DESCRIPTION] == "Off") saw_disabled = r.texts[COL_STATUS] == "Disabled";
    EXPECT_TRUE(saw_disabled);
}

// A running test publishes its results while another thread copies every
// test's variables (the store being saved, a report stepping through the
// tests). Both go through the result lock, so the copy never reads a value
// that is being replaced; the sanitizer builds catch a copy that does not.
TEST_F(ResultsTest, PublishingWhileTheStoreIsSavedKeepsBothWhole) {
    test_rec* t = add_test("Busy");
    ASSERT_NE(t, nullptr);
    std::atomic<bool> done{false};
    std::thread saver([&] {
        // At least one save, even when the results are all in before this
        // thread starts (else the file checked below may never be written).
        do EXPECT_TRUE(tst_save());
        while (!done.load());
    });
    // Every third result is a failure, so the error text is set and cleared over and over while
    // the other thread is saving.
    for (int i = 0; i < 200; ++i) result(t, i % 3 != 0, kTen + i, 1, "a failure message long enough to live on the heap");
    done = true;
    saver.join();
    EXPECT_EQ(t->good_recent + t->bad_recent, 200);
    std::string saved = read_file(home_ + "/trevalo.dat");
    EXPECT_NE(saved.find("DESCRIPTION=Busy"), std::string::npos);
    EXPECT_EQ(saved.find("GOODRECENT"), std::string::npos);  // computed values are never stored
}

// The view reads the file once for all selected tests; each block must be
// what the test's own statistics text is, byte for byte.
TEST_F(ResultsTest, StatisticsViewOfSeveralTestsEqualsEachTestsOwnText) {
    const std::string rule(44, '-');
    std::vector<test_rec*> tests = {add_test("Alpha"), add_test("Beta"), add_test("Gamma"), add_test("Delta")};
    // The results of the tests are interleaved, so a single pass over the file has to sort each
    // record to its own test.
    result(tests[0], true, kTen - 600, 3);
    result(tests[1], false, kTen - 500);
    result(tests[0], false, kTen - 400);
    result(tests[2], true, kTen - 300, 7);
    result(tests[1], true, kTen - 200, 2);
    result(tests[0], true, kTen - 100, 1);
    result(tests[2], false, kTen);
    // Gamma's last result is a failure, so its downtime still grows with the clock. Both ways of
    // making the text must see the same time.
    set_now(kTen + 60);
    for (int i = 0; i < 3; ++i) screen_.set_row_selected(tests[i]->row, true);
    std::string want = rule + "\n";
    // Blocks follow the engine's list, which need not be the order in which the tests were added.
    for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) {  // the list's order
        if (t == tests[3]) continue;
        char* buf = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&buf, &size);
        tst_stats_text(t, f);
        fclose(f);
        want += std::string(buf, size) + rule + "\n";
        free(buf);
    }
    tst_stats_view();
    EXPECT_EQ(screen_.log_text(), want);
    // Guards against both texts lacking the same record, which the comparison above could not
    // notice: Gamma passed at kTen - 300, which is 09:55, in 7 seconds.
    EXPECT_NE(want.find("PASSED: 2024-03-01 09:55:00 (Delay 7s)"), std::string::npos) << want;
}
