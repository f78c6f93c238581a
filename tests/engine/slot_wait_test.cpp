// Due tests that wait long for a run slot: the longest wait, and one log line
// and one message when an episode begins and ends.
#include "engine_fixture.h"
#include "ping/ping.h"

namespace {

std::mutex lines_mu;
std::vector<std::string> lines;
void keep_line(int, const char* text) {
    std::lock_guard<std::mutex> lock(lines_mu);
    lines.push_back(text);
}
// Log lines that contain part.
int logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(lines_mu);
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

class SlotWaitTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(lines_mu);
            lines.clear();
        }
        lib_set_message_hook(keep_line);
    }
    void TearDown() override {
        lib_set_message_hook(nullptr);
        EngineTest::TearDown();
    }
    std::string message() { return screen_.status_text(PANEL_MESSAGE); }
};

}  // namespace

// One slot, held by a run that waits at its gate; the test behind it waits.
TEST_F(SlotWaitTest, LongWaitForASlotIsReportedOncePerEpisode) {
    cfg_set("MAXTESTS", "1");
    test_rec* waiting = add_test("waiting", "SUCCESS()", 600);
    test_rec* holder = add_test("holder", "GATE()\nSUCCESS()", 600);  // first in the list: it takes the slot
    pass();
    pass();
    ASSERT_EQ(status(holder), TST_RUNNING);
    ASSERT_EQ(status(waiting), TST_QUEUED);
    EXPECT_EQ(tst_queue_wait_seconds(), 0);

    const int limit = ENGINE_SLOT_WAIT_WARN_SECONDS;
    const struct {
        int advance;
        int wait;
        int warnings;  // log lines so far
        bool shown;    // the message panel, one pass after the episode began
    } steps[] = {
        {limit, limit, 0, false},  // at the limit: not over it yet
        {1, limit + 1, 1, true},
        {30, limit + 31, 1, true},  // still the same episode: no second line
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.wait);
        advance(s.advance);
        pass();
        EXPECT_EQ(tst_queue_wait_seconds(), s.wait);
        EXPECT_EQ(logged("raise MAXTESTS"), s.warnings);
        pass();
        EXPECT_EQ(message().find("raise MAXTESTS") != std::string::npos, s.shown) << message();
    }
    EXPECT_EQ(status(waiting), TST_QUEUED);

    // The slot frees: the waiting test runs, the episode ends with one line.
    ASSERT_TRUE(finish(holder));
    close_gate(holder);
    ASSERT_TRUE(wait_for([&] {
        pass();
        return run_count(waiting) == 1;
    }));
    pass();
    EXPECT_EQ(tst_queue_wait_seconds(), 0);
    EXPECT_EQ(logged("no longer wait"), 1);
    EXPECT_EQ(message(), "");

    // A later episode is reported again.
    advance(600);
    pass();
    ASSERT_EQ(status(holder), TST_RUNNING);
    ASSERT_EQ(status(waiting), TST_QUEUED);
    advance(limit + 1);
    pass();
    EXPECT_EQ(logged("raise MAXTESTS"), 2);
}

// A queued test that waits for something else than a slot (its gateway
// does not answer) while slots are free does not count as waiting for one:
// more slots would not help it.
TEST_F(SlotWaitTest, TestBlockedWhileSlotsAreFreeDoesNotCount) {
    cfg_set("MAXTESTS", "2");
    cfg_set("GWDEPENDHOST", "127.0.0.1");
    test_rec* gated = add_test("gated", "SUCCESS()", 600);
    {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        ASSERT_TRUE(guard);
        gated->gateway = 1;
    }
    ping_stop();  // the gateway's ping fails
    pass();
    pass();
    for (int i = 0; i < 3; ++i) {
        advance(ENGINE_SLOT_WAIT_WARN_SECONDS);
        pass();
    }
    ping_start();
    EXPECT_EQ(status(gated), TST_QUEUED);
    EXPECT_EQ(tst_queue_wait_seconds(), 0);
    EXPECT_EQ(logged("raise MAXTESTS"), 0);
}
