// Internals of the summary file layer: reading records, the figures of a
// list of records, and the sliding window of per-test aggregates that
// answers the program's scans without keeping any record in memory.
#pragma once

#include "summary/summary.h"

#include <endian.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The three values of a record, read where they lie in a buffer.
inline int32_t summary_le32(const unsigned char* p) {
    uint32_t u;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int32_t>(le32toh(u));
}
inline summary_record summary_decode_at(const unsigned char* p) {
    return summary_record{summary_le32(p), summary_le32(p + 4), summary_le32(p + 8)};
}

// A run time below -1 marks a damaged record, which counts for nothing.
inline bool summary_is_damaged(int32_t run_time) { return run_time < -1; }

// One record of a test, its id left out.
struct summary_entry {
    time32 time;
    int32_t run_time;
};

// A test's records as read from the file, in file order.
struct summary_id_records {
    std::vector<summary_entry> entries;
    bool ordered = true;  // times never decrease along entries
};

// The file state the window describes: any change of device, inode, size or
// modification time that the layer did not make itself means a rebuild.
struct summary_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_sec = 0;
    long mtime_nsec = 0;
};

summary_identity summary_identity_of(const struct stat& st);
bool summary_identity_equal(const summary_identity& a, const summary_identity& b);

// Hands fn(record, offset) each whole record of [from, to) of fd in file
// order, reading up to chunk_records at a time, until fn returns false.
// False on a read error.
template <typename Fn>
bool summary_read_records(int fd, off_t from, off_t to, size_t chunk_records, Fn fn) {
    from -= from % SUMMARY_RECORD_SIZE;
    to -= to % SUMMARY_RECORD_SIZE;
    if (from >= to) return true;
    const size_t chunk = static_cast<size_t>(
        std::min<off_t>(to - from, static_cast<off_t>(chunk_records) * SUMMARY_RECORD_SIZE));
    std::unique_ptr<unsigned char[]> buf(new unsigned char[chunk]);
    off_t offset = from;
    while (offset < to) {
        size_t want = static_cast<size_t>(std::min<off_t>(to - offset, static_cast<off_t>(chunk)));
        ssize_t got = pread(fd, buf.get(), want, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        size_t usable = static_cast<size_t>(got) - static_cast<size_t>(got) % SUMMARY_RECORD_SIZE;
        if (usable == 0) return false;
        for (size_t at = 0; at < usable; at += SUMMARY_RECORD_SIZE)
            if (!fn(summary_decode_at(buf.get() + at), offset + static_cast<off_t>(at))) return true;
        offset += static_cast<off_t>(usable);
    }
    return true;
}

// Reads id's records alone from [from, to) of the open file fd, in one pass,
// keeping nothing else. Damaged records are left out. False on a read error.
bool summary_records_of(int fd, off_t from, off_t to, int32_t id, summary_id_records* out);

// The same for every id that is a key of out, in one pass.
bool summary_records_of_ids(int fd, off_t from, off_t to,
                            std::unordered_map<int32_t, summary_id_records>* out);

// The scan figures of one id's records (null: none) from period_start on.
void summary_compute(const summary_id_records* records, time32 period_start, summary_stats* stats,
                     int n, time32* fail_times, std::vector<summary_node>* list);

// A queue that pops at both ends, kept in one vector: far smaller than a
// std::deque for the few entries a test's aggregate holds. The space of
// popped front entries is taken back when the vector is full, so its size
// follows the most entries held at once.
template <typename T>
class summary_queue {
public:
    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    const T& front() const { return items_[head_]; }
    T& front() { return items_[head_]; }
    const T& back() const { return items_.back(); }
    const T& operator[](size_t i) const { return items_[head_ + i]; }
    void push_back(const T& item) {
        if (items_.size() == items_.capacity() && head_ > 0 && head_ * 4 >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        items_.push_back(item);
    }
    void pop_back() {
        items_.pop_back();
        if (empty()) clear();
    }
    void pop_front() {
        if (++head_ == items_.size()) clear();
    }
    size_t bytes() const { return items_.capacity() * sizeof(T); }
private:
    void clear() {
        items_.clear();
        head_ = 0;
    }
    std::vector<T> items_;
    size_t head_ = 0;
};

// The figures of one test's records in the window, updated as each record
// enters (appended or read at a rebuild) and as it leaves (the period start
// passes it). Records are numbered per test in file order: the one that
// leaves is always the oldest still in the window. The queues hold numbers
// cut to 32 bits, which are only compared for equality with the number of a
// record leaving: fewer than 2^32 records lie between the two.
struct summary_aggregate {
    int64_t entered = 0;            // records numbered so far; the next one's number
    int64_t left = 0;               // number of the oldest record still in the window
    int64_t successes_entered = 0;  // the same two counts for the successes alone
    int64_t successes_left = 0;
    int64_t run_time_sum = 0;  // of the successes in the window

    // Sliding least and greatest run time: (success number, run time), the
    // run times strictly rising (least) or falling (greatest) from the front.
    struct delay_entry {
        uint32_t success;
        int32_t run_time;
    };
    summary_queue<delay_entry> least, greatest;

    // Closed runs of failures that may still be the longest: lengths strictly
    // falling from the front. Only the front run can have lost failures to
    // the window's edge; first is the number of its oldest failure inside.
    struct failure_run {
        uint32_t first;
        int32_t length;
    };
    summary_queue<failure_run> runs;
    failure_run open{0, 0};  // the run the newest records are part of; length 0: none

    // The latest failure streak as it entered: its first failure, how many
    // failures it has had, and the success that ended it (0 while it lasts).
    bool has_streak = false;
    int64_t streak_first = 0;
    int64_t streak_length = 0;
    time32 streak_start = 0;
    time32 streak_end = 0;

    // The time of the oldest record in the window, known for record number
    // oldest_number (found again from the file once that one has left).
    int64_t oldest_number = -1;
    time32 oldest_time = 0;

    // The newest failure times, a ring indexed by failure count.
    int64_t failures_entered = 0;
    std::vector<time32> fail_ring;
};

// The window of one summary file: every record from cursor on has entered
// its test's aggregate, every record before it has left (all of them are
// older than start). The answers are exact for a period start that is not
// before start once the window has been moved up to it, as long as the
// records from cursor on are in time order; disorder_max says when they are.
struct summary_window {
    static constexpr size_t kMaxSpans = 64;
    bool valid = false;
    summary_identity identity;
    time32 start = 0;
    off_t cursor = 0;
    off_t end = 0;         // whole records of the file the window has read
    int fail_keep = 0;     // failure times kept per test
    // Order of the file's times (damaged records left out): the greatest time
    // read so far, and the spans of the records older than one before them.
    // A record r written after one of time g > r.time makes the window
    // inexact exactly for the starts in (r.time, g]: for such a start r would
    // lie after the cursor yet be older than the start. For any other start
    // every record before the cursor is older and none after it is, so the
    // window holds exactly the records of the period, in file order, which
    // is the order the figures are taken in. The spans are kept merged and
    // sorted, those wholly before start dropped, at most kMaxSpans of them.
    int64_t max_time = INT64_MIN;
    struct span {
        int64_t after;  // the span holds the starts in (after, through]
        int64_t through;
    };
    std::vector<span> disorder;
    // A record older than start was appended since the window last moved:
    // the next scan reads from cursor even when its start has not moved.
    bool late_append = false;
    std::unordered_map<int32_t, summary_aggregate> by_id;
};

// Reads the whole file fd (state st) into a fresh window for period start
// start keeping fail_keep failure times per test. False on a read error
// (window left invalid).
bool summary_window_build(summary_window& window, int fd, const struct stat& st, time32 start,
                          int fail_keep);

// Adds one record appended at the end of the file the window describes.
void summary_window_append(summary_window& window, const summary_record& r);

// Moves the window's start forward to start (not before the window's start),
// reading the records that leave from fd; at the same start, takes out the
// late records appended at the cursor. False on a read error (window left
// invalid).
bool summary_window_advance(summary_window& window, int fd, time32 start);

// True when the window answers exactly for start: the window has been moved
// up to start and the records in it are in time order.
bool summary_window_exact(const summary_window& window, time32 start);

// The figures of id from the window (which must be exact for its start).
// False on a read error while finding the start of a streak that began
// before the window.
bool summary_window_stats(summary_window& window, int fd, int32_t id, summary_stats* stats, int n,
                          time32* fail_times);

// Notes one span (after, through] of starts for which the window is inexact.
void summary_window_note_span(summary_window& window, int64_t after, int64_t through);

// Bytes the window holds from the heap, roughly.
size_t summary_window_bytes(const summary_window& window);

struct summary_file {
    std::string folder;
    // A copy of folder under a lock of its own, changed only with folder (and
    // so under the summary lock too): nearly every result names the folder
    // already set, which is settled without the summary lock, held as it is
    // across file reads and writes.
    std::mutex folder_seen_lock;
    std::string folder_seen;
    lib_mutex* lock = nullptr;
    bool owns_lock = false;
    bool indexed = true;  // off: each scan reads its id's records alone
    // Scans answered by reading the whole file for one id since the layer
    // was made; read by tests.
    uint64_t full_reads = 0;
    // Windows built by reading the whole file since the layer was made; read
    // by tests.
    uint64_t window_builds = 0;
    summary_window window;
    // Records handed in and not yet in the file. Appending threads queue
    // here under their own small lock; whoever next holds the summary lock
    // writes them all in one go, so that no record waits on a busy file and
    // none is lost when the lock is long in coming.
    std::mutex pending_lock;
    std::vector<summary_record> pending;
    // The file kept open between appends and scans, under the summary lock:
    // a result then costs a look at the path instead of an open and a close.
    // The path is looked at every time, so a file replaced (a trim, another
    // program) or removed is opened afresh.
    int held_fd = -1;
    // The folder, checked and opened at first use: the files are opened
    // relative to it, never through a link. Under the summary lock.
    lib_folder dir;
    bool held_writable = false;
    std::string held_path;
    dev_t held_dev = 0;
    ino_t held_ino = 0;
};
