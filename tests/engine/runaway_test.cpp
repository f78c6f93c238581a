// Runs that would never end, logs that would never stop growing, and
// settings that would make the engine stop working.
#include "engine_fixture.h"
#include "engine/results_internal.h"

namespace {
class RunawayTest : public EngineTest {};
}  // namespace

TEST_F(RunawayTest, RunPastItsDeadlineIsAbortedAndRecordedAsAFailure) {
    cfg_set("TIMEOUT", "3");  // deadline: ten times TIMEOUT, at least 60 s
    EXPECT_EQ(engine_run_deadline_seconds(), 60);
    cfg_set("RUNDEADLINE", "90");
    EXPECT_EQ(engine_run_deadline_seconds(), 90);
    test_rec* t = add_test("endless", "GATE()\nSUCCESS()");
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    advance(89);
    pass();
    EXPECT_EQ(status(t), TST_RUNNING);
    advance(1);
    pass();
    ASSERT_TRUE(wait_for([t] { return status(t) != TST_RUNNING; }));
    EXPECT_EQ(run_count(t), 1);
    EXPECT_EQ(t->bad_recent, 1);
    EXPECT_EQ(result_last_error(t).value_or(""), "Test aborted: its run took longer than 90 seconds");
    EXPECT_FALSE(tst_abort_pending(t));  // nothing left for the next run

    // The next run is not aborted by what the last one left behind.
    t->script_text = "SUCCESS()";
    advance(60);
    pass();
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 2; }));
    EXPECT_EQ(t->good_recent, 1);
}

TEST_F(RunawayTest, RedirectLoopStopsAfterTenRedirections) {
    test_rec* t = add_test("loop",
                           "SET(N,0)\n"
                           "WHILE HTTPTOHOSTPORT(\"http://127.0.0.1:8080/again\")\n"
                           "INC(N)\n"
                           "WEND\n"
                           "SUCCESS()");
    tst_run(t);
    EXPECT_EQ(t->bad_recent, 1);
    EXPECT_EQ(result_last_error(t).value_or(""), "Too many redirections");
    // Ten are followed in each run.
    t->script_text = "SET(N,0)\nWHILE LSS(%N%,10)\nHTTPTOHOSTPORT(\"http://h/x\")\nINC(N)\nWEND\nSUCCESS()";
    tst_run(t);
    EXPECT_EQ(t->good_recent, 1);
}

TEST_F(RunawayTest, LogOfOneRunStopsGrowingAtItsCap) {
    test_rec* t = add_test("chatty", "SET(N,0)\nWHILE LSS(%N%,300000)\nSLEEP(0)\nINC(N)\nWEND\nSUCCESS()");
    t->log_enabled = 1;
    tst_run(t);
    EXPECT_EQ(t->good_recent, 1);
    std::string log = read_file(tst_log_path(t));
    EXPECT_LT(log.size(), 5u * 1024 * 1024);
    size_t capped = log.find("its further lines are not written");
    EXPECT_NE(capped, std::string::npos);
    // It still ends with how the run ended.
    EXPECT_NE(log.find("1: tst_doactions SUCCESS ()", capped), std::string::npos);
    EXPECT_NE(log.find("1: STATS - success 1", capped), std::string::npos);
    // The next run logs again from its start.
    t->script_text = "SUCCESS()";
    tst_run(t);
    std::string next = read_file(tst_log_path(t)).substr(log.size());
    EXPECT_NE(next.find("tst_doactions SUCCESS"), std::string::npos) << next;
}

TEST_F(RunawayTest, UnusableTimeoutAndKeepStatsFallBackToTheirDefaults) {
    for (const char* value : {"0", "-5", "abc"}) {
        cfg_set("TIMEOUT", value);
        EXPECT_EQ(engine_timeout_seconds(), 30) << value;
    }
    test_rec* t = add_test("kept", "SUCCESS()");
    ASSERT_EQ(tst_summary_add(t->id, kStart - 86400, 1), 1);
    cfg_set("KEEPSTATS", "0");  // would delete every statistic
    tst_summary_trim();
    summary_stats st{};
    cfg_set("REPORTPERIOD", "7");
    tst_summary_scan(t->id, &st, 0, nullptr, nullptr);
    EXPECT_EQ(st.successes, 1);
}
