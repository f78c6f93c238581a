// The caller's side of the control socket, and the queries of the
// operator's view.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "service/service_internal.h"

namespace {
// How long a service's handler may take to answer, as a service manager
// allows.
constexpr int REPLY_WAIT_MS = 30000;

}  // namespace

int scm_send_control(const std::string& name, int control) {
    scm_record rec;
    int lock_fd = -1;
    int rc = scm_open_service(name, &rec, &lock_fd);
    if (rc != SVC_OK) return rc;
    fd_holder lock(lock_fd);
    if (!scm_lock_held(lock.get())) return SVC_ERR_NOT_ACTIVE;

    std::string path = scm_file(name, ".sock");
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
    if (rc != SVC_OK) {
        // A record others may read, behind a lock only its owner may open.
        if (rc != SVC_ERR_ACCESS_DENIED || scm_read_record(service, &rec) != SVC_OK) {
            if (error) *error = rc;
            return false;
        }
    }
    info->name = rec.name;
    info->display = rec.display;
    info->path = rec.path;
    info->start_type = rec.start_type;
    info->marked_for_delete = rec.deleted;
    info->running = lock_fd >= 0 && scm_lock_held(lock_fd);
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
