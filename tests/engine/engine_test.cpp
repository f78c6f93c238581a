// The scheduler's passes: first pass, due rule, MAXTESTS and the queue,
// runs that outlast their interval, dependencies, the gateway check, the
// disable periods, requests, deletion and the stop.
#include "engine_fixture.h"
#include "support/loopback_server.h"
#include "ping/ping.h"

namespace {
const char kHold[] = "GATE()\nSUCCESS()";

// Lines that runs with live_log set hand to the log window.
std::mutex live_mu;
std::string live_lines;
void capture_line(void*, const char* line) {
    std::lock_guard<std::mutex> lock(live_mu);
    live_lines += line;
    live_lines += "\n";
}
std::string captured() {
    std::lock_guard<std::mutex> lock(live_mu);
    return live_lines;
}
// Installs the log window's hook with nothing captured yet.
void capture_window_lines() {
    {
        std::lock_guard<std::mutex> lock(live_mu);
        live_lines.clear();
    }
    log_set_window_hook(capture_line, nullptr);
}
}  // namespace

TEST_F(EngineTest, MaxTestsStartsTwoAndQueuesThreeThatStartAsRunsEnd) {
    cfg_set("MAXTESTS", "2");
    test_rec* a = add_test("a", kHold);
    test_rec* b = add_test("b", kHold);
    test_rec* c = add_test("c", kHold);
    test_rec* d = add_test("d", kHold);
    test_rec* e = add_test("e", kHold);  // the list is newest first: e d c b a

    ASSERT_TRUE(pass());  // the first pass starts nothing, due or not
    for (test_rec* t : {a, b, c, d, e}) EXPECT_EQ(status(t), TST_IDLE);

    ASSERT_TRUE(pass());
    EXPECT_EQ(status(e), TST_RUNNING);
    EXPECT_EQ(status(d), TST_RUNNING);
    EXPECT_EQ(status(c), TST_QUEUED);
    EXPECT_EQ(status(b), TST_QUEUED);
    EXPECT_EQ(status(a), TST_QUEUED);
    EXPECT_EQ(queue_pos(c), 1);
    EXPECT_EQ(queue_pos(b), 2);
    EXPECT_EQ(queue_pos(a), 3);
    EXPECT_EQ(tst_running_count(), 2);
    EXPECT_EQ(tst_queued_count(), 3);
    EXPECT_EQ(screen_.status_text(PANEL_COUNT), "5 Tests 2 Active");

    ASSERT_TRUE(finish(e));
    EXPECT_EQ(tst_running_count(), 1);

    // The freed slot goes to the head of the queue at the next pass.
    ASSERT_TRUE(pass());
    EXPECT_EQ(status(c), TST_RUNNING);
    EXPECT_EQ(status(b), TST_QUEUED);
    EXPECT_EQ(status(a), TST_QUEUED);
    EXPECT_EQ(queue_pos(b), 1);
    EXPECT_EQ(queue_pos(a), 2);
    EXPECT_EQ(tst_running_count(), 2);
    EXPECT_EQ(e->thread, nullptr);  // the ended run's record and channel are gone
    EXPECT_EQ(e->channel, nullptr);
    EXPECT_EQ(run_count(e), 1);

    // The rest drain through the queue in order.
    open_all_gates();
    for (int i = 0; i < 200 && (run_count(a) < 1 || run_count(b) < 1); ++i) {
        wait_for([] { return tst_running_count() < 2; }, 1000);
        pass();
    }
    ASSERT_TRUE(wait_for([] { return tst_running_count() == 0; }));
    for (test_rec* t : {a, b, c, d}) EXPECT_EQ(run_count(t), 1) << var_get(t->vars, "DESCRIPTION");
    EXPECT_EQ(tst_queued_count(), 0);
}

