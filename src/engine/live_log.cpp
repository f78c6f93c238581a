// The progress window's first look at a run in progress. The window reads
// the run's log file so far and then asks for the live lines; the lines the
// run had written meanwhile, or held in its file buffer when the window
// read, reach the window from the run itself, before its first live line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/store_internal.h"

namespace {
// For each test whose window has just opened: how far into the log file it
// has shown, in bytes from the file's start.
struct live_starts {
    std::mutex mu;
    std::unordered_map<int, int64_t> shown_to;
    std::atomic<int> count{0};  // entries; a run looks in the table only when there are any
};

live_starts& starts() {
    static live_starts s;
    return s;
}

bool take_live_start(int id, int64_t* shown_to) {
    live_starts& s = starts();
    if (s.count.load() == 0) return false;
    std::lock_guard<std::mutex> guard(s.mu);
    auto it = s.shown_to.find(id);
    if (it == s.shown_to.end()) return false;
    *shown_to = it->second;
    s.shown_to.erase(it);
    s.count = static_cast<int>(s.shown_to.size());
    return true;
}
}  // namespace

void tst_note_live_start(int id, int64_t shown_to) {
    live_starts& s = starts();
    std::lock_guard<std::mutex> guard(s.mu);
    if (shown_to >= 0)
        s.shown_to[id] = shown_to;
    else
        s.shown_to.erase(id);
    s.count = static_cast<int>(s.shown_to.size());
}

void tst_live_log_catch_up(test_rec* test) {
    int64_t shown_to = 0;
    if (!take_live_start(test->id, &shown_to) || !test->log_file) return;
    test->log_file->flush();
    const int fd = test->log_file->fd();
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    // This run's lines are the last log_bytes of the file; the window has
    // shown the file up to shown_to, which may lie in an earlier run.
    const int64_t end = st.st_size;
    const int64_t run_start = end - std::min<int64_t>(end, static_cast<int64_t>(test->log_bytes));
    const int64_t from = std::max(shown_to, run_start);
    if (from >= end) return;
    std::string text(static_cast<size_t>(end - from), '\0');
    ssize_t got = pread(fd, text.data(), text.size(), from);
    if (got <= 0) return;
    text.resize(static_cast<size_t>(got));
    log_show_lines(text);
}
