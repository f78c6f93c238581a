// The summary file: record layout, append, scan figures, trim, damaged files
// and the layer's answers against a plain sequential reading of the file.
#include "summary/summary_fixture.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST_F(SummaryTest, AppendWritesTwelveLittleEndianBytesPerRecord) {
    add_all({{0x01020304, 0x11223344, -1}, {7, 1700000000, 3}});
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end. Id, time and run time take four bytes each, lowest byte first: 1700000000 is 0x6553F100
    // and is stored as 00 F1 53 65, and the run time -1 as four FF bytes.
    const std::string want("\x04\x03\x02\x01\x44\x33\x22\x11\xff\xff\xff\xff"
                           "\x07\x00\x00\x00\x00\xf1\x53\x65\x03\x00\x00\x00", 24);
    EXPECT_EQ(read_bytes(), want);
}

TEST_F(SummaryTest, ScanGivesFiguresOfTheTestsRecordsInThePeriod) {
    // Only three records count: id 9 belongs to another test, and time 500 lies before the start,
    // where its run time of 40 would have raised the maximum. The start itself is included, so the
    // record at 1000 stays. That leaves an average of (3 + 5) / 2 = 4 and an uptime of 200 / 3 =
    // 66.
    add_all({{5, 1000, 3}, {9, 1001, -1}, {5, 1010, -1}, {5, 1020, 5}, {5, 500, 40}});
    summary_stats s;
    time32 times[2];
    std::vector<summary_node> list;
    ASSERT_EQ(summary_scan(file_, 5, 1000, &s, 2, times, &list), 1);
    EXPECT_EQ(s.successes, 2);
    EXPECT_EQ(s.failures, 1);
    EXPECT_EQ(s.delay_min, 3);
    EXPECT_EQ(s.delay_max, 5);
    EXPECT_EQ(s.delay_avg, 4);
    EXPECT_EQ(s.uptime, 66);
    EXPECT_EQ(s.seq_failures, 1);
    EXPECT_EQ(times[0], 1010);
    // There was one failure for two places; the rest of the array is filled with zeros.
    EXPECT_EQ(times[1], 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].time, 1020);
    EXPECT_TRUE(list[0].success);
    EXPECT_EQ(list[1].time, 1010);
    EXPECT_FALSE(list[1].success);
    EXPECT_EQ(list[1].run_time, 0);
    EXPECT_EQ(list[2].run_time, 3);
}