TEST_F(EngineTest, RunOutlastingItsIntervalIsNotStartedAgainAndIsDueOneIntervalAfterItsResult) {
    test_rec* t = add_test("slow", kHold, 60);
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    advance(200);
    pass();
    EXPECT_EQ(status(t), TST_RUNNING);
    EXPECT_EQ(tst_running_count(), 1);
    EXPECT_EQ(tst_queued_count(), 0);

    ASSERT_TRUE(finish(t));
    close_gate(t);  // the next run must still be running when it is looked at
    EXPECT_EQ(t->last_run, kStart + 200);
    advance(59);
    pass();
    EXPECT_EQ(status(t), TST_IDLE);
    advance(1);
    pass();
    EXPECT_EQ(status(t), TST_RUNNING);
}

TEST_F(EngineTest, ScheduledTestRunsOnceInItsMinute) {
    // Load "30m" the way the store does: minute 30 of every hour.
    test_rec* t = add_test("sched", "SUCCESS()");
    t->interval = -1;
    t->schedule_text = "30m";
    t->schedule.tm_min = 30;
    pass();
    pass();
    EXPECT_EQ(status(t), TST_IDLE);
    set_now(kStart + 30 * 60 + 5);  // 10:30:05
    pass();
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 1; }));
    advance(20);
    pass();
    pass();
    EXPECT_EQ(run_count(t), 1);  // once per minute
    EXPECT_TRUE(engine_due(t, kStart + 90 * 60, local(kStart + 90 * 60)));
    EXPECT_FALSE(engine_due(t, kStart + 91 * 60, local(kStart + 91 * 60)));
}

TEST_F(EngineTest, DependentTestWaitsForASuccessOfItsDependency) {
    test_rec* base = add_test("base", "IF EQU(%OUTCOME%,1) THEN\nSUCCESS()\nENDIF\nFAILURE(\"down\")", 0);
    test_rec* dep = add_test("dep", "SUCCESS()", 60);
    dep->depends = {base->id, 999};  // an id that names no test is ignored
    var_set(base->vars, "OUTCOME", "0");

    pass();
    pass();  // base has no result yet: with REQPASSDEPENDS 0 that is no block
    ASSERT_TRUE(wait_for([dep] { return run_count(dep) == 1; }));

    tst_run(base);  // base fails
    EXPECT_EQ(base->seq_fail_recent, 1);
    advance(60);
    pass();
    pass();
    EXPECT_EQ(status(dep), TST_IDLE);
    EXPECT_EQ(run_count(dep), 1);
    EXPECT_EQ(screen_.row_text(dep->row, COL_STATUS), "Dependent");

    var_set(base->vars, "OUTCOME", "1");
    tst_run(base);  // base recovers
    pass();
    ASSERT_TRUE(wait_for([dep] { return run_count(dep) == 2; }));
    EXPECT_NE(screen_.row_text(dep->row, COL_STATUS), "Dependent");
}

TEST_F(EngineTest, RunReadsItsStatisticsBeforeItsFirstResult) {
    // Nothing has published this test's statistics: its run does so first.
    test_rec* t = add_test("t", "IF EQU(%GOOD%,2) THEN\nSUCCESS()\nENDIF\nFAILURE(\"not seen\")", 0);
    tst_summary_add(t->id, tst_now() - 120, 1);
    tst_summary_add(t->id, tst_now() - 60, 1);
    ASSERT_EQ(var_find(t->vars, "GOOD"), nullptr);
    tst_run(t);
    EXPECT_EQ(t->good_recent, 1) << t->last_error.value_or("");
    EXPECT_EQ(var_get(t->vars, "GOOD"), "3");
}

