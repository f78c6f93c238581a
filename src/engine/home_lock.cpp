// One monitor per home folder: whoever runs the tests of a home folder (the
// console monitor, the window, the service, a foreground run, a command
// working on the store) holds an exclusive lock on HOMEDIR/trevalo.lock for
// as long as it runs. The file holds the holder's pid, for the message that
// names it; the lock itself is the kernel's and goes with the process.
#include "engine/engine_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int home_lock_fd = -1;

std::string lock_path() { return cfg_get("HOMEDIR") + "/trevalo.lock"; }

// Opens the lock file, never through a link: a link planted in the home
// folder must not make us create or truncate a file elsewhere.
int open_lock_file(std::string* err) {
    int fd = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && err) *err = "Cannot open " + lock_path() + ": " + strerror(errno);
    return fd;
}

int read_pid(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    return std::atoi(text);
}

}  // namespace

std::string engine_home_folder() { return cfg_get("HOMEDIR"); }

int engine_home_owner() {
    if (home_lock_fd >= 0) return getpid();
    int fd = open(lock_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    int owner = 0;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Held: the holder writes its pid right after taking the lock.
        owner = read_pid(fd);
        if (owner <= 0) owner = -1;
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return owner;
}

bool engine_claim_home(std::string* err) {
    if (home_lock_fd >= 0) return true;
    int fd = open_lock_file(err);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int owner = read_pid(fd);
        close(fd);
        if (err) {
            *err = "Trevalo already runs on " + engine_home_folder();
            if (owner > 0) *err += " (pid " + std::to_string(owner) + ")";
        }
        return false;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        lib_message(LIB_ERR, "Could not write the pid to %s: %s", lock_path().c_str(), strerror(errno));
    home_lock_fd = fd;
    return true;
}

void engine_release_home() {
    if (home_lock_fd < 0) return;
    // The file stays: removing it would let a third process lock a new file
    // while a second one still waits on the old.
    (void)!ftruncate(home_lock_fd, 0);
    close(home_lock_fd);
    home_lock_fd = -1;
}
