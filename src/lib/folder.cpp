// Trusted paths and folders. A program running as root reads, runs and
// writes only what root or the caller holds: every folder on the way and
// the file itself owned by one of them and writable by nobody else (the
// rule sshd's StrictModes applies), and no symbolic link on the way owned by
// another user, who could point it anywhere at any time. Once a folder has
// passed, its files are opened relative to its descriptor and never through
// a link, so what is swapped in on the path afterwards is never reached.
#include "lib/lib.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

bool owner_trusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::string owner_text(uid_t uid) { return "owned by user " + std::to_string(uid) + ", neither root nor the caller"; }

// Why another user could change what st describes, or empty. last: the
// named file or folder itself, where a sticky folder does not pass.
std::string held_problem(const struct stat& st, bool last) {
    if (!owner_trusted(st.st_uid)) return owner_text(st.st_uid);
    bool loose = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (loose && (last || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("writable by group or others (mode ") + mode + ")";
    }
    return {};
}

std::string parent_of(const std::string& folder) {
    size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Pushes the names of path so that its first name is taken first.
void push_names(std::vector<std::string>& pending, const std::string& path) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(*it);
}

std::string error_text(int e) { return std::string("cannot be examined: ") + std::strerror(e); }

}  // namespace

bool lib_trust_strict() { return geteuid() == 0; }

bool lib_check_path(const std::string& path, bool strict, lib_path_refusal* refusal, lib_checked_path* checked) {
    auto refuse = [refusal](const std::string& where, const std::string& why) {
        if (refusal) *refusal = lib_path_refusal{where, why};
        return false;
    };
    if (path.empty()) return refuse(path, "an empty path");
    std::vector<std::string> pending;
    push_names(pending, path);
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return refuse(path, error_text(errno));
        push_names(pending, cwd);
    }
    std::string here = "/";
    struct stat st;
    if (lstat("/", &st) != 0) return refuse("/", error_text(errno));
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // here is free of links, so its parent is the folder above.
            here = parent_of(here);
            continue;
        }
        if (strict) {
            // The folder that holds the next name: another user who may
            // write it could rename or replace what lies below.
            if (lstat(here.c_str(), &st) != 0) return refuse(here, error_text(errno));
            std::string why = held_problem(st, false);
            if (!why.empty()) return refuse(here, why);
        }
        std::string next = joined(here, name);
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT) return refuse(next, error_text(errno));
            // Missing: whoever may write the folder here could make it.
            if (strict) {
                if (lstat(here.c_str(), &st) != 0) return refuse(here, error_text(errno));
                std::string why = held_problem(st, true);
                if (!why.empty()) return refuse(here, why);
            }
            if (checked) {
                std::string rest = next;
                while (!pending.empty()) {
                    if (pending.back() != ".") rest = joined(rest, pending.back());
                    pending.pop_back();
                }
                *checked = lib_checked_path{rest, false, 0, 0};
            }
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!owner_trusted(st.st_uid)) return refuse(next, "a symbolic link " + owner_text(st.st_uid));
            if (++links > kMaxLinks) return refuse(path, "too many symbolic links");
            std::vector<char> target(PATH_MAX + 1);
            ssize_t n = readlink(next.c_str(), target.data(), target.size() - 1);
            if (n < 0) return refuse(next, error_text(errno));
            std::string to(target.data(), static_cast<size_t>(n));
            push_names(pending, to);
            if (!to.empty() && to[0] == '/') here = "/";
            continue;
        }
        if (!pending.empty() && !S_ISDIR(st.st_mode)) return refuse(next, "not a folder");
        here = next;
    }
    // The named file or folder itself, without the sticky allowance.
    if (lstat(here.c_str(), &st) != 0) return refuse(here, error_text(errno));
    if (strict) {
        std::string why = held_problem(st, true);
        if (!why.empty()) return refuse(here, why);
    }
    if (checked) *checked = lib_checked_path{here, true, st.st_dev, st.st_ino};
    return true;
}

lib_folder::~lib_folder() {
    if (fd_ >= 0) close(fd_);
}

lib_folder::lib_folder(const lib_folder& other)
    : fd_(other.fd_ >= 0 ? fcntl(other.fd_, F_DUPFD_CLOEXEC, 0) : -1), path_(other.path_) {}

lib_folder& lib_folder::operator=(const lib_folder& other) {
    if (this != &other) *this = lib_folder(other);
    return *this;
}

lib_folder::lib_folder(lib_folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

lib_folder& lib_folder::operator=(lib_folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

bool lib_folder::open(const std::string& path, bool strict, lib_path_refusal* refusal) {
    *this = lib_folder();
    lib_checked_path checked;
    if (!lib_check_path(path, strict, refusal, &checked)) return false;
    auto refuse = [&](int error, const std::string& why) {
        if (refusal) *refusal = lib_path_refusal{path, why.empty() ? std::strerror(error) : why, error};
        return false;
    };
    if (!checked.exists) return refuse(ENOENT, "");
    // The resolved path holds no link: opening it again reaches the folder
    // that was checked, unless it was swapped meanwhile, which the
    // identity shows.
    int fd;
    do fd = ::open(checked.resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(errno, "");
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != checked.dev || st.st_ino != checked.ino) {
        ::close(fd);
        return refuse(0, "changed while it was checked");
    }
    fd_ = fd;
    path_ = path;
    return true;
}

std::string lib_folder::path_of(const std::string& name) const {
    if (path_.empty()) return name;
    return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

int lib_folder::open_at(const std::string& name, int flags, int mode) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    int fd;
    do fd = openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FILE* lib_folder::fopen_at(const std::string& name, const char* mode) const {
    if (!mode || (mode[0] != 'a' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    int fd = open_at(name, (plus ? O_RDWR : O_WRONLY) | O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC));
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode[0] == 'a' ? (plus ? "a+" : "a") : (plus ? "w+" : "w"));
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool lib_folder::rename_at(const std::string& from, const std::string& to) const {
    return fd_ >= 0 && renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

bool lib_folder::unlink_at(const std::string& name) const { return fd_ >= 0 && unlinkat(fd_, name.c_str(), 0) == 0; }

bool lib_folder::write_file_synced(const std::string& name, const std::string& data, int mode) const {
    // A stale file from an interrupted save is replaced; a link planted
    // under the name is removed, not followed.
    unlink_at(name);
    int fd = open_at(name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    bool written = lib_write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written) {
        int e = errno;
        unlink_at(name);
        errno = e;
    }
    return written;
}

void lib_folder::sync() const {
    if (fd_ >= 0) fsync(fd_);
}
