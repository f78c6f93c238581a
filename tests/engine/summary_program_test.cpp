// The program's own summary file: HOMEDIR, KEEPSTATS, REPORTPERIOD and
// REPORTLAST from the settings, the kept ids from the test list.
#include "engine/engine_core.h"
#include "engine/store_internal.h"
#include "summary/summary_fixture.h"
#include "summary/summary_internal.h"

#include <atomic>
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

}  // namespace
