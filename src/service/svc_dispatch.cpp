// A running service's side of the layer: the dispatcher that connects the
// process as its service (takes the lock, opens the control socket), the
// control handler's registration, and the status reports.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/lib.h"
#include "service/service_internal.h"

namespace {
constexpr int LOCK_TRIES = 100;    // 10 ms apart: a query may hold the lock shared for a moment
constexpr int ACCEPT_POLL_MS = 200;
constexpr int CONTROL_READ_MS = 1000;

// Lives as long as the process: threads of the layer may still run while
// the program returns from main.
struct service_side {
    std::once_flag name_once;
    std::string name;                   // the service this process was started as
    std::atomic<bool> entered{false};   // svc_dispatch was called
    std::atomic<bool> connected{false}; // holds the lock and listens
    std::atomic<int> state{0};          // last state reported; 0 none
    std::atomic<bool> stopped{false};
    std::atomic<svc_handler_fn> handler{nullptr};
    std::mutex report_mu;               // check points and the status file
    int check_point = 0;
};
service_side& side() {
    static service_side* s = new service_side;
    return *s;
}

const std::string& start_name() {
    service_side& s = side();
    std::call_once(s.name_once, [&s] {
        const char* name = std::getenv(SCM_ENV_NAME);
        if (name) s.name = name;
        // Programs the service runs (a test's command) are not the service.
        unsetenv(SCM_ENV_NAME);
    });
    return s.name;
}

bool peer_allowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == 0 || cred.uid == geteuid();
}

// One control: read its code, check the caller, hand it to the handler.
void serve_control(int fd) {
    pollfd p{fd, POLLIN, 0};
    unsigned char code = 0;
    if (poll(&p, 1, CONTROL_READ_MS) != 1 || recv(fd, &code, 1, 0) != 1) return;
    char reply = SCM_REPLY_ACCEPTED;
    service_side& s = side();
    svc_handler_fn handler = s.handler.load();
    int state = s.state.load();
    if (!peer_allowed(fd)) reply = SCM_REPLY_DENIED;
    else if (!handler || state == SVC_STOP_PENDING || state == SVC_STOPPED) reply = SCM_REPLY_CANNOT_ACCEPT;
    else handler(code);
    send(fd, &reply, 1, MSG_NOSIGNAL);
}

// Binds the control socket under a temporary name, closes it to all but
// its owner and renames it into place: no step goes through a link, so
// nothing planted under either name can redirect the socket or the mode.
int open_control_socket(const std::string& name, int* error) {
    const std::string path = scm_file(name, SCM_SOCK_SUFFIX), fresh = scm_file(name, SCM_SOCK_NEW_SUFFIX);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (fresh.size() >= sizeof sa.sun_path) {
        *error = scm_errno(ENAMETOOLONG);
        return -1;
    }
    std::memcpy(sa.sun_path, fresh.c_str(), fresh.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = scm_errno(errno);
        return -1;
    }
    unlink(fresh.c_str());  // left by a process that was killed
    // Only root and the owner may connect; the peer check below holds even
    // when the file's mode is widened.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        fchmodat(AT_FDCWD, fresh.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 || listen(fd, 8) != 0 ||
        rename(fresh.c_str(), path.c_str()) != 0) {
        *error = scm_errno(errno);
        unlink(fresh.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Whether fd is still the lock file of the service: a delete that ran
// while this process was starting has removed it, and the service with it.
bool lock_still_installed(const std::string& name, int fd) {
    struct stat held, named;
    scm_record rec;
    return fstat(fd, &held) == 0 && scm_stat_file(scm_file(name, ".lock"), &named) &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino && scm_read_record(name, &rec) == SVC_OK &&
           !rec.deleted;
}

}  // namespace

void svc_notify_init(const char* text) {
    const char* where = std::getenv("NOTIFY_SOCKET");
    if (!text || !where || (where[0] != '/' && where[0] != '@')) return;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    size_t len = std::strlen(where);
    if (len >= sizeof sa.sun_path) return;
    std::memcpy(sa.sun_path, where, len);
    if (sa.sun_path[0] == '@') sa.sun_path[0] = '\0';  // an abstract address
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sendto(fd, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    close(fd);
}

bool svc_started_by_layer() { return !start_name().empty(); }

bool svc_dispatch(const char*, svc_main_fn main, int* error) {
    service_side& s = side();
    const std::string& name = start_name();
    int unused = 0;
    if (!error) error = &unused;
    *error = SVC_OK;
    if (name.empty() || !scm_valid_name(name)) {
        *error = SVC_ERR_NO_CONTROLLER;
        return false;
    }
    if (s.entered.exchange(true)) {
        *error = SVC_ERR_ALREADY_RUNNING;
        return false;
    }
    // The lock stays open, and held, until the process ends.
    int lock_fd = -1;
    int rc = scm_check_folder(false);
    if (rc == SVC_OK) rc = scm_open_trusted(scm_file(name, ".lock"), O_RDWR, &lock_fd);
    if (rc != SVC_OK) {
        *error = rc == SVC_ERR_UNTRUSTED ? rc : SVC_ERR_NO_CONTROLLER;
        s.entered = false;
        return false;
    }
    int tries = 0;
    while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || ++tries >= LOCK_TRIES) {
            close(lock_fd);
            *error = SVC_ERR_ALREADY_RUNNING;
            s.entered = false;
            return false;
        }
        sleep_ms(10);
    }
    if (!lock_still_installed(name, lock_fd)) {
        close(lock_fd);
        *error = SVC_ERR_DOES_NOT_EXIST;
        s.entered = false;
        return false;
    }
    int listen_fd = open_control_socket(name, error);
    if (listen_fd < 0) {
        close(lock_fd);
        s.entered = false;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(s.report_mu);
        scm_write_status(name, scm_status{SVC_START_PENDING, 0, 0, static_cast<int>(getpid())});
    }
    s.connected = true;
    std::thread(main).detach();
    while (!s.stopped) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, ACCEPT_POLL_MS) <= 0) continue;
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_control(fd);
        close(fd);
    }
    close(listen_fd);
    unlink(scm_file(name, SCM_SOCK_SUFFIX).c_str());
    return true;
}

bool svc_register(const char* name, svc_handler_fn handler) {
    service_side& s = side();
    if (!name || !scm_valid_name(name)) {
        lib_message(LIB_ERR, "svc: Invalid name\n");
        return false;
    }
    if (!s.connected || start_name().empty()) {
        lib_message(LIB_ERR, "svc: Service doesn't exist\n");
        return false;
    }
    s.handler = handler;
    return true;
}

bool svc_service_mode() { return side().handler.load() != nullptr; }

void svc_status(int state) {
    service_side& s = side();
    if (!s.handler.load()) return;
    scm_status status{state, 0, 0, static_cast<int>(getpid())};
    {
        std::lock_guard<std::mutex> guard(s.report_mu);
        if (state == SVC_START_PENDING) {
            status.check_point = ++s.check_point;
            status.wait_hint = 300;
        } else if (state == SVC_STOP_PENDING) {
            ++s.check_point;
            status.check_point = ++s.check_point;
            status.wait_hint = 100;
        }
        s.state = state;
        scm_write_status(start_name(), status);
    }
    if (state == SVC_STOPPED) s.stopped = true;
}
