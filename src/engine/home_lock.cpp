// The home folder and its lock. Every file of the home folder is opened
// relative to one descriptor of the folder, made after its path passed its
// checks, and never through a link: a link planted in the folder must not
// make us create, truncate or append to a file elsewhere.
//
// One monitor per home folder: whoever runs the tests of a home folder (the
// console monitor, the window, the service, a foreground run, a command
// working on the store) holds an exclusive lock on HOMEDIR/trevalo.lock for
// as long as it runs. The file holds the holder's pid, for the message that
// names it; the lock itself is the kernel's and goes with the process.
#include "engine/engine_internal.h"
#include "engine/store_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kLockFile = "trevalo.lock";

int home_lock_fd = -1;

struct home_state {
    lib_plain_mutex mutex;
    std::string path GUARDED_BY(mutex);
    std::shared_ptr<const lib_folder> folder GUARDED_BY(mutex);
    std::string refusal GUARDED_BY(mutex);  // of engine_open
};
home_state& home() {
    static home_state* state = new home_state;  // used by threads that may outlive main
    return *state;
}

std::string lock_path() { return cfg_get("HOMEDIR") + "/" + kLockFile; }

int open_lock_file(std::string* err) {
    lib_path_refusal refusal;
    std::shared_ptr<const lib_folder> folder = engine_home_dir(&refusal);
    if (!folder) {
        if (err) *err = refusal.error ? "Cannot open " + lock_path() + ": " + refusal.why : refusal.text();
        return -1;
    }
    int fd = folder->open_at(kLockFile, O_RDWR | O_CREAT, 0600);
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

std::shared_ptr<const lib_folder> engine_home_dir(lib_path_refusal* refusal) {
    const std::string path = cfg_get("HOMEDIR");
    home_state& h = home();
    lib_plain_guard guard(h.mutex);
    // A folder removed since (and perhaps made again under its name) is
    // looked at and opened afresh, as a change of HOMEDIR is.
    struct stat st;
    if (h.folder && (fstat(h.folder->fd(), &st) != 0 || st.st_nlink == 0)) h.folder.reset();
    if (!h.folder || h.path != path) {
        auto folder = std::make_shared<lib_folder>();
        lib_path_refusal why;
        if (!folder->open(path.empty() ? "." : path, lib_trust_strict(), &why)) {
            if (refusal) *refusal = why;
            return nullptr;
        }
        h.folder = std::move(folder);
        h.path = path;
    }
    return h.folder;
}

std::string engine_refusal() {
    home_state& h = home();
    lib_plain_guard guard(h.mutex);
    return h.refusal;
}

void engine_set_open_refusal(const std::string& text) {
    home_state& h = home();
    lib_plain_guard guard(h.mutex);
    h.refusal = text;
}

std::string engine_home_folder() { return cfg_get("HOMEDIR"); }

int engine_home_owner() {
    if (home_lock_fd >= 0) return getpid();
    if (!engine_refusal().empty()) return 0;
    std::shared_ptr<const lib_folder> folder = engine_home_dir();
    int fd = folder ? folder->open_at(kLockFile, O_RDONLY) : -1;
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
    // Settings or a home folder that another user could change: nothing
    // of them is used.
    std::string refused = engine_refusal();
    if (!refused.empty()) {
        if (err) *err = refused;
        return false;
    }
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
