// The engine thread itself: start-up from the store, DELAYSTART, runs of a
// real test against a loopback server, and the stop.
#include "engine_fixture.h"
#include "support/loopback_server.h"

namespace {

// An FTP greeting server: "220" and then waits for the client to go.
std::function<void(int)> ftp_greeting() {
    return [](int fd) {
        loopback_server::send_all(fd, "220 loopback FTP ready\r\n");
        loopback_server::wait_for_client(fd, 5000);
    };
}

class EngineThreadTest : public EngineTest {
protected:
    void TearDown() override {
        tst_request_stop();
        EXPECT_TRUE(wait_for([] { return tst_stop_state() == -1; }));
        EXPECT_TRUE(wait_for([] { return !engine().thread_running.load(); }));
        EngineTest::TearDown();
    }

    // Stores one FTP test against port with the given interval, then starts
    // the engine, which loads it.
    void start_with_ftp_test(int port, int interval) {
        test_rec* t = tst_new(3);
        ASSERT_NE(t, nullptr);
        t->status = TST_IDLE;
        t->interval = interval;
        var_set(t->vars, "DESCRIPTION", "ftp");
        var_set(t->vars, "HOST", "127.0.0.1");
        var_set(t->vars, "PORT", std::to_string(port));
        ASSERT_TRUE(tst_save());
        store_reset_for_tests();
        ASSERT_TRUE(tst_engine_start());
        ASSERT_TRUE(wait_for([] { return tst_count() == 1 && engine().passes.load() > 0; }));
        test_ = tst_next(nullptr);
    }

    test_rec* test_ = nullptr;
};

}  // namespace

TEST_F(EngineThreadTest, DelayStartPutsTheFirstRunOneIntervalAfterStartUp) {
    loopback_server server(ftp_greeting(), -1);
    cfg_set("DELAYSTART", "1");
    start_with_ftp_test(server.port(), 300);
    EXPECT_TRUE(screen_.main_window_enabled());
    ASSERT_TRUE(wait_for([] { return engine().passes.load() >= 5; }));
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_EQ(run_count(test_), 0);

    advance(299);
    int seen = engine().passes;
    ASSERT_TRUE(wait_for([seen] { return engine().passes.load() >= seen + 3; }));
    EXPECT_EQ(run_count(test_), 0);
    advance(1);
    ASSERT_TRUE(wait_for([this] { return run_count(test_) == 1; }));
    EXPECT_EQ(test_->good_recent, 1);
    EXPECT_EQ(server.accepted(), 1);
}

TEST_F(EngineThreadTest, WithoutDelayStartADueTestRunsAtTheSecondPass) {
    loopback_server server(ftp_greeting(), -1);
    cfg_set("DELAYSTART", "0");
    start_with_ftp_test(server.port(), 300);
    ASSERT_TRUE(wait_for([this] { return run_count(test_) == 1; }));
    EXPECT_EQ(test_->good_recent, 1);
    // The next pass refreshes the row.
    EXPECT_TRUE(wait_for([this] { return screen_.row_text(test_->row, COL_LAST_RESULT) == "Passed"; }));
}

TEST_F(EngineThreadTest, StopRequestEndsTheThreadAfterTheRunningTest) {
    int keep = -1;
    int port = loopback_server::refused_port(&keep);
    cfg_set("DELAYSTART", "0");
    start_with_ftp_test(port, 300);
    ASSERT_TRUE(wait_for([this] { return run_count(test_) == 1; }));
    EXPECT_EQ(test_->bad_recent, 1);
    EXPECT_EQ(*test_->last_error, "Could not connect to 127.0.0.1:" + std::to_string(port));
    tst_request_stop();
    ASSERT_TRUE(wait_for([] { return tst_stop_state() == -1; }));
    EXPECT_EQ(tst_disable_state(), -1);
    close(keep);
}

TEST_F(EngineThreadTest, DelayStartSpreadsTheFirstRunsOverTheSecondInterval) {
    int keep = -1;
    const int port = loopback_server::refused_port(&keep);
    for (int id = 1; id <= 4; ++id) {
        test_rec* t = tst_new(3);
        ASSERT_NE(t, nullptr);
        t->status = TST_IDLE;
        t->interval = 300;
        var_set(t->vars, "HOST", "127.0.0.1");
        var_set(t->vars, "PORT", std::to_string(port));
    }
    ASSERT_TRUE(tst_save());
    store_reset_for_tests();
    cfg_set("DELAYSTART", "1");
    ASSERT_TRUE(tst_engine_start());
    ASSERT_TRUE(wait_for([] { return tst_count() == 4 && engine().passes.load() > 0; }));
    std::vector<test_rec*> tests;
    for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) tests.push_back(t);
    auto runs = [&tests] {
        int done = 0;
        for (test_rec* t : tests) done += run_count(t) > 0;
        return done;
    };
    auto settle = [] {
        int seen = engine().passes;
        ASSERT_TRUE(wait_for([seen] { return engine().passes.load() >= seen + 3 && tst_running_count() == 0; }));
    };
    // One test more every quarter of the interval, from its end on; none
    // before it.
    advance(299);
    settle();
    EXPECT_EQ(runs(), 0);
    for (int quarter = 1; quarter <= 4; ++quarter) {
        advance(quarter == 1 ? 1 : 75);
        ASSERT_TRUE(wait_for([&] { return runs() == quarter; })) << "quarter " << quarter;
        settle();
        EXPECT_EQ(runs(), quarter);
    }
    close(keep);
}

// Runs that end while tests wait cut the engine's pause short, a batch of
// ends at a time; with nothing queued they leave it alone. A lost ring would
// hold the rest below for its whole minute.
TEST_F(EngineTest, EndedRunsCutThePauseShortOnlyWhileTestsWait) {
    using clock = std::chrono::steady_clock;
    auto rest_seconds = [](int ms) {
        const auto from = clock::now();
        engine_rest(ms);
        return std::chrono::duration<double>(clock::now() - from).count();
    };
    engine_state& e = engine();
    auto pass_with_max_tests = [&e](const char* max_tests) {
        cfg_set("MAXTESTS", max_tests);
        int sleep = 0;
        ASSERT_TRUE(engine_pass(&sleep));
        e.queued = 1;  // as if tests waited
    };
    pass_with_max_tests("4");  // a ring for every end
    engine_note_run_ended();
    EXPECT_LT(rest_seconds(60000), 30.0);

    pass_with_max_tests("200");  // a ring for every 32 ends
    for (int n = 0; n < 31; ++n) engine_note_run_ended();
    EXPECT_GE(rest_seconds(200), 0.2);
    std::thread last([] { engine_note_run_ended(); });
    EXPECT_LT(rest_seconds(60000), 30.0);
    last.join();

    pass_with_max_tests("4");
    e.queued = 0;
    engine_note_run_ended();
    EXPECT_GE(rest_seconds(200), 0.2);
}
