// The actions a test fires after failures: bring the window to the front,
// play a sound, send an e-mail notification, execute a command.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "engine/results_internal.h"

extern char** environ;

namespace {

constexpr size_t kMaxCommandLine = 1023;
// How often a running command is looked at, and how long it has after
// SIGTERM before its process group gets SIGKILL.
constexpr int kExecPollMs = 20;
constexpr auto kExecTermGrace = std::chrono::seconds(2);

void terminal_bell() {
    // The controlling terminal, not standard output, which may carry the
    // console front end's lines or be a pipe.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = write(fd, "\a", 1);
    (void)ignored;
    close(fd);
}

std::atomic<sound_player> installed_player{nullptr};
std::atomic<beep_fn> installed_beep{nullptr};

}  // namespace

int tst_spawn_clean(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                    bool own_group) {
    // The front ends block SIGINT, SIGTERM and SIGHUP in every thread, and a
    // spawned program would keep that mask (and any ignored signal): it
    // could then be neither interrupted nor terminated.
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
    int rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0 && own_group) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
    if (rc == 0) rc = posix_spawn(pid, path, actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc;
}

void tst_set_sound_player(sound_player player) { installed_player.store(player); }
void tst_set_beep(beep_fn beep) { installed_beep.store(beep); }

void tst_action_totop(test_rec* test, action_rec*) {
    tst_log(test, "%d: tst_action_totop\n", test->id);
    screen& scr = tst_screen();
    scr.minimise();
    scr.bring_to_front();
}

void tst_action_sound(test_rec*, action_rec* action) {
    if (cfg_get_int("SOUNDON") == 0) return;
    sound_player player = installed_player.load();
    if (player && player(var_get(action->vars, "FILE").c_str())) return;
    beep_fn beep = installed_beep.load();
    (beep ? beep : terminal_bell)();
}

void tst_action_exec(test_rec* test, action_rec* action) {
    std::string line = var_get(action->vars, "COMMAND") + " " + var_get(action->vars, "ARGUMENTS");
    if (line.size() > kMaxCommandLine) line.resize(kMaxCommandLine);
    // Running the operator's command is the point of this action; it goes to
    // the shell as one line, as it would to the command interpreter.
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, line.data(), nullptr};
    pid_t pid;
    // In a process group of its own, so that an abort ends the command and
    // whatever it started.
    if (tst_spawn_clean(&pid, "/bin/sh", nullptr, argv, true) != 0) return;
    int status;
    bool terminated = false;
    std::chrono::steady_clock::time_point killed_at{};
    for (;;) {
        pid_t rc = waitpid(pid, &status, WNOHANG);
        if (rc == pid || (rc < 0 && errno != EINTR)) break;
        // The test's abort (its deadline, the user, Exit) ends the command:
        // SIGTERM first, SIGKILL for a group that outlives a short grace.
        if (!terminated && tst_abort_pending(test)) {
            tst_log(test, "%d: tst_action_exec: the run is aborted; ending its command\n", test ? test->id : 0);
            kill(-pid, SIGTERM);
            terminated = true;
            killed_at = std::chrono::steady_clock::now();
        } else if (terminated && std::chrono::steady_clock::now() - killed_at > kExecTermGrace) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        sleep_ms(kExecPollMs);
    }
    // What the command left running in its group goes with it once it was aborted.
    if (terminated) kill(-pid, SIGKILL);
}

void tst_action_email(test_rec* test, action_rec* action) {
    // The notification runs on a copy of the action's parameters: a save of
    // the store walks them meanwhile, and a slow mail server must not leave
    // it an action without HOST, PORT, FROM or TO.
    auto* note = new test_rec;
    note->type = note->script_kind = 13;
    {
        lib_plain_guard guard(result_text_mutex());
        note->vars = var_copy(action->vars);
    }
    // The failing test's variables, prefixed XT_, for the notification script.
    var_list copies = var_copy_prefixed(test->vars, "XT_", 1);
    var_merge(note->vars, copies);
    note->channel = test->channel;
    // The notification stops with the failing test's run (its deadline, the
    // user's abort, Exit).
    note->parent = test;
    tst_run(note);
    note->channel = nullptr;  // the failing test's, not ours to free

    // Only the values the run computed go back; they are never stored. The
    // XT_ copies stay, emptied, as they always did.
    {
        lib_plain_guard guard(result_text_mutex());
        for (const var_entry* e = note->vars.head; e; e = e->next) {
            if (!e->default_flag || e->name.rfind("XT_", 0) == 0) continue;
            if (var_entry* target = var_set(action->vars, e->name, e->value, 1)) target->default_flag = 1;
        }
        var_merge(action->vars, copies);
        var_clear_prefixed(action->vars, "XT_");
    }
    delete note->run;
    note->run = nullptr;
    delete note;
}
