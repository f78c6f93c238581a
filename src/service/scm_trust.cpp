// What the layer trusts. The database decides what runs, often as root, so
// its folder and files are used only when they are owned by root or by the
// caller, writable by nobody else and not symbolic links (the rule sshd's
// StrictModes and cron apply). A refusal names the path and what is wrong.
// Also here: which process holds a service's lock, read from the kernel,
// and whether a folder named by an environment variable can be changed by
// another user.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "service/service_internal.h"

namespace {

thread_local std::string refusal;

bool owner_trusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// Why a folder lets another user change what is in it, or empty. A sticky
// folder (/tmp) lets others add names but not replace ours, which is enough
// for a folder on the way (final false), not for the folder itself.
std::string folder_problem(const struct stat& st, bool final) {
    if (!owner_trusted(st)) return "owned by user " + std::to_string(st.st_uid) + ", neither root nor the caller";
    bool loose = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (loose && (final || !(st.st_mode & S_ISVTX))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("writable by group or others (mode ") + mode + ")";
    }
    return {};
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks every folder above real (a resolved path): none may let another
// user rename what lies below it.
int check_ancestors(const std::string& real) {
    std::string up = real;
    while (up != "/" && !up.empty()) {
        up = parent_of(up);
        struct stat st;
        if (stat(up.c_str(), &st) != 0) return scm_errno(errno);
        std::string why = folder_problem(st, false);
        if (!why.empty()) return scm_refuse(up, why);
    }
    return SVC_OK;
}

// Why the folder path resolves to, or a folder above it, can be changed by
// another user; empty when neither can. strict: the folder itself gets no
// sticky allowance.
std::string resolved_problem(const std::string& path, bool strict) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return path + " cannot be resolved";
    struct stat st;
    bool final = strict;
    for (std::string up = real;; up = parent_of(up)) {
        if (stat(up.c_str(), &st) != 0) return up + " cannot be examined";
        std::string why = folder_problem(st, final);
        if (!why.empty()) return up + " is " + why;
        final = false;
        if (up == "/") return {};
    }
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
    if (create) {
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
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        struct stat st;
        if (lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return scm_refuse(root, "a symbolic link");
        if (e == ENOENT) return SVC_ERR_DOES_NOT_EXIST;
        return e == EACCES || e == EPERM ? SVC_ERR_ACCESS_DENIED : scm_errno(e);
    }
    fd_holder folder(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return scm_errno(errno);
    std::string why = folder_problem(st, true);
    if (!why.empty()) return scm_refuse(root, why);
    char real[PATH_MAX];
    if (!realpath(root.c_str(), real)) return scm_errno(errno);
    return check_ancestors(real);
}

int scm_open_trusted(const std::string& path, int flags, int* fd) {
    *fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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
    // The names on the way: a missing one may be created by whoever may
    // write the folder above it, and a link re-pointed by whoever may write
    // the folder that holds it.
    std::string prefix;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos + 1);
        std::string part = path.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        pos = next == std::string::npos ? path.size() : next;
        if (part.empty() || part == ".") continue;
        std::string here = prefix.empty() ? "/" : prefix;
        std::string candidate = prefix + "/" + part;
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) return resolved_problem(here, true);
        if (S_ISLNK(st.st_mode)) {
            std::string why = resolved_problem(here, false);
            if (!why.empty()) return why;
        }
        prefix = candidate;
    }
    return resolved_problem(path, true);
}
