// The crash record: when an error reaches the top without a handler, the
// program leaves "trevalo.crash" behind and ends at once with status 1,
// saving nothing.
#include "lib/lib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

std::mutex g_folder_mutex;
std::string g_folder;

std::string temp_folder() {
    const char* tmp = getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
    return "/tmp";
}

[[noreturn]] void on_terminate() { crash_record_and_exit(); }

}  // namespace

void crash_set_folder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    g_folder = folder;
}

std::string crash_record_path() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_folder_mutex);
        folder = g_folder;
    }
    if (folder.empty()) folder = temp_folder();
    if (folder.back() != '/') folder += '/';
    return folder + "trevalo.crash";
}

void crash_record_and_exit() {
    // The progress number and text are never set, so the record is always
    // the number 0 and the absent text.
    static const char kRecord[] = "0 (null)";
    std::string path = crash_record_path();
    // The temporary folder is shared: never follow a link planted under our name.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
        (void)!write(fd, kRecord, sizeof kRecord - 1);
        close(fd);
    }
    _exit(1);
}

void crash_install_handler() { std::set_terminate(on_terminate); }
