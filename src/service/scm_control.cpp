// The caller's side of the control socket, and the queries of the
// operator's view.
#include <errno.h>
#include <poll.h>
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "service/service_internal.h"

namespace {
// How long a service's handler may take to answer, as a service manager
// allows.
constexpr int REPLY_WAIT_MS = 30000;

int access_denied_or(int e) { return e == EPERM || e == EACCES ? SVC_ERR_ACCESS_DENIED : scm_errno(e); }

}  // namespace

int scm_send_control(const std::string& name, int control) {
    scm_record rec;
    int lock_fd = -1;
    int rc = scm_open_service(name, &rec, &lock_fd);
    if (rc != SVC_OK) return rc;
    fd_holder lock(lock_fd);
    if (!scm_lock_held(lock.get())) return SVC_ERR_NOT_ACTIVE;

    std::string path = scm_file(name, SCM_SOCK_SUFFIX);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return scm_errno(ENAMETOOLONG);
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    fd_holder sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return scm_errno(errno);
    if (connect(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int e = errno;
        if (e == EACCES || e == EPERM) return SVC_ERR_ACCESS_DENIED;
        // Its lock is held but nothing answers yet (the dispatcher is
        // connecting) or any more (the process is ending).
        if (e == ENOENT || e == ECONNREFUSED) return scm_lock_held(lock.get()) ? SVC_ERR_CANNOT_ACCEPT_CONTROL : SVC_ERR_NOT_ACTIVE;
        return scm_errno(e);
    }
    // Whoever answers must be root or the caller: the one who bound the
    // socket in the service's folder.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return scm_errno(errno);
    if (cred.uid != 0 && cred.uid != geteuid())
        return scm_refuse(path, "answered by user " + std::to_string(cred.uid) + ", neither root nor the caller");
    unsigned char code = static_cast<unsigned char>(control);
    if (send(sock.get(), &code, 1, MSG_NOSIGNAL) != 1) return scm_lock_held(lock.get()) ? SVC_ERR_CANNOT_ACCEPT_CONTROL : SVC_ERR_NOT_ACTIVE;
    pollfd p{sock.get(), POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, REPLY_WAIT_MS)) < 0 && errno == EINTR) {
    }
    if (ready == 0) return SVC_ERR_REQUEST_TIMEOUT;
    char reply = 0;
    if (recv(sock.get(), &reply, 1, 0) != 1) return scm_lock_held(lock.get()) ? SVC_ERR_CANNOT_ACCEPT_CONTROL : SVC_ERR_NOT_ACTIVE;
    switch (reply) {
    case SCM_REPLY_ACCEPTED: return SVC_OK;
    case SCM_REPLY_DENIED: return SVC_ERR_ACCESS_DENIED;
    default: return SVC_ERR_CANNOT_ACCEPT_CONTROL;
    }
}

int svc_control(const char* name, int control) { return scm_send_control(name ? name : "", control); }

bool svc_query(const char* name, svc_info* info, int* error) {
    *info = svc_info{};
    const std::string service = name ? name : "";
    scm_record rec;
    int lock_fd = -1;
    int rc = scm_open_service(service, &rec, &lock_fd);
    bool outsider = false;
    if (rc == SVC_ERR_ACCESS_DENIED) {
        // Another user: the record and the lock are the owner's alone, but
        // the kernel tells whether the lock is held and the status file is
        // readable by all. The service's name is all the record gives away.
        struct stat st;
        if (scm_stat_file(scm_file(service, ".service"), &st) && S_ISREG(st.st_mode)) {
            rec = scm_record{};
            rec.name = service;
            rc = SVC_OK;
            outsider = true;
        }
    }
    if (rc != SVC_OK) {
        if (error) *error = rc;
        return false;
    }
    info->name = rec.name;
    info->display = rec.display;
    info->path = rec.path;
    info->start_type = rec.start_type;
    info->marked_for_delete = rec.deleted;
    info->running = outsider ? scm_lock_held_by_path(service) : lock_fd >= 0 && scm_lock_held(lock_fd);
    if (lock_fd >= 0) close(lock_fd);
    scm_status status;
    if (info->running && scm_read_status(rec.name, &status)) {
        info->state = status.state;
        info->check_point = status.check_point;
        info->wait_hint = status.wait_hint;
        info->pid = status.pid;
    }
    if (error) *error = SVC_OK;
    return true;
}

namespace {

// Whether process pid has the file dev/ino open.
bool has_open(int pid, dev_t dev, ino_t ino) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] == '.') continue;
        if (stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool process_alive(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

}  // namespace

int svc_signal(const char* name, int sig) {
    const std::string service = name ? name : "";
    scm_record rec;
    int lock_fd = -1;
    int rc = scm_open_service(service, &rec, &lock_fd);
    if (rc != SVC_OK) return rc;
    fd_holder lock(lock_fd);
    struct stat st;
    if (!scm_lock_held(lock.get()) || fstat(lock.get(), &st) != 0) return SVC_ERR_NOT_ACTIVE;
    // The holder as the kernel lists it, pinned by a pidfd, and checked
    // again once pinned: the signal reaches that process or nobody.
    int pid = scm_lock_holder(st.st_dev, st.st_ino);
    if (pid <= 1) return SVC_ERR_NOT_ACTIVE;
    fd_holder pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) return errno == ESRCH ? SVC_ERR_NOT_ACTIVE : scm_errno(errno);
    if (scm_lock_holder(st.st_dev, st.st_ino) != pid || !has_open(pid, st.st_dev, st.st_ino) ||
        !process_alive(pidfd.get()))
        return SVC_ERR_NOT_ACTIVE;
    if (syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) != 0)
        return errno == ESRCH ? SVC_ERR_NOT_ACTIVE : access_denied_or(errno);
    return SVC_OK;
}
