// The sliding window of per-test aggregates: each record is read once as it
// enters (appended, or read when the window is built) and once as it leaves
// (when the period start passes it), so a scan costs in proportion to the
// records that entered or left since the last one, and memory follows the
// tests and the distinct values in the window, not the number of records.
#include "summary/summary_internal.h"

#include <algorithm>
#include <climits>

namespace {

// Records read per system call while building, and while moving the start.
constexpr size_t kBuildChunkRecords = 65536;
constexpr size_t kMoveChunkRecords = 512;

// Test ids are small numbers: while building from a large file, look those
// up in a flat table, which is several times faster than hashing ten million
// records.
constexpr int32_t kFlatIds = 1 << 16;

void note_order(summary_window& window, time32 time) {
    if (time < window.max_time) summary_window_note_span(window, time, window.max_time);
    else window.max_time = time;
}

// Drops the spans that no start from the window's on can fall in.
void drop_old_spans(summary_window& window) {
    auto& spans = window.disorder;
    size_t keep = 0;
    while (keep < spans.size() && spans[keep].through < window.start) ++keep;
    spans.erase(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(keep));
}

void enter(summary_aggregate& a, const summary_record& r, int fail_keep) {
    const int64_t number = a.entered++;
    if (number == a.left) {
        a.oldest_number = number;
        a.oldest_time = r.time;
    }
    if (r.run_time >= 0) {
        const uint32_t success = static_cast<uint32_t>(a.successes_entered++);
        a.run_time_sum += r.run_time;
        while (!a.least.empty() && a.least.back().run_time >= r.run_time) a.least.pop_back();
        a.least.push_back({success, r.run_time});
        while (!a.greatest.empty() && a.greatest.back().run_time <= r.run_time) a.greatest.pop_back();
        a.greatest.push_back({success, r.run_time});
        if (a.open.length > 0) {
            // This success closes the newest run; older runs no longer than it
            // can never be the longest again, since they leave first.
            while (!a.runs.empty() && a.runs.back().length <= a.open.length) a.runs.pop_back();
            a.runs.push_back(a.open);
            a.open = {0, 0};
            a.streak_end = r.time;
        }
        return;
    }
    if (fail_keep > 0) {
        if (a.fail_ring.empty()) a.fail_ring.assign(static_cast<size_t>(fail_keep), 0);
        a.fail_ring[static_cast<size_t>(a.failures_entered % fail_keep)] = r.time;
    }
    ++a.failures_entered;
    if (a.open.length == 0) {
        a.open = {static_cast<uint32_t>(number), 0};
        a.has_streak = true;
        a.streak_first = number;
        a.streak_length = 0;
        a.streak_start = r.time;
        a.streak_end = 0;
    }
    ++a.open.length;
    ++a.streak_length;
}

// The oldest record of a in the window leaves; r is that record.
void leave(summary_aggregate& a, const summary_record& r) {
    const uint32_t number = static_cast<uint32_t>(a.left++);
    if (r.run_time >= 0) {
        const uint32_t success = static_cast<uint32_t>(a.successes_left++);
        a.run_time_sum -= r.run_time;
        if (!a.least.empty() && a.least.front().success == success) a.least.pop_front();
        if (!a.greatest.empty() && a.greatest.front().success == success) a.greatest.pop_front();
        return;
    }
    // A failure leaves from the oldest run in the window: the front run when
    // that one is still kept, or the open run when it is the only one left.
    // A run dropped earlier was no longer than a newer one, so it does not
    // matter as it shrinks.
    if (!a.runs.empty() && a.runs.front().first == number) {
        summary_aggregate::failure_run& run = a.runs.front();
        ++run.first;
        --run.length;
        if (run.length == 0 || (a.runs.size() > 1 && run.length <= a.runs[1].length)) a.runs.pop_front();
    } else if (a.open.length > 0 && a.open.first == number) {
        ++a.open.first;
        --a.open.length;
    }
}

}  // namespace

void summary_window_note_span(summary_window& window, int64_t after, int64_t through) {
    if (through < window.start || after >= through) return;
    auto& spans = window.disorder;
    // The first span that ends at or after this one's beginning: every span
    // before it lies wholly before this one.
    auto first = std::lower_bound(spans.begin(), spans.end(), after,
                                  [](const summary_window::span& s, int64_t t) { return s.through < t; });
    auto last = first;
    while (last != spans.end() && last->after <= through) {
        after = std::min(after, last->after);
        through = std::max(through, last->through);
        ++last;
    }
    first = spans.erase(first, last);
    spans.insert(first, summary_window::span{after, through});
    if (spans.size() <= summary_window::kMaxSpans) return;
    // Too many (a damaged file): join the two spans closest to each other,
    // which only makes the window inexact for a few more starts.
    size_t closest = 0;
    for (size_t i = 1; i + 1 < spans.size(); ++i)
        if (spans[i + 1].after - spans[i].through < spans[closest + 1].after - spans[closest].through)
            closest = i;
    spans[closest].through = spans[closest + 1].through;
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
}

