// A sound player for the console front end: a command-line wave player,
// when one is installed, started without waiting for it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <string>
#include <thread>

#include "engine/engine_core.h"
#include "engine/results_internal.h"

namespace {

// The first of the known players found on PATH; empty when none is.
std::string find_player() {
    const char* path = getenv("PATH");
    if (!path) return {};
    for (const char* name : {"aplay", "paplay", "pw-play"}) {
        std::string dirs = path;
        size_t pos = 0;
        while (pos <= dirs.size()) {
            size_t end = dirs.find(':', pos);
            if (end == std::string::npos) end = dirs.size();
            // An empty entry of PATH names the current folder.
            std::string candidate = end > pos ? dirs.substr(pos, end - pos) : std::string(".");
            candidate.append("/").append(name);
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            pos = end + 1;
        }
    }
    return {};
}

}  // namespace

bool tst_command_sound_player(const char* file) {
    if (!file || !*file || access(file, R_OK) != 0) return false;
    static const std::string player = find_player();
    if (player.empty()) return false;
    // The file name goes to the player as one argument, never through a
    // shell, so no name can run anything else.
    std::string arg = file;
    char* argv[] = {const_cast<char*>(player.c_str()), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = tst_spawn_clean(&pid, player.c_str(), &actions, argv, false);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Playback goes on by itself; a detached waiter collects the player.
    try {
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the waiter: the sound still plays; the finished
        // player stays a zombie until the program ends.
    }
    return true;
}
