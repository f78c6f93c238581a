// Reading the summary file's records, and the scan figures of a list of them.
#include "summary/summary_internal.h"

#include <algorithm>

namespace {

// Records read per system call when a whole file is read.
constexpr size_t kChunkRecords = 65536;

// Appends with a growth of one eighth: a test's records are read in one go
// and dropped after the scan.
inline void push_entry(summary_id_records& records, summary_entry entry) {
    std::vector<summary_entry>& entries = records.entries;
    // An empty vector asks for room for 16 entries; the fixed part matters because an eighth of a
    // short list rounds down to 0.
    if (entries.size() == entries.capacity()) entries.reserve(entries.size() + entries.size() / 8 + 16);
    if (!entries.empty() && entry.time < entries.back().time) records.ordered = false;
    entries.push_back(entry);
}

}  // namespace

void summary_encode(const summary_record& r, unsigned char out[SUMMARY_RECORD_SIZE]) {
    const int32_t values[3] = {r.id, r.time, r.run_time};
    for (int v = 0; v < 3; ++v) {
        uint32_t u = static_cast<uint32_t>(values[v]);
        // Byte b holds bits 8 * b and up: id 258 is written as 2, 1, 0, 0.
        for (int b = 0; b < 4; ++b) out[v * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
    }
}

summary_record summary_decode(const unsigned char in[SUMMARY_RECORD_SIZE]) {
    return summary_decode_at(in);
}

summary_identity summary_identity_of(const struct stat& st) {
    summary_identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_sec = st.st_mtim.tv_sec;
    // The nanoseconds tell apart two states of equal size written within the same second.
    id.mtime_nsec = st.st_mtim.tv_nsec;
    return id;
}

bool summary_identity_equal(const summary_identity& a, const summary_identity& b) {
    // Device and inode give away a file renamed over the old one; size and modification time give
    // away a change made in place.
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec;
}

bool summary_records_of(int fd, off_t from, off_t to, int32_t id, summary_id_records* out) {
    out->entries.clear();
    out->ordered = true;
    // The callback never asks to stop, so the range is read to its end and false can only mean a
    // read error. The entries found before the error stay in out.
    return summary_read_records(fd, from, to, kChunkRecords, [&](const summary_record& r, off_t) {
        if (r.id == id && !summary_is_damaged(r.run_time)) push_entry(*out, summary_entry{r.time, r.run_time});
        return true;
    });
}

bool summary_records_of_ids(int fd, off_t from, off_t to,
                            std::unordered_map<int32_t, summary_id_records>* out) {
    // Empties the values but keeps the keys, which are the list of ids to look for. An id without
    // records ends with an empty, ordered list.
    for (auto& [id, records] : *out) records = summary_id_records{};
    return summary_read_records(fd, from, to, kChunkRecords, [&](const summary_record& r, off_t) {
        if (summary_is_damaged(r.run_time)) return true;
        // Uses find, as indexing the map would add an entry for each foreign id in the file.
        auto it = out->find(r.id);
        if (it != out->end()) push_entry(it->second, summary_entry{r.time, r.run_time});
        return true;
    });
}

void summary_compute(const summary_id_records* records, time32 period_start, summary_stats* stats,
                     int n, time32* fail_times, std::vector<summary_node>* list) {
    *stats = summary_stats{};
    for (int i = 0; i < n; ++i) fail_times[i] = 0;
    if (list) list->clear();
    if (records == nullptr) return;

    const std::vector<summary_entry>& entries = records->entries;
    size_t first = 0;
    if (records->ordered) {
        // Times never decrease, so every record from here on is in the period.
        first = std::lower_bound(entries.begin(), entries.end(), period_start,
                    [](const summary_entry& e, time32 t) { return e.time < t; }) - entries.begin();
    }

    int64_t sum = 0;
    int streak = 0;
    for (size_t i = first; i < entries.size(); ++i) {
        const summary_entry& e = entries[i];
        // Does nothing when the entries are ordered, as first already skips the older ones;
        // otherwise old entries may lie anywhere.
        if (e.time < period_start) continue;
        if (e.run_time >= 0) {
            if (stats->successes == 0) {
                stats->delay_min = stats->delay_max = e.run_time;
            } else {
                stats->delay_min = std::min(stats->delay_min, e.run_time);
                stats->delay_max = std::max(stats->delay_max, e.run_time);
            }
            sum += e.run_time;
            if (streak != 0) stats->streak_end = e.time;
            streak = 0;
            ++stats->successes;
        } else {
            if (streak == 0) stats->streak_start = e.time;
            // A new failure reopens the streak, so an end noted for an earlier one must go.
            // Failure at 10, success at 20, failure at 30 leave a start of 30 and an end of 0.
            stats->streak_end = 0;
            ++stats->failures;
            ++streak;
            // Updated at each failure, so a run still open at the last record counts too.
            stats->seq_failures = std::max(stats->seq_failures, streak);
        }
        if (list) list->push_back(summary_node{e.time, e.run_time >= 0 ? e.run_time : 0, e.run_time >= 0});
    }
    if (list) std::reverse(list->begin(), list->end());

    // The n newest failures, newest first: walk back from the end.
    int found = 0;
    // Slots of fail_times not reached keep the 0 set at the top; with n of 0 or less the array is
    // not touched.
    for (size_t i = entries.size(); i > first && found < n; --i) {
        const summary_entry& e = entries[i - 1];
        if (e.time >= period_start && e.run_time == -1) fail_times[found++] = e.time;
    }

    if (stats->successes > 0) {
        stats->delay_avg = static_cast<int>(sum / stats->successes);
        // Worked in 64 bits, since 100 times the successes overflows an int from about 21.5
        // million on. Two successes and one failure give 200 / 3, so 66.
        int64_t all = static_cast<int64_t>(stats->successes) + stats->failures;
        stats->uptime = static_cast<int>(100 * static_cast<int64_t>(stats->successes) / all);
    }
}