TEST_F(SummaryTest, ScanFiguresForCornerCases) {
    struct scan_case {
        const char* name;
        std::vector<summary_record> records;
        // Filled by position: successes, failures, longest streak, smallest, largest and average
        // delay, uptime, then start and end of the latest streak. An end of 0 means that the
        // streak is still going.
        summary_stats want;
    };
    // 29 successes in 100 results must give exactly 29. Worked out in floating point, 0.29 * 100
    // falls just below 29 and would be cut to 28.
    std::vector<summary_record> uptime29;
    for (int i = 0; i < 29; ++i) uptime29.push_back({1, 900 + i, 1});
    for (int i = 0; i < 71; ++i) uptime29.push_back({1, 1000 + i, -1});
    const std::vector<scan_case> cases = {
        {"no results", {{2, 100, 4}}, {}},
        {"failures only", {{1, 100, -1}, {1, 110, -1}}, {0, 2, 2, 0, 0, 0, 0, 100, 0}},
        {"streak still going", {{1, 100, 1}, {1, 110, -1}, {1, 120, -1}}, {1, 2, 2, 1, 1, 1, 33, 110, 0}},
        // 10:00, 10:05, 10:10 failing, 10:15 passing: down for 900 seconds.
        {"streak ended by a success", {{1, 36000, -1}, {1, 36300, -1}, {1, 36600, -1}, {1, 36900, 2}},
         {1, 3, 3, 2, 2, 2, 25, 36000, 36900}},
        {"latest streak wins, longest run kept",
         {{1, 100, -1}, {1, 110, -1}, {1, 120, -1}, {1, 130, 0}, {1, 140, -1}, {1, 150, 6}},
         {2, 4, 3, 0, 6, 3, 33, 140, 150}},
        {"29 of 100 rounds down", uptime29, {29, 71, 71, 1, 1, 1, 29, 1000, 0}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same open layer meets a different file in each case, so a figure kept from the case
        // before would show up here.
        write_bytes(encode(c.records));
        summary_stats s;
        ASSERT_EQ(summary_scan(file_, 1, 0, &s, 0, nullptr, nullptr), 1);
        EXPECT_EQ(s.successes, c.want.successes);
        EXPECT_EQ(s.failures, c.want.failures);
        EXPECT_EQ(s.seq_failures, c.want.seq_failures);
        EXPECT_EQ(s.delay_min, c.want.delay_min);
        EXPECT_EQ(s.delay_max, c.want.delay_max);
        EXPECT_EQ(s.delay_avg, c.want.delay_avg);
        EXPECT_EQ(s.uptime, c.want.uptime);
        EXPECT_EQ(s.streak_start, c.want.streak_start);
        EXPECT_EQ(s.streak_end, c.want.streak_end);
    }
}

TEST_F(SummaryTest, ScanKeepsTheNewestFailureTimesNewestFirst) {
    // Failures fall at 100, 200 up to 700, each followed by a success 50 seconds later, which must
    // not take a place among the times. Five places keep 700 down to 300, and a start of 550
    // leaves only 700 and 600.
    for (int i = 1; i <= 7; ++i) add_all({{3, 100 * i, -1}, {3, 100 * i + 50, 1}});
    summary_stats s;
    time32 times[5];
    ASSERT_EQ(summary_scan(file_, 3, 0, &s, 5, times, nullptr), 1);
    EXPECT_EQ(std::vector<time32>(times, times + 5), (std::vector<time32>{700, 600, 500, 400, 300}));
    ASSERT_EQ(summary_scan(file_, 3, 550, &s, 5, times, nullptr), 1);
    EXPECT_EQ(std::vector<time32>(times, times + 5), (std::vector<time32>{700, 600, 0, 0, 0}));
}

TEST_F(SummaryTest, ScanOfAMissingFileGivesZeroAndTheNextAppendCreatesIt) {
    summary_stats s;
    // The odd starting values show that a scan without a file still clears the figures and the
    // times it was given.
    s.failures = 99;
    time32 t = 5;
    EXPECT_EQ(summary_scan(file_, 1, 0, &s, 1, &t, nullptr), 0);
    EXPECT_EQ(s.failures, 0);
    EXPECT_EQ(t, 0);
    add_all({{1, 10, -1}});
    EXPECT_EQ(summary_scan(file_, 1, 0, &s, 1, &t, nullptr), 1);
    EXPECT_EQ(s.failures, 1);
}

TEST_F(SummaryTest, AppendFailsWhenTheFileCannotBeOpened) {
    // The folder does not exist, and an append does not create it: it reports 0 and the record is
    // not written.
    summary_set_folder(file_, dir_ + "/missing-folder");
    EXPECT_EQ(summary_add(file_, 1, 10, 0), 0);
}

TEST_F(SummaryTest, RecordsGoToTheFolderMadeAgainAndNeverThroughALink) {
    add_all({{1, 10, -1}});
    // Removes the file the layer has just written to, folder and all. Writing on through a handle
    // to the deleted file would succeed but leave nothing on disk, so the new file must hold the
    // second record alone.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    add_all({{1, 20, 2}});
    EXPECT_EQ(read_bytes(), encode({{1, 20, 2}}));

    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "x";
    fs::remove(dat());
    fs::create_symlink(victim, dat());
    // An append through the link would have made the target grow from 1 byte to 13. It must fail
    // instead, and the size check below confirms that the target was not touched.
    EXPECT_EQ(summary_add(file_, 1, 30, 0), 0);
    EXPECT_EQ(fs::file_size(victim), 1u);
}

TEST_F(SummaryTest, TrimDropsOldRecordsAndRecordsOfDeletedIdsInPlaceOfTheFile) {
    // With a cutoff of 5000 the records at 100 and 4999 go, while the one at exactly 5000 stays.
    // The record of id 3 goes because that id no longer exists, and the one of id 0 goes too. The
    // three left keep their order.
    const std::vector<summary_record> records = {
        {1, 100, -1}, {2, 5000, 3}, {0, 6000, 1}, {1, 6000, 2}, {3, 7000, -1}, {1, 4999, 8}, {2, 9000, -1}};
    add_all(records);
    summary_stats before;
    summary_scan(file_, 1, 0, &before, 0, nullptr, nullptr);  // window built before the trim
    std::vector<int32_t> asked;
    // Records every question, so that the test can tell whether an id was asked about more than
    // once.
    auto exists = [&](int32_t id) { asked.push_back(id); return id == 1 || id == 2; };
    ASSERT_EQ(summary_trim(file_, 5000, exists), 1);

    EXPECT_EQ(read_bytes(), encode({{2, 5000, 3}, {1, 6000, 2}, {2, 9000, -1}}));
    EXPECT_FALSE(fs::exists(dir_ + "/tvtsum.new"));
    // A set drops repeats, so equal sizes mean that each id was looked up at most once, however
    // many records it has.
    EXPECT_EQ(std::set<int32_t>(asked.begin(), asked.end()).size(), asked.size());

    summary_stats s;
    time32 t;
    // The failure at 100 was in the window built before the trim. A count of zero failures shows
    // that the window was brought in line with the new file.
    ASSERT_EQ(summary_scan(file_, 1, 0, &s, 1, &t, nullptr), 1);
    EXPECT_EQ(s.successes, 1);
    EXPECT_EQ(s.failures, 0);
    ASSERT_EQ(summary_scan(file_, 3, 0, &s, 1, &t, nullptr), 1);
    EXPECT_EQ(s.failures, 0);
}

TEST_F(SummaryTest, FailedTrimLeavesTheFileUnchanged) {
    auto all = [](int32_t) { return true; };
    EXPECT_EQ(summary_trim(file_, 0, all), 0);  // no file yet
    add_all({{1, 100, -1}, {1, 200, 4}});
    const std::string before = read_bytes();
    fs::create_directory(dir_ + "/tvtsum.new");  // the new file cannot be written
    // A trim at 150 would drop the failure at 100. It has to fail as a whole: the bytes stay the
    // same, and the scan below still counts that failure.
    EXPECT_EQ(summary_trim(file_, 150, all), 0);
    EXPECT_EQ(read_bytes(), before);
    summary_stats s;
    ASSERT_EQ(summary_scan(file_, 1, 0, &s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.failures, 1);
}

TEST_F(SummaryTest, DamagedFilesAreScannedWithoutCrashing) {
    // Three records of 12 bytes each. Cut to 30 bytes, two whole ones and half of the third
    // remain, which gives one success and one failure; cut to 5 bytes, no whole record is left. In
    // the damaged run time case -7 and INT32_MIN lie below -1, so those records change neither
    // count.
    const std::string good = encode({{4, 100, 2}, {4, 110, -1}, {4, 120, 6}});
    struct damage_case {
        const char* name;
        std::string bytes;
        int successes, failures;
    };
    const std::vector<damage_case> cases = {
        {"cut mid-record", good.substr(0, 30), 1, 1},
        {"garbage appended", good + "\x04\0\0\0garbage!!!\xff\x01\x02", 2, 1},
        {"damaged run time", good + encode({{4, 130, -7}, {4, 140, INT32_MIN}}), 2, 1},
        {"a few bytes only", good.substr(0, 5), 0, 0},
        {"empty", "", 0, 0},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(c.bytes);
        summary_stats s;
        time32 t[3];
        std::vector<summary_node> list;
        // A file that exists but holds no whole record still returns 1 with zero counts, unlike a
        // missing file, which returns 0.
        ASSERT_EQ(summary_scan(file_, 4, 0, &s, 3, t, &list), 1);
        EXPECT_EQ(s.successes, c.successes);
        EXPECT_EQ(s.failures, c.failures);
    }
}

TEST_F(SummaryTest, AppendAfterAShortLastRecordKeepsRecordsAligned) {
    // Leaves 15 bytes: one whole record and three bytes of another. If the next record were simply
    // added at 15, every reader stepping by 12 would take it apart wrongly, so the append has to
    // drop the three bytes first and end with a file of 24.
    write_bytes(encode({{4, 100, 2}}) + std::string("\x04\x00\x00", 3));
    add_all({{4, 200, -1}});
    EXPECT_EQ(read_bytes(), encode({{4, 100, 2}, {4, 200, -1}}));
    summary_stats s;
    ASSERT_EQ(summary_scan(file_, 4, 0, &s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.successes, 1);
    EXPECT_EQ(s.failures, 1);
}

TEST_F(SummaryTest, ScanSeesAFileChangedBehindItsBack) {
    add_all({{1, 100, 1}, {1, 200, 1}});
    summary_stats s;
    ASSERT_EQ(summary_scan(file_, 1, 0, &s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.successes, 2);

    // The file shrinks from 24 bytes to 12, so what was learned from the first scan no longer
    // applies, and neither old success may be counted.
    write_bytes(encode({{1, 300, -1}}));  // replaced by a shorter file
    ASSERT_EQ(summary_scan(file_, 1, 0, &s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.successes, 0);
    EXPECT_EQ(s.failures, 1);

    {   // grown by another writer
        // Adds one record past the point the last scan reached. The earlier failure must not be
        // lost when the new success is taken in.
        std::ofstream(dat(), std::ios::binary | std::ios::app) << encode({{1, 400, 9}});
    }
    ASSERT_EQ(summary_scan(file_, 1, 0, &s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.successes, 1);
    EXPECT_EQ(s.delay_max, 9);

    fs::remove(dat());
    EXPECT_EQ(summary_scan(file_, 1, 0, &s, 0, nullptr, nullptr), 0);
}

// The file stays open between results; a file renamed into its place or
// removed behind its back must be the one written and read next, never the
// old one.
TEST_F(SummaryTest, AppendsFollowAFileReplacedOrRemovedBehindItsBack) {
    add_all({{1, 100, 1}});
    const std::string other = dir_ + "/other.dat";
    std::ofstream(other, std::ios::binary) << encode({{2, 150, 1}});
    // After the rename the path names another file, while a handle opened earlier still refers to
    // the old one, which has no name any more. The record at 200 must land behind the one of id 2.
    fs::rename(other, dat());
    add_all({{1, 200, -1}});
    EXPECT_EQ(read_bytes(), encode({{2, 150, 1}, {1, 200, -1}}));

    fs::remove(dat());
    // With the file gone the append starts a new one, so the records written before do not come
    // back.
    add_all({{3, 300, 4}});
    EXPECT_EQ(read_bytes(), encode({{3, 300, 4}}));
    summary_stats s;
    ASSERT_EQ(summary_scan(file_, 3, 0, &s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.successes, 1);
    EXPECT_EQ(s.delay_max, 4);
}

// Random appends, trims and scans (times partly out of order, damaged run
// times, the id 0) must answer exactly as a plain reading of the file, with
// the window and without it (a single run's scans), switched back and forth,
// with and without the list of records.
TEST_F(SummaryTest, IndexedAndUnindexedScansEqualAPlainReadingOfTheFile) {
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced
    // from its number.
    std::mt19937 rng(20240607);
    // Both ends are included: pick(0, 9) has ten outcomes.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<summary_record> initial;
    time32 clock = 100000;
    for (int i = 0; i < 3000; ++i) {
        clock += pick(0, 30);
        int shape = pick(0, 99);
        // Of 100 shapes, 35 give a failure, 3 a damaged run time from -2 to -9, and 62 a success.
        int32_t run_time = shape < 35 ? -1 : shape < 38 ? -pick(2, 9) : pick(0, 60);
        // About one record in fifty is dated back by up to 5000 seconds. The clock itself keeps
        // its value, so the following records return to the normal order.
        time32 when = pick(0, 49) == 0 ? clock - pick(0, 5000) : clock;  // a clock set back
        initial.push_back({pick(0, 12), when, run_time});
    }
    write_bytes(encode(initial));

    for (int round = 0; round < 300; ++round) {
        int op = pick(0, 9);
        if (op < 6) {
            clock += pick(0, 30);
            ASSERT_EQ(summary_add(file_, pick(0, 12), clock, pick(0, 2) ? pick(0, 40) : -1), 1);
        } else if (op == 6 && round % 10 == 0) {
            int gone = pick(0, 12);
            time32 cutoff = clock - pick(20000, 60000);
            // Besides the old records this drops one id picked at random and, in each trim, id 0.
            ASSERT_EQ(summary_trim(file_, cutoff, [&](int32_t id) { return id != gone && id != 0; }), 1);
        }
        // Round 0 turns the window off, 25 turns it on, 50 off again. Each change happens on a
        // file that has grown in between, so the window has to be built from what is there at that
        // moment.
        if (round % 25 == 0) summary_set_indexed(file_, round % 50 != 0);
        // Records carry ids 0 to 12, so 13 asks for a test without any result.
        int32_t id = pick(0, 13);
        time32 start = pick(0, 3) == 0 ? 0 : clock - pick(0, 50000);
        int n = pick(0, 6);
        summary_stats s;
        std::vector<time32> times(n);
        std::vector<summary_node> list;
        std::vector<summary_node>* wanted = pick(0, 3) == 0 ? &list : nullptr;
        int result = summary_scan(file_, id, start, &s, n, times.data(), wanted);
        SCOPED_TRACE("round " + std::to_string(round) + " id " + std::to_string(id));
        // The plain reading is taken after the scan with no write in between, so both describe the
        // same bytes.
        expect_same(scan_file_plainly(dat(), id, start, n), result, s, times, wanted);
        // A failed ASSERT inside expect_same returns only from that function. This check ends the
        // test at the first wrong round, before later rounds repeat the same mismatch.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

// A result's record and its scan in one step answer as a plain reading of
// the file with that record in it, with the window and without it, also
// when the file was replaced or removed behind the layer's back just before.
TEST_F(SummaryTest, AddWithItsScanAnswersAsAPlainReadingThatIncludesTheRecord) {
    std::mt19937 rng(20261217);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    time32 clock = 100000;
    // Each call moves the clock on, so records made one after another never go back in time.
    auto record = [&] {
        clock += pick(0, 30);
        return summary_record{pick(0, 12), clock, pick(0, 2) ? pick(0, 40) : -1};
    };
    std::vector<summary_record> initial;
    for (int i = 0; i < 500; ++i) initial.push_back(record());
    write_bytes(encode(initial));
    for (int round = 0; round < 200; ++round) {
        // Rounds 20, 60, 100 and so on put a file of two records in place of the old one, and
        // rounds 30, 70, 110 and so on remove it. Both come right before the add, which has to
        // notice the change in the same step.
        if (round % 40 == 20) write_bytes(encode({record(), record()}));
        if (round % 40 == 30) fs::remove(dat());
        if (round % 25 == 0) summary_set_indexed(file_, round % 50 != 0);
        const summary_record added = record();
        // The clock already stands at the added record's time, so the start is never later than
        // that and the scan must include the record.
        const time32 start = pick(0, 3) == 0 ? 0 : clock - pick(0, 8000);
        const int n = pick(0, 6);
        summary_stats s;
        std::vector<time32> times(n);
        int result = summary_add_scan(file_, added.id, added.time, added.run_time, start, &s, n, times.data());
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string bytes = read_bytes();
        // Has to stop the test on a short file, since the subtraction in the next line is unsigned
        // and would wrap around.
        ASSERT_GE(bytes.size(), SUMMARY_RECORD_SIZE);
        EXPECT_EQ(bytes.substr(bytes.size() - SUMMARY_RECORD_SIZE), encode({added}));
        expect_same(scan_file_plainly(dat(), added.id, start, n), result, s, times, nullptr);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

// Results of many workers at once are written together by whichever holds
// the lock: every record reaches the file once, and scans running meanwhile
// keep answering as a plain reading of the file does.
TEST_F(SummaryTest, RecordsAddedByManyThreadsAtOnceAllReachTheFileOnce) {
    constexpr int kThreads = 8, kEach = 400;
    std::atomic<bool> adding{true};
    // Keeps scanning while the file grows, so that appends and scans overlap. Its answers are
    // dropped here; figures are compared once the workers have finished.
    std::thread scanner([&] {
        while (adding) {
            summary_stats s;
            summary_scan(file_, 3, 0, &s, 0, nullptr, nullptr);
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([&, w] {
            // Each worker writes under an id of its own, so a lost or doubled record can be traced
            // to it. Every third result is a failure, starting with the first: 134 failures and
            // 266 successes per worker.
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(summary_add(file_, w, 1000 + i, i % 3 ? i : -1), 1);
        });
    for (std::thread& t : workers) t.join();
    // Cleared only after the workers have joined, so that the scanner runs beside them to the end.
    // Joining the scanner before this line would wait forever.
    adding = false;
    scanner.join();

    const std::string bytes = read_bytes();
    // 8 workers with 400 records of 12 bytes make 38400 bytes. The total alone could hide one
    // record lost and another written twice, so the loop below also counts the 400 of each id.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kThreads * kEach * SUMMARY_RECORD_SIZE));
    for (int w = 0; w < kThreads; ++w) {
        summary_stats s;
        std::vector<time32> times(2);
        int result = summary_scan(file_, w, 0, &s, 2, times.data(), nullptr);
        EXPECT_EQ(s.successes + s.failures, kEach);
        expect_same(scan_file_plainly(dat(), w, 0, 2), result, s, times, nullptr);
    }
}

}  // namespace
