// The program's own summary file: HOMEDIR, KEEPSTATS, REPORTPERIOD and
// REPORTLAST from the settings, the kept ids from the test list.
#include "engine/engine_core.h"
#include "engine/store_internal.h"
#include "summary/summary_fixture.h"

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

}  // namespace
