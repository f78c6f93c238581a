// A summary file of its own in a temporary folder, with helpers that write
// and read its raw bytes, and the scan as a plain reading of the file.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "summary/summary.h"

class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tvtsum_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = summary_new(dir_, nullptr);
    }
    // The layer is released before its folder is removed, because it may still hold the data file
    // open.
    void TearDown() override {
        summary_free(file_);
        std::filesystem::remove_all(dir_);
    }

    std::string dat() const { return dir_ + "/tvtsum.dat"; }

    std::string read_bytes() const {
        std::ifstream in(dat(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Writes around the layer. The existing file is emptied and refilled in place, so a layer that
    // has it open must notice the new content by itself.
    void write_bytes(const std::string& bytes) const {
        std::ofstream(dat(), std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string encode(const std::vector<summary_record>& records) {
        std::string bytes;
        for (const summary_record& r : records) {
            unsigned char b[SUMMARY_RECORD_SIZE];
            summary_encode(r, b);
            bytes.append(reinterpret_cast<char*>(b), sizeof b);
        }
        return bytes;
    }
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    void add_all(const std::vector<summary_record>& records) {
        for (const summary_record& r : records) ASSERT_EQ(summary_add(file_, r.id, r.time, r.run_time), 1);
    }

    std::string dir_;
    summary_file* file_ = nullptr;
};

// The scan as a single pass over the file in file order, as the figures are
// defined; the layer must give exactly the same answers.
struct plain_scan {
    // Stays 0 when the file cannot be opened; a file that opens gives 1 even if it holds no
    // record.
    int result = 0;
    summary_stats stats{};
    std::vector<time32> times;
    std::vector<summary_node> list;
};

inline plain_scan scan_file_plainly(const std::string& path, int32_t id, time32 start, int n) {
    plain_scan out;
    out.times.assign(n, 0);
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    out.result = 1;
    summary_stats& s = out.stats;
    int64_t sum = 0;
    int streak = 0;
    unsigned char b[SUMMARY_RECORD_SIZE];
    // A read that gets fewer bytes than a record ends the loop, so a cut-off tail is not counted.
    while (in.read(reinterpret_cast<char*>(b), sizeof b)) {
        summary_record r = summary_decode(b);
        // Old records are skipped and do not end the pass, since times need not rise through the
        // file. Run times below -1 are neither success nor failure and do not break a streak.
        if (r.id != id || r.time < start || r.run_time < -1) continue;
        if (r.run_time >= 0) {
            if (s.successes == 0) s.delay_min = s.delay_max = r.run_time;
            s.delay_min = std::min(s.delay_min, r.run_time);
            s.delay_max = std::max(s.delay_max, r.run_time);
            sum += r.run_time;
            // Only the first success after a failure closes the streak; later ones leave its end
            // alone.
            if (streak != 0) s.streak_end = r.time;
            streak = 0;
            ++s.successes;
        } else {
            if (streak == 0) s.streak_start = r.time;
            s.streak_end = 0;
            ++s.failures;
            // The streak is counted up inside the call, so the longest one includes this failure.
            s.seq_failures = std::max(s.seq_failures, ++streak);
            // With n at zero the vector is empty and end() - 1 would be invalid. Otherwise the
            // times move one place back and the oldest drops out: {100, 0} becomes {200, 100}
            // after a failure at 200.
            if (n > 0) {
                std::move_backward(out.times.begin(), out.times.end() - 1, out.times.end());
                out.times[0] = r.time;
            }
        }
        // Inserting at the front puts the last record of the file first. A failure's -1 is listed
        // as a run time of 0.
        out.list.insert(out.list.begin(), summary_node{r.time, std::max(r.run_time, 0), r.run_time >= 0});
    }
    if (s.successes > 0) {
        // Both divisions drop the fraction: two successes in three results give 200 / 3 = 66.
        // Without a success both figures stay 0, which also avoids dividing by zero.
        s.delay_avg = static_cast<int>(sum / s.successes);
        s.uptime = static_cast<int>(100LL * s.successes / (s.successes + s.failures));
    }
    return out;
}

// Compares a scan with the plain reading; the list only when one was asked.
inline void expect_same(const plain_scan& want, int result, const summary_stats& s,
                        const std::vector<time32>& times, const std::vector<summary_node>* list) {
    ASSERT_EQ(result, want.result);
    EXPECT_EQ(s.successes, want.stats.successes);
    EXPECT_EQ(s.failures, want.stats.failures);
    EXPECT_EQ(s.seq_failures, want.stats.seq_failures);
    EXPECT_EQ(s.delay_min, want.stats.delay_min);
    EXPECT_EQ(s.delay_max, want.stats.delay_max);
    EXPECT_EQ(s.delay_avg, want.stats.delay_avg);
    EXPECT_EQ(s.uptime, want.stats.uptime);
    EXPECT_EQ(s.streak_start, want.stats.streak_start);
    EXPECT_EQ(s.streak_end, want.stats.streak_end);
    EXPECT_EQ(times, want.times);
    if (list == nullptr) return;
    // Must stop here on a mismatch, since the loop below indexes both lists by the same count.
    ASSERT_EQ(list->size(), want.list.size());
    for (size_t i = 0; i < list->size(); ++i) {
        EXPECT_EQ((*list)[i].time, want.list[i].time) << i;
        EXPECT_EQ((*list)[i].run_time, want.list[i].run_time) << i;
        EXPECT_EQ((*list)[i].success, want.list[i].success) << i;
    }
}