TEST_F(EngineTest, DependencyRuleFollowsCountersChainsAndRequiredPass) {
    test_rec* c = add_test("c", "SUCCESS()");
    test_rec* b = add_test("b", "SUCCESS()");
    test_rec* a = add_test("a", "SUCCESS()");
    a->depends = {b->id};
    b->depends = {c->id};
    c->depends_ok = 1;
    b->depends_ok = 1;
    struct row {
        int seq_fail, run_count, reqpass;
        bool ok;
    } rows[] = {
        {0, 0, 0, true}, {0, 0, 1, false}, {0, 3, 1, true}, {2, 3, 0, false}, {1, 0, 1, false},
    };
    for (const row& r : rows) {
        b->seq_fail_recent = r.seq_fail;
        b->run_count = r.run_count;
        cfg_set("REQPASSDEPENDS", std::to_string(r.reqpass).c_str());
        EXPECT_EQ(tst_depends_ok(a), r.ok) << r.seq_fail << " " << r.run_count << " " << r.reqpass;
    }
    // A blocked dependency blocks its dependants through depends_ok.
    cfg_set("REQPASSDEPENDS", "0");
    b->seq_fail_recent = 0;
    c->seq_fail_recent = 1;
    EXPECT_FALSE(tst_depends_ok(b));
    b->depends_ok = 0;
    EXPECT_FALSE(tst_depends_ok(a));
}

TEST_F(EngineTest, DependsRelationAndRemoval) {
    test_rec* t4 = add_test("4", "");
    test_rec* t3 = add_test("3", "");
    test_rec* t2 = add_test("2", "");
    t2->depends = {t3->id};
    t3->depends = {t4->id};
    EXPECT_EQ(tst_depends_relation({t2->id}, t2->id), 1);
    EXPECT_EQ(tst_depends_relation({t2->id}, t3->id), -1);
    EXPECT_EQ(tst_depends_relation({t2->id}, t4->id), -1);
    EXPECT_EQ(tst_depends_relation({t3->id}, t2->id), 0);
    EXPECT_EQ(tst_depends_relation({t3->id, t4->id}, t4->id), -1);  // reachable wins over listed
    EXPECT_EQ(tst_depends_relation({}, t2->id), 0);
    t4->depends = {t2->id};  // a cycle ends the closure too
    EXPECT_EQ(tst_depends_relation({t2->id}, t2->id), -1);

    tst_remove_depends(t3);
    EXPECT_TRUE(t2->depends.empty());
    EXPECT_TRUE(t3->depends.empty());
    EXPECT_EQ(t4->depends, std::vector<int>{t2->id});
}

TEST_F(EngineTest, GatewayFailureKeepsTheTestIdleUntilThePingSucceeds) {
    cfg_set("GWDEPENDHOST", "127.0.0.1");
    test_rec* t = add_test("behind gateway", "SUCCESS()");
    t->gateway = 1;
    ping_stop();  // no ping service: the gateway's ping fails
    pass();
    pass();
    pass();
    EXPECT_EQ(status(t), TST_QUEUED);  // it waits in the queue
    EXPECT_EQ(run_count(t), 0);
    EXPECT_FALSE(tst_gateway_ok());

    ASSERT_TRUE(ping_start());
    if (ping_socket_kind() == PING_SOCKET_NONE) GTEST_SKIP() << "no ICMP socket on this machine";
    EXPECT_TRUE(tst_gateway_ok());
    pass();
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 1; }));
}

TEST_F(EngineTest, GatewayCheckPingsAnIPv6Host) {
    ASSERT_TRUE(ping_start());
    if (ping_socket_kind6() == PING_SOCKET_NONE) GTEST_SKIP() << "no ICMPv6 socket on this machine";
    for (const char* host : {"::1", "[::1]"}) {
        cfg_set("GWDEPENDHOST", host);
        EXPECT_TRUE(tst_gateway_ok()) << host;
    }
    cfg_set("GWDEPENDHOST", "[::1");
    EXPECT_FALSE(tst_gateway_ok());
}