bool summary_window_build(summary_window& window, int fd, const struct stat& st, time32 start,
                          int fail_keep) {
    window = summary_window{};
    window.start = start;
    window.fail_keep = std::max(fail_keep, 0);
    const off_t whole = st.st_size - st.st_size % SUMMARY_RECORD_SIZE;
    window.cursor = whole;

    // The first record of the period fixes the cursor; every record before it
    // is older than start and is only noted for the order of the file.
    std::vector<summary_aggregate*> flat(whole / SUMMARY_RECORD_SIZE > kFlatIds ? kFlatIds : 0, nullptr);
    const int32_t flat_ids = static_cast<int32_t>(flat.size());
    bool inside = false;
    bool ok = summary_read_records(fd, 0, whole, kBuildChunkRecords, [&](const summary_record& r, off_t at) {
        if (summary_is_damaged(r.run_time)) return true;
        note_order(window, r.time);
        if (!inside) {
            if (r.time < start) return true;
            inside = true;
            window.cursor = at;
        }
        summary_aggregate* a = r.id >= 0 && r.id < flat_ids ? flat[r.id] : nullptr;
        if (a == nullptr) {
            a = &window.by_id[r.id];
            if (r.id >= 0 && r.id < flat_ids) flat[r.id] = a;
        }
        enter(*a, r, window.fail_keep);
        return true;
    });
    if (!ok) {
        window = summary_window{};
        return false;
    }
    window.end = whole;
    window.identity = summary_identity_of(st);
    window.valid = true;
    return true;
}

void summary_window_append(summary_window& window, const summary_record& r) {
    window.end += SUMMARY_RECORD_SIZE;
    if (summary_is_damaged(r.run_time)) return;
    // Older than the start (a clock set back): it leaves at the next scan
    // when nothing newer comes before it, else it is out of order.
    if (r.time < window.start) window.late_append = true;
    note_order(window, r.time);
    enter(window.by_id[r.id], r, window.fail_keep);
}

bool summary_window_advance(summary_window& window, int fd, time32 start) {
    if (start < window.start || (start == window.start && !window.late_append)) return true;
    window.start = start;
    window.late_append = false;
    drop_old_spans(window);
    bool ok = summary_read_records(fd, window.cursor, window.end, kMoveChunkRecords,
                                   [&](const summary_record& r, off_t at) {
        if (!summary_is_damaged(r.run_time)) {
            if (r.time >= start) return false;
            auto it = window.by_id.find(r.id);
            if (it != window.by_id.end()) {
                leave(it->second, r);
                // A test with nothing left in the window holds no memory.
                if (it->second.left == it->second.entered) window.by_id.erase(it);
            }
        }
        window.cursor = at + SUMMARY_RECORD_SIZE;
        return true;
    });
    if (!ok) window.valid = false;
    return ok;
}

bool summary_window_exact(const summary_window& window, time32 start) {
    if (!window.valid || window.start != start) return false;
    for (const summary_window::span& s : window.disorder) {
        if (start <= s.after) return true;  // sorted: no later span holds start
        if (start <= s.through) return false;
    }
    return true;
}

bool summary_window_stats(summary_window& window, int fd, int32_t id, summary_stats* stats, int n,
                          time32* fail_times) {
    *stats = summary_stats{};
    for (int i = 0; i < n; ++i) fail_times[i] = 0;
    auto it = window.by_id.find(id);
    if (it == window.by_id.end()) return true;
    summary_aggregate& a = it->second;

    const int64_t successes = a.successes_entered - a.successes_left;
    const int64_t failures = (a.entered - a.left) - successes;
    stats->successes = static_cast<int>(successes);
    stats->failures = static_cast<int>(failures);
    stats->seq_failures = std::max(a.runs.empty() ? 0 : a.runs.front().length, a.open.length);
    if (successes > 0) {
        stats->delay_min = a.least.front().run_time;
        stats->delay_max = a.greatest.front().run_time;
        stats->delay_avg = static_cast<int>(a.run_time_sum / successes);
        stats->uptime = static_cast<int>(100 * successes / (successes + failures));
    }

    if (a.has_streak && a.streak_first + a.streak_length > a.left) {
        if (a.streak_first < a.left) {
            // The streak began before the window: it starts at the test's
            // oldest record still inside, found again from the file once the
            // one known has left.
            if (a.oldest_number != a.left) {
                bool found = false;
                bool ok = summary_read_records(fd, window.cursor, window.end, kMoveChunkRecords,
                                               [&](const summary_record& r, off_t) {
                    if (r.id != id || summary_is_damaged(r.run_time)) return true;
                    a.oldest_time = r.time;
                    found = true;
                    return false;
                });
                if (!ok || !found) {
                    *stats = summary_stats{};
                    window.valid = false;
                    return false;
                }
                a.oldest_number = a.left;
            }
            stats->streak_start = a.oldest_time;
        } else {
            stats->streak_start = a.streak_start;
        }
        stats->streak_end = a.streak_end;
    }

    const int64_t keep = window.fail_keep;
    const int64_t give = std::min<int64_t>({n, failures, keep});
    for (int64_t i = 0; i < give; ++i)
        fail_times[i] = a.fail_ring[static_cast<size_t>((a.failures_entered - 1 - i) % keep)];
    return true;
}

size_t summary_window_bytes(const summary_window& window) {
    // A node of the map holds the key, the aggregate and a link.
    size_t bytes = window.by_id.bucket_count() * sizeof(void*) +
                   window.disorder.capacity() * sizeof(summary_window::span);
    for (const auto& [id, a] : window.by_id)
        bytes += sizeof(void*) * 2 + sizeof(id) + sizeof(a) + a.least.bytes() + a.greatest.bytes() +
                 a.runs.bytes() + a.fail_ring.capacity() * sizeof(time32);
    return bytes;
}
