// Scans a summary file made of the input's bytes, with the index and without
// it, and compares every figure with a plain reading of its 12-byte records:
// for the ids of its first
// records, from the start of time and from the time of a record in the
// middle. A short last record is ignored and run times below -1 are damaged
// records that count for nothing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "summary/summary.h"

namespace {

constexpr int kFailTimes = 5;

const std::string& folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_summary_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) abort();
        return std::string(made);
    }();
    return dir;
}

struct reading {
    summary_stats stats{};
    time32 fail_times[kFailTimes] = {};
    std::vector<summary_node> list;
};

// The figures as the records say, walked once in file order.
reading plain_scan(const std::vector<summary_record>& records, int32_t id, time32 start) {
    reading r;
    int64_t sum = 0;
    int streak = 0;
    for (const summary_record& rec : records) {
        if (rec.id != id || rec.time < start || rec.run_time < -1) continue;
        summary_stats& s = r.stats;
        if (rec.run_time >= 0) {
            s.delay_min = s.successes == 0 ? rec.run_time : std::min(s.delay_min, rec.run_time);
            s.delay_max = s.successes == 0 ? rec.run_time : std::max(s.delay_max, rec.run_time);
            sum += rec.run_time;
            if (streak != 0) s.streak_end = rec.time;
            streak = 0;
            ++s.successes;
        } else {
            if (streak == 0) s.streak_start = rec.time;
            s.streak_end = 0;
            ++s.failures;
            s.seq_failures = std::max(s.seq_failures, ++streak);
            for (int i = kFailTimes - 1; i > 0; --i) r.fail_times[i] = r.fail_times[i - 1];
            r.fail_times[0] = rec.time;
        }
        r.list.insert(r.list.begin(), summary_node{rec.time, rec.run_time >= 0 ? rec.run_time : 0, rec.run_time >= 0});
    }
    if (r.stats.successes > 0) {
        r.stats.delay_avg = static_cast<int>(sum / r.stats.successes);
        r.stats.uptime = static_cast<int>(100 * static_cast<int64_t>(r.stats.successes) /
                                          (r.stats.successes + r.stats.failures));
    }
    return r;
}

bool same(const reading& a, const reading& b) {
    const summary_stats &x = a.stats, &y = b.stats;
    if (x.successes != y.successes || x.failures != y.failures || x.seq_failures != y.seq_failures ||
        x.delay_min != y.delay_min || x.delay_max != y.delay_max || x.delay_avg != y.delay_avg ||
        x.uptime != y.uptime || x.streak_start != y.streak_start || x.streak_end != y.streak_end)
        return false;
    if (!std::equal(a.fail_times, a.fail_times + kFailTimes, b.fail_times)) return false;
    if (a.list.size() != b.list.size()) return false;
    for (size_t i = 0; i < a.list.size(); ++i)
        if (a.list[i].time != b.list[i].time || a.list[i].run_time != b.list[i].run_time ||
            a.list[i].success != b.list[i].success)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/tvtsum.dat";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<summary_record> records;
    for (size_t at = 0; at + SUMMARY_RECORD_SIZE <= size; at += SUMMARY_RECORD_SIZE)
        records.push_back(summary_decode(data + at));

    summary_file* file = summary_new(folder(), nullptr);
    std::set<int32_t> ids;
    for (size_t i = 0; i < records.size() && ids.size() < 3; ++i) ids.insert(records[i].id);
    ids.insert(12345);  // an id with no records
    std::vector<time32> starts{INT32_MIN, 0};
    if (!records.empty()) starts.push_back(records[records.size() / 2].time);
    // With the index, and as a single run scans: its id's records alone.
    for (bool indexed : {true, false}) {
        summary_set_indexed(file, indexed);
        for (int32_t id : ids) {
            for (time32 start : starts) {
                reading got;
                summary_scan(file, id, start, &got.stats, kFailTimes, got.fail_times, &got.list);
                if (!same(got, plain_scan(records, id, start))) {
                    fprintf(stderr, "%s scan of id %d from %d differs from the records\n",
                            indexed ? "indexed" : "unindexed", id, start);
                    abort();
                }
            }
        }
    }
    summary_free(file);
    return 0;
}
