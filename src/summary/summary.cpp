// The summary file tvtsum.dat: append, trim and scan under the summary lock.
#include "summary/summary_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

constexpr int kLockTimeoutMs = 10000;
constexpr size_t kCopyRecords = 65536;

// Owns a file descriptor.
class unique_fd {
public:
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false when close reported an error (data may not be written).
    bool reset() {
        bool ok = true;
        if (fd_ >= 0) ok = close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
private:
    int fd_;
};

constexpr const char* kDat = "tvtsum.dat";
constexpr const char* kNew = "tvtsum.new";

std::string dat_path(const summary_file* file) {
    return (file->folder.empty() ? std::string(".") : file->folder) + "/" + kDat;
}

// The folder, opened once it passes its checks; null while it does not.
const lib_folder* folder_of(summary_file* file) {
    if (!file->dir.is_open()) {
        lib_path_refusal refusal;
        if (!file->dir.open(file->folder.empty() ? "." : file->folder, lib_trust_strict(), &refusal)) return nullptr;
    }
    return &file->dir;
}

void drop_held(summary_file* file) {
    if (file->held_fd >= 0) close(file->held_fd);
    file->held_fd = -1;
    file->held_path.clear();
}

// The summary file open for reading, and for appending when for_append (then
// created when missing), with its state in *st; -1 when it cannot be had.
// The descriptor stays with the file: callers never close it.
int held_file(summary_file* file, bool for_append, struct stat* st) {
    const std::string path = dat_path(file);
    const lib_folder* dir = folder_of(file);
    if (!dir) {
        drop_held(file);
        return -1;
    }
    int got;
    do got = fstatat(dir->fd(), kDat, st, AT_SYMLINK_NOFOLLOW);
    while (got != 0 && errno == EINTR);
    if (got == 0 && file->held_fd >= 0 && file->held_path == path && st->st_dev == file->held_dev &&
        st->st_ino == file->held_ino && (file->held_writable || !for_append))
        return file->held_fd;
    drop_held(file);
    if (got != 0 && !for_append) return -1;
    int fd = dir->open_at(kDat, O_RDWR | O_APPEND | (for_append ? O_CREAT : 0), LIB_PRIVATE_MODE);
    if (fd < 0 && errno == ENOENT && for_append) {
        // The folder itself was removed (and perhaps made again): it is
        // looked at and opened afresh.
        file->dir = lib_folder();
        dir = folder_of(file);
        if (!dir) return -1;
        fd = dir->open_at(kDat, O_RDWR | O_APPEND | O_CREAT, LIB_PRIVATE_MODE);
    }
    bool writable = fd >= 0;
    // A file the user may read but not write still answers scans.
    if (fd < 0 && !for_append && (errno == EACCES || errno == EROFS)) fd = dir->open_at(kDat, O_RDONLY);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0) {
        close(fd);
        return -1;
    }
    file->held_fd = fd;
    file->held_writable = writable;
    file->held_path = path;
    file->held_dev = st->st_dev;
    file->held_ino = st->st_ino;
    return fd;
}

// True when the window describes the file as it is now.
bool window_matches(const summary_file* file, const struct stat& st) {
    return file->window.valid && summary_identity_equal(file->window.identity, summary_identity_of(st));
}

// Brings the window to period_start with at least fail_keep failure times per
// test kept. Records that left the window cannot come back, and failure times
// that were not kept cannot be found: those need a fresh reading of the file.
// False on a read error.
bool prepare_window(summary_file* file, int fd, const struct stat& st, time32 period_start, int fail_keep) {
    summary_window& window = file->window;
    if (!window_matches(file, st) || period_start < window.start || fail_keep > window.fail_keep) {
        ++file->window_builds;
        if (!summary_window_build(window, fd, st, period_start, std::max(fail_keep, window.fail_keep)))
            return false;
    }
    return summary_window_advance(window, fd, period_start);
}

// The held descriptor and the file's state after a write that succeeded.
struct written_file {
    int fd = -1;
    struct stat st {};
};

void queue_record(summary_file* file, const summary_record& record) {
    std::lock_guard<std::mutex> queue(file->pending_lock);
    file->pending.push_back(record);
}

