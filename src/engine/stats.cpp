// The statistics text of "Statistics...": one block per selected test,
// written to a temporary file and shown in the log window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {

const char kRule[] = "--------------------------------------------\n";  // 44 hyphens

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};

std::string date_or(time32 t, const char* none) { return t != 0 ? cfg_date_text(t) : std::string(none); }

void stats_block(const std::string& description, const summary_stats& st, const std::vector<summary_node>& list,
                 FILE* file);

}  // namespace

void tst_stats_text(test_rec* test, FILE* file) {
    if (!test || !file) return;
    summary_stats st{};
    std::vector<summary_node> list;
    if (!tst_summary_scan(test->id, &st, 0, nullptr, &list)) st = summary_stats{};
    tst_stats_text_of(test, st, list, file);
}

void tst_stats_text_of(test_rec* test, const summary_stats& st, const std::vector<summary_node>& list,
                       FILE* file) {
    if (!test || !file) return;
    stats_block(tst_row_state(test).description, st, list, file);
}

namespace {

void stats_block(const std::string& description, const summary_stats& st, const std::vector<summary_node>& list,
                 FILE* file) {
    const time32 start = st.streak_start;
    const time32 end = start != 0 ? st.streak_end : 0;
    int minutes = 0;
    if (start != 0) minutes = static_cast<int>((static_cast<int64_t>(end != 0 ? end : tst_now()) - start) / 60);

    fprintf(file,
            "%s\nUptime: %d%%\nSuccesses: %d\nFailures: %d\nSequential Failures: %d\n"
            "Delay: %ds/%ds/%ds (Average/Minimum/Maximum)\n"
            "Last Downtime: %s/%s/%dm (Start/End/Minutes)\n\nRecent test results:\n",
            description.c_str(), st.successes > 0 ? st.uptime : 0, st.successes,
            st.failures, st.seq_failures, st.delay_avg, st.delay_min, st.delay_max,
            date_or(start, "No Record").c_str(), date_or(end, "No Record").c_str(), minutes);
    for (const summary_node& r : list) {
        if (r.success)
            fprintf(file, "PASSED: %s (Delay %ds)\n", cfg_date_text(r.time).c_str(), r.run_time);
        else
            fprintf(file, "FAILED: %s\n", cfg_date_text(r.time).c_str());
    }
}

}  // namespace

void tst_stats_view() {
    // The text is gathered in memory: no file is left behind, and no
    // descriptor can reach a command an action starts meanwhile.
    char* data = nullptr;
    size_t size = 0;
    std::unique_ptr<FILE, file_closer> file(open_memstream(&data, &size));
    if (!file) return;
    screen& scr = tst_screen();
    scr.log_clear();
    tst_store_init();
    // The selected tests are named under the list lock and read from the
    // summary file after it: the summary lock is never taken under another.
    std::vector<int32_t> ids;
    std::vector<std::string> descriptions;
    bool listed = false;
    {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        if (guard) {
            listed = true;
            for (test_rec* t = store().head; t; t = t->next) {
                if (!scr.row_selected(t->row)) continue;
                ids.push_back(t->id);
                descriptions.push_back(tst_row_state(t).description);
            }
        }
    }
    if (listed) {
        fputs(kRule, file.get());
        // One reading of the file for every selected test.
        std::vector<summary_scan_result> results;
        if (!tst_summary_scan_lists(ids, &results)) results.assign(ids.size(), summary_scan_result{});
        for (size_t i = 0; i < ids.size(); ++i) {
            stats_block(descriptions[i], results[i].stats, results[i].list, file.get());
            fputs(kRule, file.get());
        }
    }
    file.reset();  // closing sets data and size
    std::string text(data ? data : "", size);
    free(data);
    scr.log_set_text(text);
}

id_outcome tst_stats_text_id(int id, int wait_ms, std::string* text) {
    text->clear();
    tst_store_init();
    // As for the view: the test is named under the list lock, and the
    // summary file is read after it, never under it.
    std::string description;
    {
        mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!guard) return ID_BUSY;
        const test_rec* t = store_find_locked(id);
        if (!t || t->delete_mark) return ID_NO_TEST;
        description = tst_row_state(t).description;
    }
    summary_stats st{};
    std::vector<summary_node> list;
    if (!tst_summary_scan(id, &st, 0, nullptr, &list)) {
        st = summary_stats{};
        list.clear();
    }
    char* data = nullptr;
    size_t size = 0;
    std::unique_ptr<FILE, file_closer> file(open_memstream(&data, &size));
    if (!file) return ID_BUSY;
    stats_block(description, st, list, file.get());
    file.reset();  // closing sets data and size
    text->assign(data ? data : "", size);
    free(data);
    return ID_DONE;
}

void tst_results_loaded() {
    tst_show_count();
    // The rows were added with their first texts only; a full build shows
    // each loaded test's state (disabled, host form) at once.
    tst_refresh_rows(true);
}

void tst_install_load_hooks() { tst_set_load_hooks(nullptr, tst_results_loaded); }