TEST_F(EngineTest, DisableAllForAnHourEndsByItself) {
    test_rec* running = add_test("running", kHold, 7200);
    pass();
    pass();
    ASSERT_EQ(status(running), TST_RUNNING);
    test_rec* t = add_test("due", "SUCCESS()");

    tst_disable_all(3600);
    EXPECT_TRUE(screen_.enable_all_enabled());
    tst_request_run_all();  // ignored while disabled, not remembered
    tst_request_run_selected(1);
    EXPECT_FALSE(tst_requests_pending());
    pass();
    EXPECT_EQ(screen_.status_text(PANEL_MESSAGE), "All tests disabled until 11:00:00");
    EXPECT_EQ(status(t), TST_IDLE);

    ASSERT_TRUE(finish(running));  // a running test ends normally
    EXPECT_EQ(run_count(running), 1);

    advance(3599);
    pass();
    EXPECT_EQ(status(t), TST_IDLE);
    advance(1);
    pass();  // the hour is over: this pass ends the disable
    EXPECT_EQ(tst_disable_state(), 0);
    EXPECT_FALSE(screen_.enable_all_enabled());
    pass();
    EXPECT_EQ(screen_.status_text(PANEL_MESSAGE), "");
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 1; }));
    EXPECT_EQ(run_count(running), 1);

    tst_disable_all(-1);
    pass();
    EXPECT_EQ(screen_.status_text(PANEL_MESSAGE), "All tests disabled");
    tst_disable_all(0);
    EXPECT_FALSE(screen_.enable_all_enabled());
}

TEST_F(EngineTest, DailyWindowCoversFromUpToTo) {
    struct row {
        const char *from, *to;
        int hour, minute;
        bool disabled;
    } rows[] = {
        {"2200", "0600", 21, 59, false}, {"2200", "0600", 22, 0, true},  {"2200", "0600", 0, 0, true},
        {"2200", "0600", 5, 59, true},   {"2200", "0600", 6, 0, false},  {"2200", "0600", 12, 0, false},
        {"0930", "0930", 9, 30, false},  {"0930", "0930", 9, 29, false}, {"0930", "0930", 3, 0, false},
        {"0900", "1730", 9, 0, true},    {"0900", "1730", 17, 29, true}, {"0900", "1730", 17, 30, false},
        {"0600", "0630", 6, 15, true},   {"0600", "0630", 6, 30, false},
        // Ending earlier within the starting hour spans midnight.
        {"2230", "2215", 22, 20, false}, {"2230", "2215", 22, 45, true}, {"2230", "2215", 3, 0, true},
    };
    cfg_set("DISABLEBYTIME", "1");
    for (const row& r : rows) {
        cfg_set("DISABLEALLFROM", r.from);
        cfg_set("DISABLEALLTO", r.to);
        cfg_decode_times();
        struct tm tm = {};
        tm.tm_hour = r.hour;
        tm.tm_min = r.minute;
        EXPECT_EQ(tst_window_disabled(tm), r.disabled) << r.from << "-" << r.to << " at " << r.hour << ":" << r.minute;
    }
    cfg_set("DISABLEBYTIME", "0");
    struct tm night = {};
    night.tm_hour = 23;
    EXPECT_FALSE(tst_window_disabled(night));
}

TEST_F(EngineTest, DailyWindowHoldsTestsAndShowsItsText) {
    cfg_set("DISABLEBYTIME", "1");
    cfg_set("DISABLEALLFROM", "2200");
    cfg_set("DISABLEALLTO", "0600");
    cfg_decode_times();
    set_now(utc(2024, 3, 1, 23, 0));
    test_rec* t = add_test("night", "SUCCESS()");
    pass();
    pass();
    EXPECT_EQ(screen_.status_text(PANEL_MESSAGE), "All tests disabled between 22:00 and 06:00 daily");
    EXPECT_EQ(status(t), TST_IDLE);
    set_now(utc(2024, 3, 2, 6, 0));
    pass();  // the first pass of the window's end: no start yet, it was the first walk
    pass();
    EXPECT_EQ(screen_.status_text(PANEL_MESSAGE), "");
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 1; }));
}

