// What the layer trusts. The database decides what runs, often as root, so
// its folder and files are used only when they are owned by root or by the
// caller, writable by nobody else and not symbolic links (the rule sshd's
// StrictModes and cron apply), and every folder and link on the way to it
// passes lib_check_path. Its files are opened relative to the folder the
// check opened. A refusal names the path and what is wrong.
// Also here: which process holds a service's lock, read from the kernel,
// and whether a folder named by an environment variable can be changed by
// another user.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "lib/lib.h"
#include "service/service_internal.h"

namespace {

thread_local std::string refusal;

bool owner_trusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

lib_plain_mutex dir_mu;
// The database folder as the last check that passed opened it.
std::shared_ptr<const lib_folder> checked_dir GUARDED_BY(dir_mu);

int refuse_or_error(const lib_path_refusal& why) {
    if (why.error == 0) return scm_refuse(why.path, why.why);
    if (why.error == ENOENT) return SVC_ERR_DOES_NOT_EXIST;
    return why.error == EACCES || why.error == EPERM ? SVC_ERR_ACCESS_DENIED : scm_errno(why.error);
}

}  // namespace

int scm_refuse(const std::string& path, const std::string& what) {
    refusal = path + ": not trusted: " + what;
    return SVC_ERR_UNTRUSTED;
}

void scm_clear_refusal() { refusal.clear(); }

std::string svc_refusal() { return refusal; }

int scm_check_folder(bool create) {
    scm_clear_refusal();
    std::string root = svc_root();
    if (root.empty() || root[0] != '/') return scm_refuse(root, "not an absolute path");
    lib_path_refusal why;
    struct stat st;
    if (!create && lstat(root.c_str(), &st) != 0 && errno == ENOENT) return SVC_ERR_DOES_NOT_EXIST;
    if (create) {
        // Looked at before anything is made: a folder made through another
        // user's link would be made where that user chose.
        if (!lib_check_path(root, false, &why)) return scm_refuse(why.path, why.why);
        // Each missing folder 0755: the records' owner writes, others read.
        for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
            std::string part = slash == std::string::npos ? root : root.substr(0, slash);
            bool made = mkdir(part.c_str(), 0755) == 0;
            if (!made && errno != EEXIST) break;
            if (slash == std::string::npos) {
                if (made) chmod(part.c_str(), 0755);  // a tight umask would hide the status files
                break;
            }
        }
    }
    // The folder itself is never a link; a link on the way to it must be
    // root's or the caller's, and every folder above it too.
    if (lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return scm_refuse(root, "a symbolic link");
    auto dir = std::make_shared<lib_folder>();
    if (!dir->open(root, true, &why)) return refuse_or_error(why);
    lib_plain_guard guard(dir_mu);
    checked_dir = std::move(dir);
    return SVC_OK;
}

std::shared_ptr<const lib_folder> scm_dir_of(const std::string& path, std::string* name) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return nullptr;
    std::string folder = path.substr(0, slash);
    lib_plain_guard guard(dir_mu);
    if (!checked_dir || checked_dir->path() != folder) return nullptr;
    if (name) *name = path.substr(slash + 1);
    return checked_dir;
}

int scm_open_trusted(const std::string& path, int flags, int* fd) {
    // Relative to the folder the last check opened, when it holds path: a
    // folder swapped in after the check is never reached.
    std::string name;
    std::shared_ptr<const lib_folder> dir = scm_dir_of(path, &name);
    *fd = dir ? dir->open_at(name, flags | O_NONBLOCK, 0600)
              : open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (*fd < 0) {
        int e = errno;
        struct stat st;
        if (e == ELOOP || (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) return scm_refuse(path, "a symbolic link");
        if (e == ENOENT) return SVC_ERR_DOES_NOT_EXIST;
        return e == EACCES || e == EPERM ? SVC_ERR_ACCESS_DENIED : scm_errno(e);
    }
    struct stat st;
    std::string why;
    if (fstat(*fd, &st) != 0) why = std::string("cannot be examined: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (!owner_trusted(st)) why = "owned by user " + std::to_string(st.st_uid) + ", neither root nor the caller";
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("writable by group or others (mode ") + mode + ")";
    }
    if (why.empty()) {
        int fl = fcntl(*fd, F_GETFL);
        if (fl >= 0) fcntl(*fd, F_SETFL, fl & ~O_NONBLOCK);
        return SVC_OK;
    }
    close(*fd);
    *fd = -1;
    return scm_refuse(path, why);
}

int scm_read_trusted(const std::string& path, std::string* text) {
    text->clear();
    int fd = -1;
    int rc = scm_open_trusted(path, O_RDONLY, &fd);
    if (rc != SVC_OK) return rc;
    fd_holder holder(fd);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return scm_errno(errno);
        if (n == 0) break;
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > (1 << 20)) return SVC_ERR_INVALID_DATA;
    }
    return SVC_OK;
}

int scm_lock_holder(dev_t dev, ino_t ino) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->".
    std::ifstream locks("/proc/locks");
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(dev), minor(dev), static_cast<unsigned long>(ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string number, kind, advisory, access, where;
        long pid = 0;
        if (!(in >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
        if (!(in >> advisory >> access >> pid >> where)) continue;
        if (access == "WRITE" && where == want && pid > 0) return static_cast<int>(pid);
    }
    return 0;
}

std::string scm_folder_changeable(const std::string& path) {
    if (path.empty() || path[0] != '/') return "not an absolute path";
    // Every name on the way: a missing one may be created by whoever may
    // write the folder above it, and a link re-pointed by its owner or by
    // whoever may write the folder that holds it.
    lib_path_refusal why;
    if (lib_check_path(path, true, &why)) return {};
    return why.path + (why.why.rfind("cannot", 0) == 0 ? " " : " is ") + why.why;
}
