// Scans a summary file made of the input's bytes, through the layer's window
// and without it, and compares every figure with a plain reading of its
// 12-byte records: for the ids of its first records, from the start of time
// and from the time of a record in the middle. Then, with the records as
// given and sorted by time, it scans with a start that rises across the
// records (the window moving forward), appending a record after each step,
// and once more with a start moved back. A short last record is ignored and
// run times below -1 are damaged records that count for nothing.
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
#include "fuzz_folder.h"

namespace {

constexpr int kFailTimes = 5;

const std::string& folder() {
    static std::string dir = [] {
        return fuzz_folder("fuzz_summary");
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

bool same(const reading& a, const reading& b, bool with_list = true) {
    const summary_stats &x = a.stats, &y = b.stats;
    if (x.successes != y.successes || x.failures != y.failures || x.seq_failures != y.seq_failures ||
        x.delay_min != y.delay_min || x.delay_max != y.delay_max || x.delay_avg != y.delay_avg ||
        x.uptime != y.uptime || x.streak_start != y.streak_start || x.streak_end != y.streak_end)
        return false;
    if (!std::equal(a.fail_times, a.fail_times + kFailTimes, b.fail_times)) return false;
    if (!with_list) return true;
    if (a.list.size() != b.list.size()) return false;
    for (size_t i = 0; i < a.list.size(); ++i)
        if (a.list[i].time != b.list[i].time || a.list[i].run_time != b.list[i].run_time ||
            a.list[i].success != b.list[i].success)
            return false;
    return true;
}

void write_records(const std::string& path, const std::vector<summary_record>& records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const summary_record& r : records) {
        unsigned char b[SUMMARY_RECORD_SIZE];
        summary_encode(r, b);
        out.write(reinterpret_cast<const char*>(b), sizeof b);
    }
}

// Scans with starts rising across the records' times, as the program's
// period moves with the clock, appending a record made from the input after
// each step; some of them are late (a clock set back).
void scan_rising(std::vector<summary_record> records, const std::set<int32_t>& ids) {
    const std::string path = folder() + "/tvtsum.dat";
    write_records(path, records);
    std::vector<time32> times;
    for (const summary_record& r : records) times.push_back(r.time);
    std::sort(times.begin(), times.end());
    std::vector<time32> starts{INT32_MIN};
    for (size_t step = 1; step <= 8 && !times.empty(); ++step) {
        time32 t = times[(times.size() - 1) * step / 8];
        starts.push_back(t);
        if (t < INT32_MAX) starts.push_back(t + 1);
    }
    starts.push_back(starts[starts.size() / 2]);  // moved back

    summary_file* file = summary_new(folder(), nullptr);
    for (size_t i = 0; i < starts.size(); ++i) {
        const time32 start = starts[i];
        for (int32_t id : ids) {
            reading got;
            summary_scan(file, id, start, &got.stats, kFailTimes, got.fail_times, nullptr);
            if (!same(got, plain_scan(records, id, start), false)) {
                fprintf(stderr, "window scan %zu of id %d from %d differs from the records\n", i, id, start);
                abort();
            }
        }
        // The batch form, as the Statistics view asks: each id's figures and
        // list as the plain reading gives them.
        std::vector<int32_t> id_list(ids.begin(), ids.end());
        std::vector<summary_scan_result> batch;
        summary_scan_lists(file, id_list, start, &batch);
        for (size_t k = 0; k < id_list.size(); ++k) {
            reading got, want = plain_scan(records, id_list[k], start);
            std::fill(want.fail_times, want.fail_times + kFailTimes, 0);
            std::fill(got.fail_times, got.fail_times + kFailTimes, 0);
            got.stats = batch[k].stats;
            got.list = batch[k].list;
            if (batch[k].id != id_list[k] || !same(got, want)) {
                fprintf(stderr, "batch scan %zu of id %d from %d differs from the records\n", i, id_list[k], start);
                abort();
            }
        }
        if (records.empty()) continue;
        const summary_record& model = records[i % records.size()];
        int64_t when = static_cast<int64_t>(records.back().time) + (model.time & 15) - 3;
        summary_record added{*std::next(ids.begin(), static_cast<long>(i % ids.size())),
                             static_cast<time32>(std::clamp<int64_t>(when, INT32_MIN, INT32_MAX)),
                             model.run_time};
        if (summary_add(file, added.id, added.time, added.run_time) != 1) abort();
        records.push_back(added);
    }
    summary_free(file);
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

    std::vector<summary_record> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const summary_record& a, const summary_record& b) { return a.time < b.time; });
    scan_rising(records, ids);
    scan_rising(sorted, ids);
    return 0;
}