TEST_F(EngineTest, ReportIsDueOnceInItsMinuteOnTheRightDay) {
    struct row {
        int interval, at_day;
        time32 when;
        bool due;
    } rows[] = {
        // Monthly on day 31: the last day of shorter months.
        {2, 30, utc(2023, 4, 30, 8, 0), true},
        {2, 30, utc(2023, 4, 29, 8, 0), false},
        {2, 30, utc(2023, 2, 28, 8, 0), true},
        {2, 30, utc(2024, 2, 28, 8, 0), false},
        {2, 30, utc(2024, 2, 29, 8, 0), true},
        {2, 30, utc(2024, 3, 31, 8, 0), true},
        {2, 30, utc(2024, 3, 30, 8, 0), false},
        {2, 0, utc(2024, 3, 1, 8, 0), true},
        {2, 0, utc(2024, 3, 1, 8, 1), false},
        // Weekly on Wednesday (3); 2024-03-06 is one.
        {1, 3, utc(2024, 3, 6, 8, 0), true},
        {1, 3, utc(2024, 3, 7, 8, 0), false},
        // Daily.
        {0, 0, utc(2024, 3, 7, 8, 0), true},
        {0, 0, utc(2024, 3, 7, 9, 0), false},
    };
    cfg_set("REPORTTIME", "0800");
    for (const row& r : rows) {
        cfg_set("REPORTINTERVAL", std::to_string(r.interval).c_str());
        cfg_set("REPORTATDAY", std::to_string(r.at_day).c_str());
        cfg_decode_times();
        engine().last_report = 0;
        EXPECT_EQ(tst_report_due(r.when, local(r.when)), r.due) << r.when;
        if (r.due) {
            EXPECT_FALSE(tst_report_due(r.when + 30, local(r.when + 30)));  // same minute
            EXPECT_EQ(engine().last_report, r.when);
        }
    }
}

TEST_F(EngineTest, DueReportRunsInItsOwnThreadsAndWritesTheFileReport) {
    int keep = -1;
    int port = loopback_server::refused_port(&keep);  // the e-mail report's server refuses
    cfg_set("SERVER", "127.0.0.1");
    cfg_set("PORT", std::to_string(port).c_str());
    cfg_set("TIMEOUT", "1");
    std::string tpl = home_ + "/tpl.txt";
    std::string out = home_ + "/report.txt";
    write_file(tpl, "Report body\n");
    cfg_set("REPORTTEMPLATE", tpl.c_str());
    cfg_set("REPORTOUTFILE", out.c_str());
    cfg_set("REPORTINTERVAL", "0");
    cfg_set("REPORTTIME", "1000");
    cfg_decode_times();
    pass();
    EXPECT_TRUE(wait_for([] { return engine().reports.load() == 0; }));
    EXPECT_TRUE(exists(out));
    pass();  // the same minute: no second report
    EXPECT_EQ(engine().last_report, kStart);
    close(keep);
}

TEST_F(EngineTest, AbortDuringSleepEndsTheRunWithoutAResult) {
    test_rec* t = add_test("sleeper", "SLEEP(60)\nSUCCESS()");
    t->log_enabled = 1;
    t->live_log = 1;
    capture_window_lines();
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    ASSERT_TRUE(wait_for([] { return captured().find("tst_run_sleep(60)") != std::string::npos; }));
    tst_abort(t->id);
    ASSERT_TRUE(wait_for([t] { return status(t) == TST_IDLE; }, 20000));  // far less than the 60 s sleep
    EXPECT_EQ(run_count(t), 0);
    EXPECT_EQ(t->good_recent + t->bad_recent, 0);
    EXPECT_FALSE(tst_abort_pending(t));  // the executor took the entry
    EXPECT_EQ(tst_running_count(), 0);
    log_set_window_hook(nullptr, nullptr);
}

