// Faults of the scheduler that showed when it ran unattended: a queue that
// locked up, counts that drifted, runs without a result repeated at every
// pass, dependency cycles, lost requests, an Exit held for ever, and the
// calendar rules of scheduled tests.
#include "engine_fixture.h"
#include "engine/results_internal.h"
#include "ping/ping.h"

namespace {
const char kHold[] = "GATE()\nSUCCESS()";
const char kHoldThenFail[] = "GATE()\nFAILURE(\"down\")";

std::mutex messages_mu;
std::string messages;
void keep_message(int, const char* text) {
    std::lock_guard<std::mutex> lock(messages_mu);
    messages += text;
    messages += "\n";
}
std::string logged() {
    std::lock_guard<std::mutex> lock(messages_mu);
    return messages;
}

class SchedulerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(messages_mu);
            messages.clear();
        }
        lib_set_message_hook(keep_message);
    }
    void TearDown() override {
        lib_set_message_hook(nullptr);
        EngineTest::TearDown();
    }
    // Passes until cond holds (runs end in their own threads meanwhile).
    bool pass_until(const std::function<bool()>& cond, int passes = 400) {
        for (int i = 0; i < passes; ++i) {
            if (cond()) return true;
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return cond();
    }
};
}  // namespace

// One slot; X fails, B depends on X and so cannot start, C would pass. A
// queued test that its dependencies block leaves the queue, as it would not
// have joined it: it holds up nobody, is not counted as waiting, every
// command may change it (it was once refused as "running" for ever), and it
// joins again and runs once its dependencies pass.
TEST_F(SchedulerTest, QueuedTestBlockedByItsDependenciesLeavesTheQueue) {
    cfg_set("MAXTESTS", "1");
    test_rec* c = add_test("c", "SUCCESS()", 600);
    test_rec* b = add_test("b", "SUCCESS()", 600);
    test_rec* x = add_test("x", kHoldThenFail, 600);  // newest first: x b c
    b->depends = {x->id};
    pass();
    pass();
    ASSERT_EQ(status(x), TST_RUNNING);
    ASSERT_EQ(status(b), TST_QUEUED);
    ASSERT_EQ(status(c), TST_QUEUED);

    ASSERT_TRUE(finish(x));
    EXPECT_EQ(x->seq_fail_recent, 1);
    ASSERT_TRUE(pass_until([c] { return run_count(c) == 1; }));
    ASSERT_TRUE(pass_until([x] { return status(x) == TST_IDLE; }));
    EXPECT_EQ(status(b), TST_IDLE);
    EXPECT_EQ(queue_pos(b), 0);
    EXPECT_EQ(run_count(b), 0);
    EXPECT_EQ(tst_queued_count(), 0);
    EXPECT_EQ(tst_apply_ids(IDS_DISABLE, {b->id}, 1000), std::vector<id_outcome>{ID_DONE});
    EXPECT_EQ(tst_apply_ids(IDS_ENABLE, {b->id}, 1000), std::vector<id_outcome>{ID_DONE});

    {
        mutex_guard own(x->lock, 5000, __FILE__, __LINE__);
        ASSERT_TRUE(own);
        x->script_text = "SUCCESS()";
    }
    advance(600);
    ASSERT_TRUE(pass_until([b] { return run_count(b) == 1; }));
    EXPECT_EQ(tst_queued_count(), 0);
}

TEST_F(SchedulerTest, DeletedOrGatewayBlockedHeadOfTheQueueDoesNotHoldItUp) {
    cfg_set("MAXTESTS", "1");
    cfg_set("GWDEPENDHOST", "127.0.0.1");
    test_rec* last = add_test("last", "SUCCESS()", 600);
    test_rec* gated = add_test("gated", "SUCCESS()", 600);
    test_rec* doomed = add_test("doomed", "SUCCESS()", 600);
    test_rec* busy = add_test("busy", kHold, 600);
    gated->gateway = 1;
    ping_stop();  // the gateway's ping fails
    pass();
    pass();
    ASSERT_EQ(status(busy), TST_RUNNING);
    ASSERT_EQ(queue_pos(doomed), 1);

    int doomed_id = doomed->id;
    screen_.set_row_selected(doomed->row, true);
    tst_mark_delete();
    pass();
    ASSERT_EQ(tst_find(doomed_id), nullptr);
    EXPECT_EQ(queue_pos(gated), 1);
    EXPECT_EQ(queue_pos(last), 2);
    EXPECT_EQ(tst_queued_count(), 2);

    ASSERT_TRUE(finish(busy));
    ASSERT_TRUE(pass_until([last] { return run_count(last) == 1; }));
    EXPECT_EQ(status(gated), TST_QUEUED);
    EXPECT_EQ(tst_queued_count(), 1);
    ping_start();
}

