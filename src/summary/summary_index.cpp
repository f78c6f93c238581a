// The in-memory index of the summary file and the scan figures computed from it.
#include "summary/summary_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

// Records read per system call while building.
constexpr size_t kChunkRecords = 65536;

bool is_damaged(int32_t run_time) { return run_time < -1; }

// Appends with a growth of one eighth, so that a thousand ids growing at once
// keep the index close to 8 bytes a record.
[[gnu::noinline]] void grow(std::vector<summary_entry>& entries) {
    entries.reserve(entries.size() + entries.size() / 8 + 16);
}

// Asking for room before push_back keeps the vector from growing by its own, larger factor: a full
// vector of 800 entries asks for 916 (800 + 100 + 16). The ordered flag drops at the first entry
// older than the one before it and is not raised again here; equal times leave it true.
inline void push_entry(summary_id_records& records, summary_entry entry) {
    std::vector<summary_entry>& entries = records.entries;
    if (entries.size() == entries.capacity()) grow(entries);
    if (!entries.empty() && entry.time < entries.back().time) records.ordered = false;
    entries.push_back(entry);
}

// Reads the whole records of [0, length) of fd in chunks and hands each to fn.
template <typename Fn>
bool for_each_record(int fd, off_t length, unsigned char* buf, Fn fn) {
    // Leaves out a partial record at the end: a length of 30 gives 24, so two records are read.
    off_t whole = length - length % SUMMARY_RECORD_SIZE;
    off_t offset = 0;
    while (offset < whole) {
        size_t want = std::min<off_t>(whole - offset, kChunkRecords * SUMMARY_RECORD_SIZE);
        ssize_t got = pread(fd, buf, want, offset);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the file is now shorter than length. It counts as a failure, since
        // retrying at the same offset would not end.
        if (got <= 0) return false;
        // A read may stop inside a record: of 30 bytes got, 24 are used and the next pread starts
        // again at the cut record. Fewer than 12 bytes would not move offset at all, hence the
        // failure below.
        size_t usable = static_cast<size_t>(got) - static_cast<size_t>(got) % SUMMARY_RECORD_SIZE;
        if (usable == 0) return false;
        for (size_t at = 0; at < usable; at += SUMMARY_RECORD_SIZE) fn(summary_decode_at(buf + at));
        offset += static_cast<off_t>(usable);
    }
    return true;
}

}  // namespace

void summary_encode(const summary_record& r, unsigned char out[SUMMARY_RECORD_SIZE]) {
    const int32_t values[3] = {r.id, r.time, r.run_time};
    for (int v = 0; v < 3; ++v) {
        // Shifting the unsigned value puts the lowest byte first whatever the host's byte order;
        // -1 becomes four 0xFF bytes.
        uint32_t u = static_cast<uint32_t>(values[v]);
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
    id.mtime_nsec = st.st_mtim.tv_nsec;
    return id;
}

bool summary_identity_equal(const summary_identity& a, const summary_identity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec;
}

bool summary_records_of(int fd, const struct stat& st, int32_t id, summary_id_records* out) {
    // The chunk takes 786432 bytes (65536 * 12), so it lives on the heap. After a read error out
    // still holds the entries found up to then.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunkRecords * SUMMARY_RECORD_SIZE]);
    out->entries.clear();
    out->ordered = true;
    return for_each_record(fd, st.st_size, buf.get(), [&](const summary_record& r) {
        if (r.id == id && !is_damaged(r.run_time)) push_entry(*out, summary_entry{r.time, r.run_time});
    });
}

bool summary_index_build(summary_index& index, int fd, const struct stat& st) {
    // Stays false until both passes have succeeded, so a build that fails halfway leaves an index
    // marked unusable.
    index.valid = false;
    index.by_id.clear();
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunkRecords * SUMMARY_RECORD_SIZE]);

    // Count first so that every id's entries are allocated once, at their
    // size. Test ids are small numbers: look those up in a flat table, which
    // is several times faster than hashing ten million records.
    constexpr int32_t kFlatIds = 1 << 16;
    std::vector<uint32_t> flat_counts(kFlatIds, 0);
    std::unordered_map<int32_t, size_t> other_counts;
    bool ok = for_each_record(fd, st.st_size, buf.get(), [&](const summary_record& r) {
        if (is_damaged(r.run_time)) return;
        if (r.id >= 0 && r.id < kFlatIds) ++flat_counts[r.id];
        else ++other_counts[r.id];
    });
    if (!ok) return false;
    std::vector<summary_id_records*> flat(kFlatIds, nullptr);
    // The pointers returned here stay good while further ids are inserted, because an
    // unordered_map does not move its elements when it rehashes. The spare eighth plus 16 leaves
    // room for later appends.
    auto make = [&](int32_t id, size_t count) {
        summary_id_records& records = index.by_id[id];
        records.entries.reserve(count + count / 8 + 16);
        return &records;
    };
    for (int32_t id = 0; id < kFlatIds; ++id)
        if (flat_counts[id] != 0) flat[id] = make(id, flat_counts[id]);
    for (const auto& [id, count] : other_counts) make(id, count);
    other_counts.clear();

    ok = for_each_record(fd, st.st_size, buf.get(), [&](const summary_record& r) {
        if (is_damaged(r.run_time)) return;
        // Negative ids and those from 65536 up have no slot in the flat table and are looked up in
        // the map for each record.
        summary_id_records* records = r.id >= 0 && r.id < kFlatIds ? flat[r.id] : nullptr;
        // Absent from the table only if the file changed between the passes.
        if (records == nullptr) records = &index.by_id[r.id];
        push_entry(*records, summary_entry{r.time, r.run_time});
    });
    if (!ok) {
        index.by_id.clear();
        return false;
    }
    // Both passes stop at the size in st, so the identity describes the state that was indexed
    // even if the file grew meanwhile.
    index.identity = summary_identity_of(st);
    index.valid = true;
    return true;
}