TEST_F(EngineTest, ProgressWindowOpenedMidRunGetsEveryLineItDidNotReadOnce) {
    // A run that waits at the gate holds its first lines in its file buffer;
    // one that slept first has written them to the file (SLEEP flushes).
    struct at_gate {
        const char* script;
        bool read_has_start;
    };
    for (const at_gate& c : {at_gate{"GATE()\nSUCCESS()", false}, at_gate{"SLEEP(0)\nGATE()\nSUCCESS()", true}}) {
        SCOPED_TRACE(c.script);
        test_rec* t = add_test("watched", c.script);
        t->log_enabled = 1;
        capture_window_lines();
        tst_wake_engine();
        pass();
        pass();
        ASSERT_TRUE(wait_for([t] { return reached_gate(t); }));
        // The window reads the file so far, then asks for the live lines.
        const std::string path = tst_log_path_id(t->id);
        const std::string read = read_file(path);
        EXPECT_EQ(read.find("started") != std::string::npos, c.read_has_start) << read;
        tst_set_live_log(t->id, true, static_cast<int64_t>(read.size()));
        pass();
        ASSERT_TRUE(finish(t));
        log_set_window_hook(nullptr, nullptr);
        tst_set_live_log(t->id, false);

        // What it read and what came live make the run's whole log, each
        // line once, as the window shows a log file: its non-empty lines.
        std::string rest = read_file(path).substr(read.size());
        rest = rest.substr(0, rest.rfind("\n\x01") + 1);
        std::string shown;
        for (size_t at = 0, lf; (lf = rest.find('\n', at)) != std::string::npos; at = lf + 1)
            if (lf > at) shown += rest.substr(at, lf - at + 1);
        EXPECT_EQ(captured(), shown);
        EXPECT_EQ(captured().find("started") != std::string::npos, !c.read_has_start);
        EXPECT_NE(captured().find("Finished"), std::string::npos);
    }
}

TEST_F(EngineTest, AbortListTakesOnlyTheNamedTest) {
    test_rec* a = add_test("a", "SUCCESS()");
    test_rec* b = add_test("b", "SUCCESS()");
    tst_abort(a->id);
    EXPECT_TRUE(tst_abort_pending(a));
    EXPECT_FALSE(tst_abort_pending(b));
    EXPECT_FALSE(tst_abort_take(b));
    // An abort asked before the run starts keeps its script from running.
    tst_run(a);
    EXPECT_EQ(a->run_count, 0);
    EXPECT_FALSE(tst_abort_pending(a));
    tst_run(a);
    EXPECT_EQ(a->run_count, 1);
}

TEST_F(EngineTest, StopWaitsForRunningTestsAndDropsTheQueue) {
    cfg_set("MAXTESTS", "3");
    test_rec* q = add_test("queued", kHold);
    test_rec* r1 = add_test("r1", kHold);
    test_rec* r2 = add_test("r2", kHold);
    test_rec* r3 = add_test("r3", kHold);
    pass();
    pass();
    ASSERT_EQ(tst_running_count(), 3);
    ASSERT_EQ(status(q), TST_QUEUED);

    tst_request_stop();
    EXPECT_EQ(tst_stop_state(), 1);
    EXPECT_TRUE(pass());
    EXPECT_EQ(tst_disable_state(), -1);
    ASSERT_TRUE(finish(r1));
    ASSERT_TRUE(finish(r2));
    EXPECT_TRUE(pass());
    EXPECT_EQ(tst_stop_state(), 1);  // one run remains
    ASSERT_TRUE(finish(r3));
    EXPECT_EQ(tst_stop_state(), 1);  // only the engine thread ends the loop
    EXPECT_FALSE(pass());
    engine_after_loop();
    EXPECT_EQ(tst_stop_state(), -1);
    EXPECT_EQ(run_count(q), 0);
    EXPECT_EQ(r3->thread, nullptr);
}