TEST_F(SchedulerTest, CountsThatDriftedAreTakenAgainFromTheTestsStates) {
    cfg_set("MAXTESTS", "2");
    test_rec* a = add_test("a", "SUCCESS()", 600);
    pass();
    engine().running = 2;  // as if two ends of runs had been lost
    engine().queued = 7;
    pass();
    ASSERT_TRUE(wait_for([a] { return run_count(a) == 1; }));
    pass();
    EXPECT_EQ(tst_running_count(), 0);
    EXPECT_EQ(tst_queued_count(), 0);
}

TEST_F(SchedulerTest, RunWithoutAResultIsAFailureAndWaitsAnInterval) {
    test_rec* t = add_test("silent", "SET(A,1)", 60);
    pass();
    pass();
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 1; }));
    EXPECT_EQ(t->bad_recent, 1);
    EXPECT_EQ(t->seq_fail_recent, 1);
    EXPECT_EQ(result_last_error(t).value_or("<none>"), "Test ended without a result");
    EXPECT_EQ(t->last_run, kStart);
    summary_stats st{};
    tst_summary_scan(t->id, &st, 0, nullptr, nullptr);
    EXPECT_EQ(st.failures, 1);

    // Not due again before its interval has passed since that result.
    for (int i = 0; i < 5; ++i) pass();
    EXPECT_EQ(run_count(t), 1);
    advance(60);
    pass();
    ASSERT_TRUE(wait_for([t] { return run_count(t) == 2; }));
}

TEST_F(SchedulerTest, DependencyCyclesAreIgnoredWithALogLine) {
    test_rec* a = add_test("a", "SUCCESS()", 600);
    test_rec* b = add_test("b", "SUCCESS()", 600);
    test_rec* self = add_test("self", "SUCCESS()", 600);
    a->depends = {b->id};
    b->depends = {a->id};
    self->depends = {self->id};
    {
        lib_plain_guard text(result_text_mutex());
        a->seq_fail_recent = b->seq_fail_recent = self->seq_fail_recent = 1;  // each last failed
    }
    pass();
    pass();
    for (test_rec* t : {a, b, self})
        EXPECT_TRUE(wait_for([t] { return run_count(t) == 1; })) << var_get(t->vars, "DESCRIPTION");
    EXPECT_NE(logged().find("closes a cycle"), std::string::npos) << logged();
}

namespace {
// Posts a new enable request while the engine applies the previous one, as
// a user clicking again at that moment would.
class reposting_screen : public memory_screen {
public:
    void set_enabled_state(bool on) override {
        memory_screen::set_enabled_state(on);
        if (repost.exchange(false)) tst_request_enable(true);
    }
    std::atomic<bool> repost{true};
};
}  // namespace

TEST_F(SchedulerTest, RequestPostedWhileTheEngineAppliesTheLastOneIsKept) {
    reposting_screen scr;
    tst_set_screen(&scr);
    test_rec* t = add_test("t", "SUCCESS()", 3600);
    scr.set_row_selected(t->row, true);
    tst_request_enable(false);
    pass();
    EXPECT_TRUE(tst_requests_pending());
    pass();
    EXPECT_TRUE(t->enabled());
    EXPECT_FALSE(tst_requests_pending());
    // A run the enabled test started talks to this screen; it must end first.
    EXPECT_TRUE(wait_for([t] { return status(t) != TST_RUNNING; }));
    tst_set_screen(&screen_);
}

TEST_F(SchedulerTest, ExitAbortsRunsStillGoingAfterItsGracePeriod) {
    cfg_set("TIMEOUT", "30");  // grace: 60 s of the engine's clock
    test_rec* t = add_test("endless", kHold);
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    tst_request_stop();
    advance(59);
    EXPECT_TRUE(pass());
    EXPECT_EQ(status(t), TST_RUNNING);
    advance(1);
    pass();
    ASSERT_TRUE(wait_for([t] { return status(t) != TST_RUNNING; }));
    EXPECT_EQ(t->good_recent + t->bad_recent, 0);  // an aborted run counts nothing
    EXPECT_FALSE(pass());
}

TEST_F(SchedulerTest, SecondStopRequestAbortsTheRunsAtOnce) {
    test_rec* t = add_test("endless", kHold);
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    tst_request_stop();
    pass();
    EXPECT_EQ(status(t), TST_RUNNING);
    tst_request_stop();
    pass();
    ASSERT_TRUE(wait_for([t] { return status(t) != TST_RUNNING; }));
    EXPECT_FALSE(pass());
    EXPECT_EQ(engine_stop_grace_seconds(), 60);  // twice the default TIMEOUT of 30
    cfg_set("TIMEOUT", "1");
    EXPECT_EQ(engine_stop_grace_seconds(), 10);
}

