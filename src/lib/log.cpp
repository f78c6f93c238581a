// The per-test log writer: one formatted line to the test's own file and,
// while its progress is shown, to the log window through the front end's hook.
#include "lib/lib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace {
// Guards the hook and its context as a pair, so that a hook is never called with another hook's
// context.
std::mutex g_hook_mutex;
log_window_hook g_hook = nullptr;
void* g_hook_context = nullptr;
}

void log_set_window_hook(log_window_hook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = hook;
    g_hook_context = context;
}

namespace {
// Hands one line, its trailing CR/LF cut off, to the hook when one is set.
void hand_to_window(std::string_view line) {
    log_window_hook hook;
    void* context;
    {
        // The pair is copied and the lock dropped before the call, so a hook may itself call
        // log_set_window_hook without deadlock. A replaced hook can therefore still be running, or
        // about to run, when log_set_window_hook returns.
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = g_hook;
        context = g_hook_context;
    }
    if (!hook) return;
    // Cutting at the first NUL must precede the trimming: "ab\r\n\0cd" then ends in CR/LF and
    // becomes "ab".
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // The text lives only until the hook returns.
    hook(context, std::string(line).c_str());
}
}  // namespace

log_appender* log_appender::adopt(int fd) {
    auto* file = new (std::nothrow) log_appender(fd);
    if (!file) {
        close(fd);
        errno = ENOMEM;
    }
    return file;
}

log_appender* log_appender::open(const std::string& path) {
    const int fd = lib_open_private(path, O_RDWR | O_APPEND);
    return fd < 0 ? nullptr : adopt(fd);
}

log_appender* log_appender::open(const lib_folder& folder, const std::string& name) {
    const int fd = folder.open_at(name, O_RDWR | O_APPEND | O_CREAT);
    return fd < 0 ? nullptr : adopt(fd);
}

log_appender::~log_appender() {
    flush();
    close(fd_);
}

void log_appender::append(std::string_view text) {
    // held_ never exceeds kBufferBytes, so the subtraction cannot wrap. With 4000 bytes held, 96
    // more fit exactly, while 97 flush first.
    if (text.size() > kBufferBytes - held_) flush();
    // Text this large skips the buffer; anything held was flushed just above, so the order is
    // kept.
    if (text.size() >= kBufferBytes) {
        (void)lib_write_all(fd_, text.data(), text.size());
        return;
    }
    std::memcpy(buffer_ + held_, text.data(), text.size());
    held_ += text.size();
}

void log_appender::flush() {
    if (held_ == 0) return;
    (void)lib_write_all(fd_, buffer_, held_);
    // Emptied even when the write failed: those bytes are dropped, not retried, and the buffer has
    // room again.
    held_ = 0;
}

int log_vwrite(log_appender* log_file, bool live_log, const char* fmt, va_list args) {
    if (!log_file || !fmt) return 0;
    char text[2000];
    int n = vsnprintf(text, sizeof text, fmt, args);
    if (n < 0) return 0;
    // vsnprintf returns the uncut length: 2500 becomes 1999 here, while 1999 stays.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    log_file->append(std::string_view(text, len));
    if (live_log) hand_to_window(std::string_view(text, len));
    return static_cast<int>(len);
}

void log_show_lines(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (!line.empty()) hand_to_window(line);
        // Must come before the remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last line forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

int log_write(log_appender* log_file, bool live_log, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = log_vwrite(log_file, live_log, fmt, args);
    va_end(args);
    return n;
}