TEST_F(EngineTest, RequestsApplyToTheSelectionAtTheNextPass) {
    test_rec* idle = add_test("idle", "SUCCESS()", 3600);
    test_rec* busy = add_test("busy", kHold, 3600);
    idle->last_run = kStart;  // not due by its interval
    pass();
    pass();
    ASSERT_EQ(status(busy), TST_RUNNING);
    screen_.set_row_selected(idle->row, true);
    screen_.set_row_selected(busy->row, true);

    // Disabling leaves the running test enabled.
    tst_request_enable(false);
    EXPECT_TRUE(tst_requests_pending());
    pass();
    EXPECT_FALSE(tst_requests_pending());
    EXPECT_FALSE(idle->enabled());
    EXPECT_TRUE(busy->enabled());
    EXPECT_TRUE(screen_.enabled_state());  // busy is selected and enabled
    tst_request_enable(true);
    pass();
    EXPECT_TRUE(idle->enabled());

    // Run Selected: the idle test runs with its live log; the running one is left alone.
    screen_.set_row_selected(busy->row, false);
    tst_request_run_selected(1);
    pass();
    ASSERT_TRUE(wait_for([idle] { return run_count(idle) == 1; }));

    // A running test cannot be marked for deletion; an idle one is deleted
    // at the next pass with its log files, and leaves others' dependencies.
    busy->depends = {idle->id};
    screen_.set_row_selected(busy->row, true);
    write_file(tst_log_path_gen(idle->id, 0), "x");
    write_file(tst_log_path_gen(idle->id, 5), "x");
    ASSERT_TRUE(wait_for([idle] { return status(idle) == TST_IDLE; }));
    tst_mark_delete();
    EXPECT_EQ(busy->delete_mark, 0);
    EXPECT_EQ(idle->delete_mark, 1);
    int id = idle->id;
    pass();
    EXPECT_EQ(tst_find(id), nullptr);
    EXPECT_EQ(tst_count(), 1);
    EXPECT_FALSE(exists(tst_log_path_gen(id, 0)));
    EXPECT_FALSE(exists(tst_log_path_gen(id, 5)));
    EXPECT_TRUE(busy->depends.empty());
}

TEST_F(EngineTest, RunWritesItsLogAndLogsRotateAtTheFirstPassOfANewDay) {
    test_rec* t = add_test("logged", "SUCCESS()");
    t->log_enabled = 1;
    tst_run(t);
    std::string log = read_file(tst_log_path(t));
    char expected[128];
    std::snprintf(expected, sizeof expected, "%d: Test \"logged\" started Fri Mar 01 10:00:00 2024\n", t->id);
    EXPECT_EQ(log.rfind(expected, 0), 0u) << log;
    EXPECT_NE(log.find("STATS - success 1, failure 0, seqfailure 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": Finished Fri Mar 01 10:00:00 2024\n"), std::string::npos) << log;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), std::string("\n\x01"));

    cfg_set("TESTLOGCOUNT", "2");
    write_file(tst_log_path_gen(t->id, 1), "one");
    write_file(tst_log_path_gen(t->id, 2), "two");
    tst_disable_all(-1);  // rotation happens in disabled passes too
    pass();               // the day the engine started: nothing rotates
    EXPECT_EQ(read_file(tst_log_path_gen(t->id, 0)), log);
    advance(86400 - 36000 + 5);  // five seconds into the next day
    pass();
    EXPECT_FALSE(exists(tst_log_path_gen(t->id, 0)));
    EXPECT_EQ(read_file(tst_log_path_gen(t->id, 1)), log);
    EXPECT_EQ(read_file(tst_log_path_gen(t->id, 2)), "one");
    advance(60);
    pass();  // same day: no second rotation
    EXPECT_EQ(read_file(tst_log_path_gen(t->id, 1)), log);
}

TEST_F(EngineTest, IdlePassesLeaveTheListAloneUntilATestFallsDueOrSomethingChanges) {
    test_rec* t = add_test("idle", "SUCCESS()", 300);
    t->last_run = tst_now();
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    const int walked = engine().walks;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pass());
    EXPECT_EQ(engine().walks, walked);  // nothing due, nothing changed

    advance(1);
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine().walks, walked);
    advance(1);
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine().walks, walked + 1);  // still walked every few seconds
    tst_wake_engine();
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine().walks, walked + 2);  // a change: one walk

    advance(298);  // the test's interval is over
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine().walks, walked + 3);
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 1; }));
}