// Writes the queued records to the file; the caller holds the summary lock.
// Records taken from the queue leave it whether or not they reach the file:
// a file that cannot be opened or written loses them, as it would one record.
// With written, a write that succeeded leaves the file there (its fd stays
// -1 otherwise).
bool write_pending(summary_file* file, written_file* written = nullptr) {
    std::vector<summary_record> records;
    {
        std::lock_guard<std::mutex> queue(file->pending_lock);
        records.swap(file->pending);
    }
    if (records.empty()) return true;
    struct stat st;
    const int fd = held_file(file, true, &st);
    if (fd < 0) return false;
    const bool windowed = window_matches(file, st);
    // A short last record (a write cut short earlier) would shift this record
    // and every later one out of alignment; the reader ignores it anyway.
    off_t whole = st.st_size - st.st_size % SUMMARY_RECORD_SIZE;
    if (whole != st.st_size && ftruncate(fd, whole) != 0) return false;

    std::vector<unsigned char> bytes(records.size() * SUMMARY_RECORD_SIZE);
    for (size_t i = 0; i < records.size(); ++i) summary_encode(records[i], bytes.data() + i * SUMMARY_RECORD_SIZE);
    if (!lib_write_all(fd, bytes.data(), bytes.size())) {
        // Take back a partial write; the window then still describes the file.
        bool restored = ftruncate(fd, whole) == 0;
        if (windowed && restored && fstat(fd, &st) == 0)
            file->window.identity = summary_identity_of(st);
        else
            file->window.valid = false;
        return false;
    }
    const bool stated = (windowed || written) && fstat(fd, &st) == 0;
    if (windowed && stated && st.st_size == whole + static_cast<off_t>(bytes.size())) {
        for (const summary_record& record : records) summary_window_append(file->window, record);
        file->window.identity = summary_identity_of(st);
    } else {
        file->window.valid = false;
    }
    if (written && stated) {
        written->fd = fd;
        written->st = st;
    }
    return true;
}

// Writes the queued records, then gives the held file for reading with its
// state in *st; -1 when it cannot be had. After a write the state the write
// left serves, so a scan right after a result needs no look of its own.
int file_after_pending(summary_file* file, struct stat* st) {
    written_file written;
    write_pending(file, &written);
    if (written.fd < 0) return held_file(file, false, st);
    *st = written.st;
    return written.fd;
}

}  // namespace

summary_file* summary_new(const std::string& folder, lib_mutex* lock) {
    summary_file* file = new summary_file;
    file->folder = folder;
    file->folder_seen = folder;
    file->lock = lock;
    if (file->lock == nullptr) {
        file->lock = MUTEX_NEW("summary");
        file->owns_lock = true;
    }
    return file;
}

void summary_free(summary_file* file) {
    if (file == nullptr) return;
    summary_flush(file);
    drop_held(file);
    if (file->owns_lock) mutex_free(file->lock);
    delete file;
}

void summary_set_folder(summary_file* file, const std::string& folder) {
    {
        std::lock_guard<std::mutex> seen(file->folder_seen_lock);
        if (file->folder_seen == folder) return;
    }
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    if (!guard || file->folder == folder) return;
    // Records handed in belong to the folder they were handed in for.
    write_pending(file);
    file->folder = folder;
    file->dir = lib_folder();
    file->window = summary_window{};
    std::lock_guard<std::mutex> seen(file->folder_seen_lock);
    file->folder_seen = folder;
}

void summary_set_indexed(summary_file* file, bool indexed) {
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    if (!guard) return;
    file->indexed = indexed;
    if (!indexed) file->window = summary_window{};
}

int summary_add(summary_file* file, int32_t id, time32 time, int32_t run_time) {
    queue_record(file, summary_record{id, time, run_time});
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    // Still queued: the next holder of the lock writes it.
    if (!guard) return 1;
    return write_pending(file) ? 1 : 0;
}

void summary_add_later(summary_file* file, int32_t id, time32 time, int32_t run_time) {
    queue_record(file, summary_record{id, time, run_time});
}

int summary_flush(summary_file* file) {
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    if (!guard) return 0;
    return write_pending(file) ? 1 : 0;
}

