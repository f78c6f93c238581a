// The program's summary file: HOMEDIR/tvtsum.dat with the periods and the
// retention taken from the settings.
#include "engine/engine_core.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <mutex>
#include <unordered_set>

lib_mutex* mutex_summary = nullptr;

namespace {

constexpr int kTestsLockMs = 10000;
constexpr int kSummaryLockMs = 10000;
constexpr int64_t kDay = 86400;
constexpr int kDefaultKeepDays = 65;

time32 clamp_time(int64_t t) {
    return static_cast<time32>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

time32 now32() { return tst_now(); }

// The layer for the current HOMEDIR, created at first use.
summary_file* program_file() {
    static summary_file* file = [] {
        tst_summary_init();
        return summary_new(cfg_get("HOMEDIR"), mutex_summary);
    }();
    summary_set_folder(file, cfg_get("HOMEDIR"));
    return file;
}

}  // namespace

void tst_summary_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (mutex_summary == nullptr) mutex_summary = MUTEX_NEW("summary");
    });
}

summary_file* tst_summary_file() { return program_file(); }

int tst_summary_flush() { return summary_flush(program_file()); }

void tst_summary_set_indexed(bool indexed) { summary_set_indexed(program_file(), indexed); }

int tst_summary_add(int id, time32 time, int run_time) {
    return summary_add(program_file(), id, time, run_time);
}

namespace {
// KEEPSTATS of 0 or less would delete every statistic at the next trim.
int keep_days() {
    int days = cfg_get_int("KEEPSTATS");
    if (days >= 1) return days;
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        lib_message(LIB_ERR, "KEEPSTATS \"%s\" keeps nothing; using %d days", cfg_get("KEEPSTATS").c_str(), kDefaultKeepDays);
    return kDefaultKeepDays;
}
}  // namespace

int tst_summary_trim() {
    // Kept days far out of range would wrap the cutoff round to a time that
    // drops everything; the 64-bit difference is clamped instead.
    const time32 cutoff = clamp_time(now32() - kDay * keep_days());

    // A list walk cut short by a lock time-out would look like deleted tests
    // and lose their records: hold the tests lock for the whole walk.
    tst_store_init();
    std::unordered_set<int32_t> ids;
    {
        mutex_guard guard(mutex_tvtests, kTestsLockMs, __FILE__, __LINE__);
        if (!guard) return 0;
        for (test_rec* t = tst_next(nullptr); t != nullptr; t = tst_next(t)) ids.insert(t->id);
    }
    return summary_trim(program_file(), cutoff, [&ids](int32_t id) { return ids.count(id) != 0; });
}

namespace {
time32 period_start() {
    const int days = cfg_get_int("REPORTPERIOD");
    return days != 0 ? clamp_time(now32() - kDay * days) : cfg_get_int("REPORTLAST");
}

std::atomic<int> g_summary_wait_ms{kSummaryLockMs};

// What a scan gives when the summary lock cannot be had, as summary_scan
// does: every figure 0, and 1.
int no_figures(summary_stats* stats, int n, time32* fail_times, std::vector<summary_node>* list) {
    *stats = summary_stats{};
    for (int i = 0; i < n; ++i) fail_times[i] = 0;
    if (list) list->clear();
    return 1;
}
}  // namespace

void tst_summary_set_lock_wait(int ms) { g_summary_wait_ms.store(ms > 0 ? ms : kSummaryLockMs); }

// The period's start is read under the summary lock, so that scans reach
// the file in the order of their starts. Read before it, a scan that waited
// for the lock could come in with a start a second older than the one
// before it, and records that had already left the window would have to be
// read from the whole file again. A scan that cannot have the lock in time
// reads nothing.
int tst_summary_scan(int id, summary_stats* stats, int n, time32* fail_times,
                     std::vector<summary_node>* list) {
    summary_file* file = program_file();
    mutex_guard guard(mutex_summary, g_summary_wait_ms.load(), __FILE__, __LINE__);
    if (!guard) return no_figures(stats, n, fail_times, list);
    return summary_scan(file, id, period_start(), stats, n, fail_times, list);
}

int tst_summary_add_scan(int id, time32 time, int run_time, summary_stats* stats, int n, time32* fail_times) {
    summary_file* file = program_file();
    mutex_guard guard(mutex_summary, g_summary_wait_ms.load(), __FILE__, __LINE__);
    if (!guard) {
        // The record waits for the next holder of the lock, as with
        // summary_add.
        summary_add_later(file, id, time, run_time);
        return no_figures(stats, n, fail_times, nullptr);
    }
    return summary_add_scan(file, id, time, run_time, period_start(), stats, n, fail_times);
}

int tst_summary_scan_lists(const std::vector<int32_t>& ids, std::vector<summary_scan_result>* results) {
    summary_file* file = program_file();
    mutex_guard guard(mutex_summary, g_summary_wait_ms.load(), __FILE__, __LINE__);
    if (!guard) {
        results->assign(ids.size(), summary_scan_result{});
        for (size_t i = 0; i < ids.size(); ++i) results->at(i).id = ids[i];
        return 1;
    }
    return summary_scan_lists(file, ids, period_start(), results);
}