TEST_F(EngineTest, PassesBetweenWalksLookOnlyAtWhatIsDueRunningOrQueued) {
    cfg_set("MAXTESTS", "1");
    std::vector<test_rec*> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(add_test("idle", "SUCCESS()", 300));
        idle.back()->last_run = tst_now();
    }
    test_rec* a = add_test("a", "GATE()\nSUCCESS()", 60);
    test_rec* b = add_test("b", "GATE()\nSUCCESS()", 60);
    a->last_run = b->last_run = tst_now() - 59;
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    const int walked = engine().walks;
    const uint64_t visited = engine().visits;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pass());
    EXPECT_EQ(engine().visits, visited);  // nothing due, running or queued

    advance(1);  // a and b fall due; one slot
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine().walks, walked);
    ASSERT_TRUE(wait_for([a, b] { return status(a) == TST_RUNNING || status(b) == TST_RUNNING; }));
    test_rec* first = status(a) == TST_RUNNING ? a : b;
    test_rec* second = first == a ? b : a;
    EXPECT_EQ(status(second), TST_QUEUED);
    EXPECT_EQ(tst_queued_count(), 1);

    // The slot that the first run's end frees goes to the second test at
    // the next pass, without a walk.
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(wait_for([second] { return status(second) == TST_RUNNING; }));
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(run_count(first), 1);
    EXPECT_EQ(run_count(second), 1);
    EXPECT_EQ(engine().walks, walked);
    EXPECT_LT(engine().visits - visited, 20u);  // not the 300 idle tests

    // Due again an interval after its result, and not before.
    set_now(first->last_run + 59);
    ASSERT_TRUE(pass());
    EXPECT_EQ(status(first), TST_IDLE);
    advance(1);
    ASSERT_TRUE(pass());
    ASSERT_TRUE(finish(first));
    EXPECT_EQ(run_count(first), 2);
    for (test_rec* t : idle) EXPECT_EQ(run_count(t), 0);
}

// A burst of due tests waits in the queue; passes between walks hand the
// free slots to its head in order and do not look at the rest of it.
TEST_F(EngineTest, PassesBetweenWalksLookOnlyAtTheHeadOfALongQueue) {
    cfg_set("MAXTESTS", "1");
    std::vector<test_rec*> queued;
    for (int i = 0; i < 300; ++i) queued.push_back(add_test("burst", "GATE()\nSUCCESS()", 300));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());  // the walk after the first pass queues all 300
    test_rec* first = nullptr;
    ASSERT_TRUE(wait_for([&] {
        for (test_rec* t : queued)
            if (status(t) == TST_RUNNING) first = t;
        return first != nullptr;
    }));
    EXPECT_EQ(tst_queued_count(), 299);
    test_rec* head = nullptr;
    for (test_rec* t : queued)
        if (queue_pos(t) == 1) head = t;
    ASSERT_NE(head, nullptr);

    const int walked = engine().walks;
    const uint64_t visited = engine().visits;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pass());
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(wait_for([head] { return status(head) == TST_RUNNING; }));
    EXPECT_EQ(engine().walks, walked);
    EXPECT_LT(engine().visits - visited, 20u);  // not the 298 still waiting
    EXPECT_EQ(tst_queued_count(), 298);
    ASSERT_TRUE(finish(head));
}
