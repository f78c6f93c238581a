// Support library: library messages, the per-test log writer, the crash
// record, time and date texts, worker threads and mutexes with time-outs.
// Every routine here is safe to call from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "lib/thread_annotations.h"

// Times are signed 32-bit seconds since 1970-01-01 00:00 UTC.
using time32 = int32_t;

// ---- Library messages -------------------------------------------------------

enum lib_level { LIB_ERR = 0, LIB_INFO = 1, LIB_DBG = 2 };

// Formats a message ("Err", "Info", "dbg" level), cut at 999 characters, and
// drops it: no message log is kept (see lib_set_message_hook). Any thread.
void lib_message(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Receives every library message (level, text); none by default, so messages
// are dropped. For diagnostics and tests; called on the reporting thread.
using lib_message_hook = void (*)(int level, const char* text);
void lib_set_message_hook(lib_message_hook hook);
// The tag of a level: "Err", "Info" or "dbg".
const char* lib_level_tag(int level);

// ---- Per-test log -----------------------------------------------------------

// Receives one log line (trailing CR/LF removed) for the log window.
// Installed by a front end; called on the logging thread, so the front end
// carries the line to its own thread.
using log_window_hook = void (*)(void* context, const char* line);
void log_set_window_hook(log_window_hook hook, void* context);

class lib_folder;

// A test's log file while a run writes it: appended through a buffer of its
// own, so that a run's lines reach the file in a write or two. It takes no
// lock: a run's file is written by that run's thread alone (the C library's
// streams take a process-wide lock to open and close, and walk the list of
// every open stream on each close). Write errors are ignored, as the log is
// advisory and the run goes on.
class log_appender {
public:
    // Opens path for reading and appending, creating a missing file with
    // LIB_PRIVATE_MODE; close on exec. Null with errno set on failure.
    static log_appender* open(const std::string& path);
    // The same for name in folder, never through a link.
    static log_appender* open(const lib_folder& folder, const std::string& name);
    // Writes what is held, then closes.
    ~log_appender();
    log_appender(const log_appender&) = delete;
    log_appender& operator=(const log_appender&) = delete;

    void append(std::string_view text);
    // Writes what is held, so that readers of the file see every line.
    void flush();
    // The open file, for reading what is already written.
    int fd() const { return fd_; }

private:
    explicit log_appender(int fd) : fd_(fd) {}
    // Takes fd over; null (fd closed, errno ENOMEM) when out of memory.
    static log_appender* adopt(int fd);
    static constexpr size_t kBufferBytes = 4096;
    int fd_;
    size_t held_ = 0;
    char buffer_[kBufferBytes];
};

// Formats into 2000 bytes (cut at 1999 characters) and appends the text to
// log_file; when live_log is set, also hands the line without its trailing
// CR/LF to the log-window hook. Returns the number of characters formatted,
// or 0 (and does nothing) when log_file is null. No lock is taken: each test
// writes only its own file from its own thread.
int log_write(log_appender* log_file, bool live_log, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int log_vwrite(log_appender* log_file, bool live_log, const char* fmt, va_list args);
// Hands text that is already in a log file to the log-window hook as the
// window shows a log file: each non-empty piece between CRs and LFs a line.
void log_show_lines(std::string_view text);

// ---- Crash record -----------------------------------------------------------

// Folder where the crash record goes (the home folder once known); empty
// means the system temporary folder.
void crash_set_folder(const std::string& folder);
// Path of the crash record file "trevalo.crash" in that folder.
std::string crash_record_path();
// Writes the crash record ("0 (null)") and ends the process with status 1.
[[noreturn]] void crash_record_and_exit();
// Installs handlers so that an uncaught exception ends in crash_record_and_exit.
void crash_install_handler();

// ---- Time and date texts ----------------------------------------------------

// Local broken-down time of t into *out; returns out, or nullptr when t cannot
// be converted.
struct tm* local_time(time32 t, struct tm* out);

// The log time text: "Wed Jan 02 02:03:04 1980\n" (25 characters, English,
// two-digit day) into buf of 27 bytes; 27 NUL bytes when t cannot be
// converted. Returns buf.
char* time_text(time32 t, char buf[27]);

// strftime with English names whatever the process locale, and the "#" flag
// of the Windows run-time library: "%#c" is "%A, %B %d, %Y %H:%M:%S", "%#x"
// the long date "%A, %B %d, %Y", and "%#d" and the other numeric fields drop
// their leading zeros. Writes at most size-1 characters and a NUL; returns
// the length written (0 when it does not fit).
size_t lib_strftime(char* buf, size_t size, const char* format, const struct tm* tm);

// The date text: local time of t formatted with format into a 255-byte
// buffer (at most 254 characters). Empty when t cannot be converted.
std::string date_text(time32 t, const char* format);

// Monotonic milliseconds, for measuring intervals only.
int64_t tick_ms();
// Sleeps the calling thread for ms milliseconds.
void sleep_ms(int ms);

// ---- Numbers ----------------------------------------------------------------

// The number at the start of text: leading white space, one optional sign,
// decimal digits up to the first other character; 0 without digits. Beyond
// the type's range the value saturates instead of overflowing.
int64_t lib_read_int64(std::string_view text);
int lib_read_int(std::string_view text);

// ---- Files ------------------------------------------------------------------

// Writes all size bytes to fd, retrying after interruptions; false on error.
bool lib_write_all(int fd, const void* data, size_t size);
// Creates path afresh (an old file or link of that name is removed first,
// never followed) with mode, writes data and flushes it to disk. On any
// failure the file is removed and the result is false. Used for the
// temporary file that a rename then puts in place.
bool lib_write_file_synced(const std::string& path, const std::string& data, int mode);
// Flushes the folder holding path, so that a rename into it is durable.
void lib_sync_folder_of(const std::string& path);
// The mode of the files that hold a user's tests, settings, results and
// logs: the owner's alone, whatever the umask (which can only take bits
// away). Pass it wherever such a file is created.
constexpr int LIB_PRIVATE_MODE = 0600;
// Opens path with flags, creating a missing file with LIB_PRIVATE_MODE;
// never through a link at its last name (ELOOP), close on exec, retried
// after interruptions. -1 with errno set on failure.
int lib_open_private(const std::string& path, int flags);
// Opens path like fopen with mode ("a", "a+", "w", "w+", with "b" and "e"
// allowed), creating a missing file with LIB_PRIVATE_MODE; close on exec.
// Null with errno set on failure.
FILE* lib_fopen_private(const std::string& path, const char* mode);

// ---- Trusted paths and folders ------------------------------------------------

// Whether the checks of a program running as root apply (the effective user
// is root): what it reads, runs and writes must then be held by root or the
// caller alone.
bool lib_trust_strict();

// Where and why a path is not to be trusted; empty when it is.
struct lib_path_refusal {
    std::string path;  // the name that fails: a folder on the way, a link, the path itself
    std::string why;   // "owned by user N, neither root nor the caller", ...
    // Set when the path passed but could not be opened: the system's error
    // (why is its text).
    int error = 0;
    // "PATH: not trusted: WHY", the text every refusal shows ("PATH: WHY"
    // for an error).
    std::string text() const { return path + (error ? ": " : ": not trusted: ") + why; }
};

// What a check found about a path that passed.
struct lib_checked_path {
    std::string resolved;  // the path with every link followed, absolute
    bool exists = false;   // whether the last name exists
    dev_t dev = 0;         // of the last name, when it exists
    ino_t ino = 0;
};

// Whether nobody but root and the caller can change what path names. Every
// name on the way is looked at and symbolic links are followed (their
// targets checked in turn): a link owned by another user (neither root nor
// the caller) always fails. With strict, so does a folder on the way, or the
// named file or folder itself, that belongs to another user or that group or
// others may write; a sticky folder (/tmp) on the way passes, since others
// may add names there but not replace ours. A missing name passes when the
// folder that would hold it passes as the last name would (strict), or at
// once (not strict). A relative path is taken from the current folder.
// False with *refusal filled otherwise; *checked, when given, gets what the
// check found.
bool lib_check_path(const std::string& path, bool strict, lib_path_refusal* refusal,
                    lib_checked_path* checked = nullptr);

// A folder opened after its path passed lib_check_path, and the files in it
// opened relative to its descriptor, never through a link: a folder or link
// swapped in on its path after the check gains nothing. Copies share
// nothing but the folder (each holds a descriptor of its own).
class lib_folder {
public:
    lib_folder() = default;
    ~lib_folder();
    lib_folder(const lib_folder& other);
    lib_folder& operator=(const lib_folder& other);
    lib_folder(lib_folder&& other) noexcept;
    lib_folder& operator=(lib_folder&& other) noexcept;

    // Checks path (strict as lib_check_path) and opens the folder it names,
    // which must be the one the check looked at. False with *refusal filled
    // (its error set when the folder is missing or cannot be opened).
    bool open(const std::string& path, bool strict, lib_path_refusal* refusal);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The folder's path as given to open, for messages; name's path in it.
    const std::string& path() const { return path_; }
    std::string path_of(const std::string& name) const;

    // openat with O_NOFOLLOW and O_CLOEXEC added, retried after
    // interruptions; a created file gets mode. -1 with errno set on
    // failure (ELOOP for a link).
    int open_at(const std::string& name, int flags, int mode = LIB_PRIVATE_MODE) const;
    // lib_fopen_private in this folder (never through a link).
    FILE* fopen_at(const std::string& name, const char* mode) const;
    bool rename_at(const std::string& from, const std::string& to) const;
    bool unlink_at(const std::string& name) const;
    // lib_write_file_synced in this folder.
    bool write_file_synced(const std::string& name, const std::string& data, int mode) const;
    // Flushes the folder itself, so that a rename in it is durable.
    void sync() const;

private:
    int fd_ = -1;
    std::string path_;
};

// ---- Threads ----------------------------------------------------------------

struct thread_holder;

// Starts fn(arg) in a detached thread with a 64,000-byte stack (rounded up
// as the platform demands): a thread that has finished an earlier function
// and waits for another, or a new one. No join: the worker reports its end
// through state of its own, and must leave no lock held when fn returns.
// Returns null when no thread could be started.
thread_holder* thread_start(void (*fn)(void*), void* arg);
// Frees the holder without waiting for or signalling the thread; sets
// *holder to null and returns 1.
int thread_forget(thread_holder** holder);

// While one lives, the waiting threads that thread_start hands calls to on
// this thread are woken when it ends rather than at once (a thread that
// looks at its call before it sleeps takes it meanwhile). A caller that
// starts several under a lock declares one before taking the lock, so that
// the wakes come after the lock is let go and the woken threads do not meet
// it held. Nested batches join the outermost one.
class thread_wake_batch {
public:
    thread_wake_batch();
    ~thread_wake_batch();
    thread_wake_batch(const thread_wake_batch&) = delete;
    thread_wake_batch& operator=(const thread_wake_batch&) = delete;

private:
    bool owner_ = false;
};

// ---- Mutexes ----------------------------------------------------------------

// The capability attribute lets clang's thread-safety analysis check that
// fields marked GUARDED_BY one of these are only used with it held.
struct CAPABILITY("mutex") lib_mutex;

// A recursive mutex for the owning thread; a mutex abandoned by a thread that
// ended while holding it counts as obtained by the next locker.
lib_mutex* mutex_new(const char* name, const char* file, int line);
// True when obtained within timeout_ms; false on time-out or failure, and at
// once for a null mutex. Records file and line whatever the outcome.
bool mutex_lock(lib_mutex* mutex, int timeout_ms, const char* file, int line) TRY_ACQUIRE(true, mutex);
// True when released; otherwise reports "Releaseing mutex failed\n" at Err
// level and returns false.
bool mutex_unlock(lib_mutex* mutex) RELEASE(mutex);
void mutex_free(lib_mutex* mutex);

#define MUTEX_NEW(name) mutex_new((name), __FILE__, __LINE__)
#define MUTEX_LOCK(mutex, timeout_ms) mutex_lock((mutex), (timeout_ms), __FILE__, __LINE__)

// Holds a lib_mutex for a scope when the timed lock succeeded:
//   mutex_guard guard(m, 10000, __FILE__, __LINE__); if (!guard) return;
// A wait that runs out is a normal outcome, so the guard holds nothing until
// its test says it does: the analysis counts the mutex as held only on the
// branch where the test of the guard was true, and a field guarded by it,
// used after an unchecked or failed guard, fails the analysis build. For
// state the analysis cannot see, a sanitized build (the test builds) stops
// the program at a guard that ended without its outcome ever being read.
class SCOPED_CAPABILITY mutex_guard {
public:
    mutex_guard(lib_mutex* mutex, int timeout_ms, const char* file, int line) EXCLUDES(mutex)
        : mutex_(mutex_lock(mutex, timeout_ms, file, line) ? mutex : nullptr), file_(file), line_(line) {}
    ~mutex_guard() RELEASE();
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;
    // True when the mutex is held; the guarded fields may be used only then.
    explicit operator bool() const TRY_ACQUIRE(true) {
        checked_ = true;
        return mutex_ != nullptr;
    }
    // Releases early; the destructor then does nothing.
    void release() RELEASE();
private:
    lib_mutex* mutex_;
    const char* file_;
    int line_;
    mutable bool checked_ = false;
};

// A plain mutex (no time-out, not recursive) for short critical sections,
// checked by the analysis like lib_mutex: std::mutex carries no
// thread-safety attributes in libstdc++. Constant-initialised, so a global
// one is usable before any constructor runs.
class CAPABILITY("mutex") lib_plain_mutex {
public:
    constexpr lib_plain_mutex() = default;
    lib_plain_mutex(const lib_plain_mutex&) = delete;
    lib_plain_mutex& operator=(const lib_plain_mutex&) = delete;
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
private:
    std::mutex mutex_;
};

// Holds a lib_plain_mutex for a scope.
class SCOPED_CAPABILITY lib_plain_guard {
public:
    explicit lib_plain_guard(lib_plain_mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~lib_plain_guard() RELEASE() { mutex_.unlock(); }
    lib_plain_guard(const lib_plain_guard&) = delete;
    lib_plain_guard& operator=(const lib_plain_guard&) = delete;
private:
    lib_plain_mutex& mutex_;
};
