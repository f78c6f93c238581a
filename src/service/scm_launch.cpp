// The detached start of a service's program: a new session, no terminal,
// standard streams on /dev/null, working folder /, default signal handling,
// umask 022, and an environment of its own (the allowed part of the
// record's, the database folder and the service's name), as a service
// manager would start it. Nothing else of the starter's environment passes:
// NOTIFY_SOCKET in particular stays with trvlsc boot, the one that reports
// to systemd.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "service/service_internal.h"

namespace {

// Reads exactly size bytes; false at end of file or on error.
bool read_exact(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Only async-signal-safe calls from here to the exec: the caller may have
// other threads.
[[noreturn]] void exec_service(const char* path, char* const* argv, char* const* envp, int report_fd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    if (chdir("/") != 0) _exit(127);
    umask(022);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (null_fd > 2) close(null_fd);
    }
    // Every other descriptor but the report pipe, which closes on exec.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != report_fd) close(fd);
    syscall(SYS_close_range, 1024u, ~0u, 0u);
    execve(path, argv, envp);
    int e = errno;
    ssize_t ignored = write(report_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

}  // namespace

const std::vector<std::string>& svc_environment_names() {
    static const std::vector<std::string> names = {"PATH",       "HOME", "LANG", "LC_ALL", "TZ",
                                                   "SystemRoot", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    return names;
}

bool scm_env_allowed(const std::string& key) {
    for (const std::string& name : svc_environment_names())
        if (key == name) return true;
    return false;
}

int scm_launch(const scm_record& rec, int* pid, int* pidfd) {
    *pid = 0;
    *pidfd = -1;
    // Everything the child needs is built before the fork. A record written
    // before the allow-list existed is held to it too.
    std::vector<std::string> env_text;
    for (const std::string& var : rec.env)
        if (scm_env_allowed(var.substr(0, var.find('=')))) env_text.push_back(var);
    env_text.push_back(std::string(SCM_ENV_ROOT) + "=" + svc_root());
    env_text.push_back(std::string(SCM_ENV_NAME) + "=" + rec.name);
    std::vector<char*> envp;
    for (std::string& var : env_text) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string path = rec.path;
    char* argv[] = {path.data(), nullptr};

    int report[2], release[2];
    if (pipe2(report, O_CLOEXEC) != 0) return scm_errno(errno);
    if (pipe2(release, O_CLOEXEC) != 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        return scm_errno(e);
    }
    pid_t middle = fork();
    if (middle < 0) {
        int e = errno;
        for (int fd : {report[0], report[1], release[0], release[1]}) close(fd);
        return scm_errno(e);
    }
    if (middle == 0) {
        // The middle process leads a new session and leaves, so the service
        // is nobody's child and never gets a terminal. It leaves only once
        // the caller has a pidfd for the service: until then the service's
        // pid cannot pass to another process, even if the service has ended.
        close(report[0]);
        close(release[1]);
        setsid();
        pid_t service = fork();
        if (service == 0) exec_service(path.c_str(), argv, envp.data(), report[1]);
        int sent = service > 0 ? service : -errno;
        ssize_t ignored = write(report[1], &sent, sizeof sent);
        (void)ignored;
        close(report[1]);
        char byte;
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(report[1]);
    close(release[0]);
    int sent = 0, exec_error = 0;
    int rc = SVC_OK;
    if (!read_exact(report[0], &sent, sizeof sent)) rc = scm_errno(ECHILD);
    else if (sent < 0) rc = scm_errno(-sent);
    else if (read_exact(report[0], &exec_error, sizeof exec_error)) rc = scm_errno(exec_error);
    else *pid = sent;
    close(report[0]);
    if (rc == SVC_OK) {
        *pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
        if (*pidfd < 0) rc = scm_errno(errno);
    }
    close(release[1]);
    // Another thread of the caller may reap it first; that is fine.
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return rc;
}
