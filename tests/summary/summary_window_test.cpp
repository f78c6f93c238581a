// The sliding window behind the program's scans: a period start that moves
// forward across records, moves back, a trim, appends after the start moved
// and files out of time order, each compared with a plain reading of the file.
#include "summary/summary_fixture.h"
#include "summary/summary_internal.h"

#include <random>
#include <set>

namespace {

constexpr int kTimes = 3;

// Every distinct time of the records and the second after it, rising.
std::vector<time32> starts_across(const std::vector<summary_record>& records) {
    std::set<time32> starts;
    for (const summary_record& r : records) {
        starts.insert(r.time);
        starts.insert(r.time + 1);
    }
    return {starts.begin(), starts.end()};
}

class SummaryWindowTest : public SummaryTest {
protected:
    // Scans id from start without a list, as the program publishes a test
    // (or with one, as a Statistics request does), and compares every figure
    // with the plain reading.
    void expect_plain(int32_t id, time32 start, int n = kTimes, bool with_list = false) {
        summary_stats s;
        std::vector<time32> times(static_cast<size_t>(n));
        std::vector<summary_node> list;
        std::vector<summary_node>* wanted = with_list ? &list : nullptr;
        int result = summary_scan(file_, id, start, &s, n, times.data(), wanted);
        SCOPED_TRACE("id " + std::to_string(id) + " from " + std::to_string(start));
        expect_same(scan_file_plainly(dat(), id, start, n), result, s, times, wanted);
    }
    bool window_exact(time32 start) const { return summary_window_exact(file_->window, start); }
};

TEST_F(SummaryWindowTest, StartMovingForwardAgreesWithAPlainReadingAtEveryRecord) {
    constexpr int32_t F = -1;
    struct window_case {
        const char* name;
        std::vector<int32_t> run_times;  // of id 1, one a second from time 100
    };
    const std::vector<window_case> cases = {
        {"least and greatest leave the window", {5, 1, 9, 3, F, 7, 2, 2, 8, 1, 6}},
        {"the longest run shrinks at the edge", {F, F, F, F, 0, F, F, 1, F, F, F, 2, F}},
        {"equal runs, the older one leaves", {F, F, 3, F, F, 3, F, 3, F, F, F}},
        {"a streak that began before the window", {2, F, F, F, F, F, F}},
        {"a streak ended inside the window", {F, F, F, F, 4, 5, 6}},
        {"failure times past the edge", {F, 1, F, 1, F, 1, F, 1, F, 1, F}},
        {"successes only", {0, 0, 7, 0, 3}},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another test reports at the same seconds, with a damaged record and
        // two results sharing one second.
        std::vector<summary_record> records;
        for (size_t i = 0; i < c.run_times.size(); ++i) {
            time32 t = 100 + static_cast<time32>(i);
            records.push_back({1, t, c.run_times[i]});
            records.push_back({2, t, i % 3 == 0 ? F : static_cast<int32_t>(i)});
            if (i == 4) records.push_back({1, t, -5});
            if (i == 6) records.push_back({1, t, c.run_times[i]});
        }
        write_bytes(encode(records));
        summary_set_folder(file_, dir_ + "/other");  // a fresh layer
        summary_set_folder(file_, dir_);
        for (time32 start : starts_across(records)) {
            expect_plain(1, start);
            expect_plain(2, start);
            ASSERT_TRUE(window_exact(start));
            expect_plain(1, start, 0, true);
            if (HasFailure()) return;
        }
    }
}

TEST_F(SummaryWindowTest, StartMovingBackGivesThatPeriodsFigures) {
    add_all({{1, 100, -1}, {1, 200, 4}, {1, 300, -1}, {1, 400, -1}, {1, 500, 9}, {1, 600, -1}});
    for (time32 start : {450, 150, 350, 100, 601, 0}) {
        expect_plain(1, start);
        ASSERT_FALSE(HasFailure());
    }
}

TEST_F(SummaryWindowTest, AppendsAfterTheStartMovedCountFromTheirTime) {
    add_all({{1, 100, 3}, {1, 110, -1}, {2, 120, 5}});
    expect_plain(1, 105);
    expect_plain(1, 200);  // every record has left
    add_all({{1, 210, -1}, {2, 210, 1}, {1, 220, -1}, {1, 230, 6}, {1, 190, 2}});  // the last one late
    for (time32 start : {205, 211, 221, 231, 240}) {
        expect_plain(1, start);
        expect_plain(2, start);
        ASSERT_FALSE(HasFailure());
    }
    add_all({{1, 250, -1}});
    expect_plain(1, 240);
    expect_plain(1, 240, 6);  // more failure times than were kept
    // Older than a period that holds nothing yet: it leaves at once.
    expect_plain(1, 300);
    add_all({{1, 280, 4}});
    expect_plain(1, 300);
    add_all({{1, 310, 4}, {1, 290, -1}});
    expect_plain(1, 300);
    expect_plain(1, 311);
}

TEST_F(SummaryWindowTest, TrimGivesAFreshWindowOfTheFileLeft) {
    add_all({{1, 100, -1}, {2, 150, 2}, {1, 200, 4}, {3, 250, -1}, {1, 300, -1}, {2, 350, -1}});
    expect_plain(1, 120);
    expect_plain(2, 120);
    ASSERT_EQ(summary_trim(file_, 180, [](int32_t id) { return id != 2; }), 1);
    for (time32 start : {120, 250, 301}) {
        for (int32_t id : {1, 2, 3}) expect_plain(id, start);
        ASSERT_FALSE(HasFailure());
    }
    add_all({{1, 400, 2}});
    expect_plain(1, 301);
}

// A clock set back writes a record older than the one before it: scans whose
// period still holds the disorder read the file, and the window answers again
// once the start has passed every record before the late one.
TEST_F(SummaryWindowTest, RecordsOutOfTimeOrderAreReadFromTheFileUntilPassed) {
    const std::vector<summary_record> records = {
        {1, 100, 2}, {1, 200, -1}, {2, 300, 1}, {1, 400, -1}, {1, 250, -1}, {1, 260, 5}, {2, 270, -1}, {1, 500, 1}};
    write_bytes(encode(records));
    for (time32 start : starts_across(records)) {
        expect_plain(1, start);
        expect_plain(2, start);
        EXPECT_EQ(window_exact(start), start <= 250 || start > 400) << start;
        expect_plain(1, start, 0, true);
        if (HasFailure()) return;
    }
    // A late record appended after the window was built.
    add_all({{1, 600, -1}, {1, 550, 3}, {1, 700, -1}});
    for (time32 start : {501, 560, 601, 701}) {
        expect_plain(1, start);
        EXPECT_EQ(window_exact(start), start <= 550 || start > 600) << start;
    }
}

// A clock stepped back one second: only the start at the later of the two
// seconds reads the file; a week of results with the period start following
// the clock reads it never again.
TEST_F(SummaryWindowTest, AOneSecondStepBackCostsOneStartNotAWeek) {
    constexpr time32 kWeek = 7 * 86400;
    add_all({{1, 1000, 1}, {2, 999, -1}});
    for (time32 now = 1001; now <= 1001 + kWeek + 3600; now += 300) {
        add_all({{1, now, now % 7 == 0 ? -1 : 2}, {2, now, 1}});
        const time32 start = now - kWeek;
        const uint64_t before = file_->full_reads;
        expect_plain(1, start);
        expect_plain(2, start);
        EXPECT_EQ(file_->full_reads, before) << now;
        if (HasFailure()) return;
    }
    // The start at the later second falls in the step: exact only by a
    // reading of the file.
    summary_set_folder(file_, dir_ + "/other");
    summary_set_folder(file_, dir_);
    const uint64_t before = file_->full_reads;
    expect_plain(2, 1000);
    EXPECT_EQ(file_->full_reads, before + 1);
}

// Records out of time order inside the period leave the figures as the plain
// reading gives them (file order), and starts outside every step back need
// no reading of the file; many steps back keep at most kMaxSpans spans.
TEST_F(SummaryWindowTest, ManyStepsBackKeepFewSpansAndExactFigures) {
    std::vector<summary_record> records;
    for (time32 t = 0; t < 2000; ++t) {
        const time32 time = t % 10 == 9 ? t - 5 : t;  // every tenth record 5 s late
        records.push_back({1 + t % 3, time, t % 4 == 0 ? -1 : t % 17});
    }
    write_bytes(encode(records));
    for (time32 start = 0; start < 2010; start += 3) {
        for (int32_t id : {1, 2, 3}) expect_plain(id, start);
        EXPECT_LE(file_->window.disorder.size(), summary_window::kMaxSpans);
        if (start >= 1600) {
            EXPECT_EQ(window_exact(start), (start - 5) % 10 >= 4 || start > 1998) << start;
        }
        if (HasFailure()) return;
    }
}

// A record dated far ahead keeps the figures exact; the starts before it
// are answered from the file.
TEST_F(SummaryWindowTest, AFutureDatedRecordStaysInThePeriod) {
    add_all({{1, 100, 1}, {2, 2000000000, -1}, {1, 101, 2}, {1, 102, -1}, {2, 103, 4}});
    for (time32 start : {100, 101, 102, 103, 104, 2000000000, 2000000001}) {
        expect_plain(1, start, kTimes, true);
        expect_plain(2, start, kTimes, true);
        if (HasFailure()) return;
    }
}

// The batch scan gives each id what its own scan with a list gives, from the
// window and, with a start inside a step back, from the whole file.
TEST_F(SummaryWindowTest, BatchScanEqualsEachIdsOwnScan) {
    const std::vector<summary_record> records = {{1, 100, 2}, {2, 101, -1}, {3, 102, 4}, {1, 103, -1},
                                                 {2, 99, 5},  {1, 104, -1}, {3, 105, -5}, {2, 106, 1}};
    write_bytes(encode(records));
    const std::vector<int32_t> ids = {3, 1, 9, 2, 1};
    for (time32 start : starts_across(records)) {
        std::vector<summary_scan_result> batch;
        ASSERT_EQ(summary_scan_lists(file_, ids, start, &batch), 1);
        ASSERT_EQ(batch.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("id " + std::to_string(ids[i]) + " from " + std::to_string(start));
            EXPECT_EQ(batch[i].id, ids[i]);
            expect_same(scan_file_plainly(dat(), ids[i], start, 0), 1, batch[i].stats, {}, &batch[i].list);
        }
        if (HasFailure()) return;
    }
}

// Random results of a few tests, mostly in time order, with a period start
// that mostly moves forward: every scan must equal a plain reading.
TEST_F(SummaryWindowTest, RandomResultsWithAMovingStartAgreeWithAPlainReading) {
    std::mt19937 rng(77031);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Test 1 fails four times in five, so that its failure runs are long.
    auto result = [&](int32_t id) {
        return pick(0, 4) < (id == 1 ? 4 : 1) ? -1 : pick(0, 99) == 0 ? -pick(2, 9) : pick(0, 4);
    };
    std::vector<summary_record> initial;
    time32 clock = 10000;
    for (int i = 0; i < 2000; ++i) {
        clock += pick(0, 3);
        int32_t id = pick(1, 5);
        initial.push_back({id, clock, result(id)});
    }
    write_bytes(encode(initial));
    time32 period = 60;
    time32 start = clock - period;
    for (int round = 0; round < 1500; ++round) {
        int op = pick(0, 99);
        if (op < 40) {
            clock += pick(0, 1);
            time32 when = pick(0, 199) == 0 ? clock - pick(1, 300) : clock;  // a clock set back
            int32_t id = pick(1, 5);
            ASSERT_EQ(summary_add(file_, id, when, result(id)), 1);
        } else if (op == 40) {
            period = pick(0, 2) == 0 ? 400 : pick(5, 100);  // the period was changed
            start = clock - period;
        } else if (op == 41) {
            ASSERT_EQ(summary_trim(file_, start - pick(0, 200), [](int32_t id) { return id != 5; }), 1);
        } else {
            start = std::max(start, clock - period);  // the clock moved on
        }
        int n = pick(0, 9) == 0 ? pick(0, 8) : kTimes;
        SCOPED_TRACE("round " + std::to_string(round));
        expect_plain(pick(0, 1) == 0 ? 1 : pick(2, 6), start, n);
        if (HasFailure()) return;
    }
}

// The window holds per test what the distinct values need, not its records:
// a hundred times the records of the same shape take no more memory.
TEST_F(SummaryWindowTest, WindowMemoryDoesNotGrowWithTheRecords) {
    auto bytes_for = [&](int per_test) {
        std::vector<summary_record> records;
        for (int i = 0; i < per_test; ++i)
            for (int32_t id = 1; id <= 3; ++id)
                records.push_back({id, 1000 + i, (i + id) % 7 == 0 ? -1 : (i * 5 + id) % 10});
        write_bytes(encode(records));
        summary_stats s;
        time32 times[kTimes];
        EXPECT_EQ(summary_scan(file_, 1, 1000 + per_test / 2, &s, kTimes, times, nullptr), 1);
        EXPECT_EQ(s.successes + s.failures, per_test - per_test / 2);
        return summary_window_bytes(file_->window);
    };
    const size_t small = bytes_for(1000);
    const size_t large = bytes_for(100000);
    EXPECT_LE(large, small + 256) << small;
    EXPECT_LT(large, 3u * 1000);
}

}  // namespace