TEST_F(SchedulerTest, UnusableMaxTestsFallsBackToTheDefault) {
    for (const char* value : {"0", "-1", "abc", ""}) {
        cfg_set("MAXTESTS", value);
        EXPECT_EQ(engine_max_tests(), 10) << value;
    }
    cfg_set("MAXTESTS", "3");
    EXPECT_EQ(engine_max_tests(), 3);
    EXPECT_NE(logged().find("MAXTESTS \"abc\""), std::string::npos) << logged();
}

TEST_F(SchedulerTest, CloneTakesItsTimeFromTheEnginesClock) {
    test_rec* t = add_test("original", "SUCCESS()", 300);
    test_rec* copy = tst_clone(t);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->last_run, kStart);
}

// Each letter of a schedule is checked on its own: a rule that dropped one
// would still pass a minute-only schedule.
TEST_F(SchedulerTest, ScheduleLettersEachRestrictWhenATestIsDue) {
    struct schedule_case {
        const char* text;
        int minute, hour, wday, mday;
        time32 now;
        time32 last_run;
        bool due;
    };
    const time32 fri = utc(2024, 3, 1, 10, 30);   // Friday 1 March 2024, 10:30
    const time32 sun = utc(2024, 3, 3, 0, 0);     // Sunday 3 March, midnight
    const time32 end = utc(2024, 2, 29, 23, 59);  // last day of February 2024
    const schedule_case cases[] = {
        {"30m", 30, 0, 0, 0, fri, 0, true},
        {"30m", 30, 0, 0, 0, fri + 60, 0, false},            // minute 31
        {"30m", 30, 0, 0, 0, fri + 30, fri, false},           // already ran in this minute
        {"30m", 30, 0, 0, 0, fri + 3600, fri, true},          // the minute comes again next hour
        {"30m10h", 30, 10, 0, 0, fri, 0, true},
        {"30m11h", 30, 11, 0, 0, fri, 0, false},              // wrong hour
        {"30m10h5d", 30, 10, 5, 0, fri, 0, true},             // Friday is weekday 5
        {"30m10h4d", 30, 10, 4, 0, fri, 0, false},            // wrong weekday
        {"0m0h0d", 0, 0, 0, 0, sun, 0, true},                 // Sunday is weekday 0
        {"0m0h0d", 0, 0, 0, 0, sun + 86400, 0, false},        // Monday
        {"30m10h1D", 30, 10, 0, 1, fri, 0, true},
        {"30m10h2D", 30, 10, 0, 2, fri, 0, false},            // wrong day of the month
        {"59m23h29D", 59, 23, 0, 29, end, 0, true},           // 29 February exists in 2024
        {"59m23h29D", 59, 23, 0, 29, utc(2024, 3, 29, 23, 59), 0, true},
        {"59m23h29D", 59, 23, 0, 29, utc(2024, 3, 30, 23, 59), 0, false},
        {"10h", 0, 10, 0, 0, fri, 0, true},                   // every minute of hour 10
        {"10h", 0, 10, 0, 0, fri + 60, fri, true},            // ... each minute once
        {"10h", 0, 10, 0, 0, fri + 30 * 60, 0, false},        // 11:00
    };
    test_rec* t = add_test("scheduled", "SUCCESS()");
    t->interval = -1;
    for (const schedule_case& c : cases) {
        t->schedule_text = c.text;
        t->schedule = {};
        t->schedule.tm_min = c.minute;
        t->schedule.tm_hour = c.hour;
        t->schedule.tm_wday = c.wday;
        t->schedule.tm_mday = c.mday;
        t->last_run = c.last_run;
        EXPECT_EQ(engine_due(t, c.now, local(c.now)), c.due) << c.text << " at " << c.now;
    }
}

TEST_F(SchedulerTest, RowStateCanBeReadWhileTestsRecordResults) {
    cfg_set("MAXTESTS", "4");
    std::vector<test_rec*> tests;
    for (int i = 0; i < 4; ++i) tests.push_back(add_test("busy", "SUCCESS()", 60));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            for (test_rec* t : tests) {
                test_row_state v = tst_row_state(t);
                EXPECT_EQ(v.description, "busy");
            }
        }
    });
    pass();
    for (int round = 0; round < 5; ++round) {
        pass();
        wait_for([] { return tst_running_count() == 0; });
        advance(60);
    }
    done = true;
    reader.join();
    for (test_rec* t : tests) EXPECT_GE(run_count(t), 1);
}