// Skips damaged records as the build does, so appending gives the same entries as reading the file
// again. The identity is left as it was.
void summary_index_append(summary_index& index, const summary_record& r) {
    if (is_damaged(r.run_time)) return;
    push_entry(index.by_id[r.id], summary_entry{r.time, r.run_time});
}

void summary_index_filter(summary_index& index, time32 cutoff,
                          const std::function<bool(int32_t)>& keep_id) {
    // Erasing returns the next element, so the iterator is stepped by hand only for an id that
    // stays.
    for (auto it = index.by_id.begin(); it != index.by_id.end();) {
        if (!keep_id(it->first)) {
            it = index.by_id.erase(it);
            continue;
        }
        std::vector<summary_entry>& entries = it->second.entries;
        // A record exactly at cutoff stays.
        std::erase_if(entries, [cutoff](const summary_entry& e) { return e.time < cutoff; });
        if (entries.empty()) {
            it = index.by_id.erase(it);
            continue;
        }
        // Asks to give memory back only when more than about half is spare: 400 entries in room
        // for 1000 shrink (864 is less than 1000), 500 entries do not (1064).
        if (entries.capacity() > 2 * entries.size() + 64) entries.shrink_to_fit();
        // Dropping old entries can restore the order: times 50, 10, 60 with a cutoff of 20 leave
        // 50, 60, and the binary search can be used again.
        it->second.ordered = std::is_sorted(entries.begin(), entries.end(),
            [](const summary_entry& a, const summary_entry& b) { return a.time < b.time; });
        ++it;
    }
}

void summary_index_compute(const summary_id_records* records, time32 period_start,
                           summary_stats* stats, int n, time32* fail_times,
                           std::vector<summary_node>* list) {
    *stats = summary_stats{};
    for (int i = 0; i < n; ++i) fail_times[i] = 0;
    if (list) list->clear();
    if (records == nullptr) return;

    const std::vector<summary_entry>& entries = records->entries;
    // Stays 0 for entries out of order, since a binary search needs sorted times; the loop then
    // tests each entry against period_start itself.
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
        if (e.time < period_start) continue;
        if (e.run_time >= 0) {
            if (stats->successes == 0) {
                stats->delay_min = stats->delay_max = e.run_time;
            } else {
                stats->delay_min = std::min(stats->delay_min, e.run_time);
                stats->delay_max = std::max(stats->delay_max, e.run_time);
            }
            sum += e.run_time;
            // Only the first success after a failure sets the end. Failures at 10 and 20, then
            // successes at 30 and 40, give a streak from 10 to 30.
            if (streak != 0) stats->streak_end = e.time;
            streak = 0;
            ++stats->successes;
        } else {
            if (streak == 0) stats->streak_start = e.time;
            stats->streak_end = 0;
            ++stats->failures;
            ++streak;
            stats->seq_failures = std::max(stats->seq_failures, streak);
        }
        if (list) list->push_back(summary_node{e.time, e.run_time >= 0 ? e.run_time : 0, e.run_time >= 0});
    }
    if (list) std::reverse(list->begin(), list->end());

    // The n newest failures, newest first: walk back from the end.
    int found = 0;
    // Here i is one past the entry looked at, so the unsigned counter never has to go below first,
    // even when that is 0.
    for (size_t i = entries.size(); i > first && found < n; --i) {
        const summary_entry& e = entries[i - 1];
        if (e.time >= period_start && e.run_time == -1) fail_times[found++] = e.time;
    }

    // Without a success the average and uptime stay 0, and neither division is reached.
    if (stats->successes > 0) {
        stats->delay_avg = static_cast<int>(sum / stats->successes);
        int64_t all = static_cast<int64_t>(stats->successes) + stats->failures;
        stats->uptime = static_cast<int>(100 * static_cast<int64_t>(stats->successes) / all);
    }
}
