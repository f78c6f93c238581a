// Acting as a hostile local user: runs a step in a child process that has
// become the user nobody, as that user would do it by hand.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

inline constexpr uid_t NOBODY_UID = 65534;

// Runs step as nobody (uid and gid 65534, no other groups) in a child
// process; true when it returned true there. Keep step to plain system
// calls: the child of a process with threads may not take locks.
inline bool as_nobody(const std::function<bool()>& step) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(NOBODY_UID, NOBODY_UID, NOBODY_UID) != 0 ||
            setresuid(NOBODY_UID, NOBODY_UID, NOBODY_UID) != 0)
            _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
