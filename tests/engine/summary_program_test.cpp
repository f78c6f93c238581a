// The program's own summary file: HOMEDIR, KEEPSTATS, REPORTPERIOD and
// REPORTLAST from the settings, the kept ids from the test list.
#include "engine/engine_core.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"
#include "summary/summary_fixture.h"
#include "summary/summary_internal.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

class SummaryProgramTest : public SummaryTest {
protected:
    void TearDown() override {
        store_reset_for_tests();
        for (const char* key : {"HOMEDIR", "KEEPSTATS", "REPORTPERIOD", "REPORTLAST"}) cfg_set(key, nullptr);
        SummaryTest::TearDown();
    }
};

TEST_F(SummaryProgramTest, FollowsTheSettingsAndTheTestList) {
    cfg_set("HOMEDIR", dir_.c_str());
    cfg_set("KEEPSTATS", "65");
    store_reset_for_tests();
    test_rec* a = tst_new(1);
    test_rec* b = tst_new(1);
    ASSERT_TRUE(a && b);
    const time32 now = tst_now();
    const time32 day = 86400;
    write_bytes(encode({{a->id, now - 66 * day, 1}, {a->id, now - 64 * day, -1}, {b->id, now - 3 * day, 2},
                        {0, now - day, 0}, {b->id + 5, now - day, 0}, {a->id, now - 2 * day, 4}}));

    ASSERT_EQ(tst_summary_trim(), 1);
    EXPECT_EQ(read_bytes(), encode({{a->id, now - 64 * day, -1}, {b->id, now - 3 * day, 2}, {a->id, now - 2 * day, 4}}));

    ASSERT_EQ(tst_summary_add(b->id, now, -1), 1);
    summary_stats s;
    time32 t[2];
    cfg_set("REPORTPERIOD", "7");
    ASSERT_EQ(tst_summary_scan(a->id, &s, 2, t, nullptr), 1);
    EXPECT_EQ(s.successes, 1);
    EXPECT_EQ(s.failures, 0);
    cfg_set("REPORTPERIOD", "0");
    cfg_set("REPORTLAST", std::to_string(now - 70 * day).c_str());
    ASSERT_EQ(tst_summary_scan(a->id, &s, 2, t, nullptr), 1);
    EXPECT_EQ(s.failures, 1);
    EXPECT_EQ(t[0], now - 64 * day);
    ASSERT_EQ(tst_summary_scan(b->id, &s, 2, t, nullptr), 1);
    EXPECT_EQ(s.successes, 1);
    EXPECT_EQ(s.streak_start, now);
}

// Scans from many threads while the clock moves on: each scan's period must
// start no earlier than the one before it reached the file, or the window
// would be read again from the whole file at every step.
TEST_F(SummaryProgramTest, ScansFromManyThreadsKeepOneWindowWhileTheClockMoves) {
    cfg_set("HOMEDIR", dir_.c_str());
    cfg_set("REPORTPERIOD", "1");
    store_reset_for_tests();
    static std::atomic<time32> clock_now{1'800'000'000};
    tst_set_clock([] { return clock_now.fetch_add(1); });
    ASSERT_EQ(tst_summary_add(1, clock_now.load(), 1), 1);
    summary_stats s;
    ASSERT_EQ(tst_summary_scan(1, &s, 0, nullptr, nullptr), 1);
    const uint64_t before = tst_summary_file()->window_builds;

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            summary_stats mine;
            for (int k = 0; k < 2000; ++k) tst_summary_scan(1, &mine, 0, nullptr, nullptr);
        });
    for (std::thread& t : threads) t.join();
    tst_set_clock(nullptr);
    EXPECT_EQ(tst_summary_file()->window_builds, before);
}

// A scan that cannot have the summary lock in time reads nothing and gives
// every figure as 0, however soon the lock is let go after its wait; a
// result's record stays queued and reaches the file with the next holder.
TEST_F(SummaryProgramTest, ScansThatCannotHaveTheLockInTimeReadNothing) {
    cfg_set("HOMEDIR", dir_.c_str());
    cfg_set("REPORTPERIOD", "7");
    store_reset_for_tests();
    const time32 now = tst_now();
    ASSERT_EQ(tst_summary_add(1, now - 10, 5), 1);
    tst_summary_set_lock_wait(50);
    ASSERT_TRUE(MUTEX_LOCK(mutex_summary, 0));

    int scanned = -1, added = -1, listed = -1;
    summary_stats scan_stats{}, add_stats{};
    time32 fails[1] = {99};
    std::vector<summary_node> list = {summary_node{now, 1, true}};
    std::vector<summary_scan_result> lists;
    std::promise<void> done;
    std::thread scanner([&] {
        scanned = tst_summary_scan(1, &scan_stats, 1, fails, &list);
        added = tst_summary_add_scan(1, now, 7, &add_stats, 0, nullptr);
        listed = tst_summary_scan_lists({1}, &lists);
        done.set_value();
    });
    // Held far past every wait, and let go whether or not the scans ended.
    const bool ended_while_held = done.get_future().wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    mutex_unlock(mutex_summary);
    scanner.join();
    tst_summary_set_lock_wait(0);

    EXPECT_TRUE(ended_while_held) << "a scan went on waiting for the lock after its time-out";
    EXPECT_EQ(scanned, 1);
    EXPECT_EQ(scan_stats.successes, 0);
    EXPECT_EQ(fails[0], 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(added, 1);
    EXPECT_EQ(add_stats.successes, 0);
    EXPECT_EQ(listed, 1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].id, 1);
    EXPECT_EQ(lists[0].stats.successes, 0);
    EXPECT_TRUE(lists[0].list.empty());

    summary_stats after{};
    ASSERT_EQ(tst_summary_scan(1, &after, 0, nullptr, nullptr), 1);
    EXPECT_EQ(after.successes, 2) << "the record handed in while the lock was busy was lost";
}

}  // namespace