int summary_trim(summary_file* file, time32 cutoff, const std::function<bool(int32_t)>& keep_id) {
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    if (!guard) return 0;
    write_pending(file);
    const lib_folder* dir = folder_of(file);
    if (!dir) return 0;
    unique_fd in(dir->open_at(kDat, O_RDONLY));
    if (!in) return 0;
    // A stale copy of an interrupted trim, or anything planted under its
    // name, is removed rather than written through.
    dir->unlink_at(kNew);
    unique_fd out(dir->open_at(kNew, O_WRONLY | O_CREAT | O_EXCL, LIB_PRIVATE_MODE));
    if (!out) return 0;
    struct stat st;
    if (fstat(in.get(), &st) != 0) return 0;

    std::unordered_map<int32_t, bool> keep;
    auto keeps = [&](int32_t id) {
        auto it = keep.find(id);
        if (it == keep.end()) it = keep.emplace(id, keep_id(id)).first;
        return it->second;
    };

    std::unique_ptr<unsigned char[]> inbuf(new unsigned char[kCopyRecords * SUMMARY_RECORD_SIZE]);
    std::unique_ptr<unsigned char[]> outbuf(new unsigned char[kCopyRecords * SUMMARY_RECORD_SIZE]);
    size_t pending = 0;  // bytes read but not yet a whole record
    for (;;) {
        ssize_t got = read(in.get(), inbuf.get() + pending, kCopyRecords * SUMMARY_RECORD_SIZE - pending);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 0;
        if (got == 0) break;  // end of file; a short last record is not copied
        size_t have = pending + static_cast<size_t>(got);
        size_t whole = have - have % SUMMARY_RECORD_SIZE, kept = 0;
        for (size_t at = 0; at < whole; at += SUMMARY_RECORD_SIZE) {
            summary_record r = summary_decode_at(inbuf.get() + at);
            if (r.time < cutoff || !keeps(r.id)) continue;
            std::copy(inbuf.get() + at, inbuf.get() + at + SUMMARY_RECORD_SIZE, outbuf.get() + kept);
            kept += SUMMARY_RECORD_SIZE;
        }
        if (!lib_write_all(out.get(), outbuf.get(), kept)) return 0;
        pending = have - whole;
        std::copy(inbuf.get() + whole, inbuf.get() + have, inbuf.get());
    }
    // The new file must be complete on disk before it replaces the old one.
    if (fsync(out.get()) != 0 || !out.reset()) return 0;
    in.reset();
    // rename replaces tvtsum.dat in one step: a failure leaves it as it was.
    if (!dir->rename_at(kNew, kDat)) return 0;
    // Records moved: the next scan reads the new file into a fresh window.
    file->window.valid = false;
    return 1;
}

int summary_scan(summary_file* file, int32_t id, time32 period_start, summary_stats* stats,
                 int n, time32* fail_times, std::vector<summary_node>* list) {
    summary_compute(nullptr, period_start, stats, n, fail_times, list);
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    if (!guard) return 1;
    struct stat st;
    const int fd = file_after_pending(file, &st);
    if (fd < 0) return 0;

    // The id's records alone from offset from on, read from the file and
    // dropped afterwards.
    auto read_alone = [&](off_t from) {
        if (from == 0) ++file->full_reads;
        summary_id_records records;
        if (!summary_records_of(fd, from, st.st_size, id, &records)) return 0;
        summary_compute(&records, period_start, stats, n, fail_times, list);
        return 1;
    };
    // A single run keeps nothing.
    if (!file->indexed) return read_alone(0);

    if (!prepare_window(file, fd, st, period_start, std::max(n, 0))) return 0;
    // A start inside the span of a record out of time order: only a reading
    // of the whole file gives the figures exactly.
    summary_window& window = file->window;
    if (!summary_window_exact(window, period_start)) return read_alone(0);
    // The list of records is never kept: read the period's records from the
    // file.
    if (list != nullptr) return read_alone(window.cursor);
    return summary_window_stats(window, fd, id, stats, n, fail_times) ? 1 : 0;
}

int summary_add_scan(summary_file* file, int32_t id, time32 time, int32_t run_time, time32 period_start,
                     summary_stats* stats, int n, time32* fail_times) {
    // Queued first, the record is written by the scan's own hold of the lock.
    queue_record(file, summary_record{id, time, run_time});
    return summary_scan(file, id, period_start, stats, n, fail_times, nullptr);
}

int summary_scan_lists(summary_file* file, const std::vector<int32_t>& ids, time32 period_start,
                       std::vector<summary_scan_result>* results) {
    results->assign(ids.size(), summary_scan_result{});
    for (size_t i = 0; i < ids.size(); ++i) results->at(i).id = ids[i];
    if (ids.empty()) return 1;
    mutex_guard guard(file->lock, kLockTimeoutMs, __FILE__, __LINE__);
    if (!guard) return 1;
    struct stat st;
    const int fd = file_after_pending(file, &st);
    if (fd < 0) return 0;

    // Where the window is exact, the period's records all lie from its cursor
    // on; else the whole file is read, once for every id.
    off_t from = 0;
    if (file->indexed) {
        if (!prepare_window(file, fd, st, period_start, 0)) return 0;
        if (summary_window_exact(file->window, period_start)) from = file->window.cursor;
    }
    if (from == 0) ++file->full_reads;

    std::unordered_map<int32_t, summary_id_records> records;
    for (int32_t id : ids) records[id];
    if (!summary_records_of_ids(fd, from, st.st_size, &records)) return 0;
    for (summary_scan_result& r : *results)
        summary_compute(&records[r.id], period_start, &r.stats, 0, nullptr, &r.list);
    return 1;
}
