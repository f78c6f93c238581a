// The program's life cycle around the engine: opening (settings and hooks),
// starting, the exit, the saves at the end, and a single foreground run.
#include "engine/engine_internal.h"
#include "engine/store_internal.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "channel/channel.h"
#include "ping/ping.h"

namespace {

struct lifecycle_state {
    std::function<void()> before_save;
    bool saved = false;
    std::string save_errors;  // what the save at the end could not save
    bool finished = false;
};
lifecycle_state& lifecycle() {
    static lifecycle_state state;
    return state;
}

std::string date_now() { return cfg_date_text(tst_now()); }

void append_error(std::string* err, const std::string& text) {
    if (!err || text.empty()) return;
    if (!err->empty()) *err += "\n";
    *err += text;
}

// Saves what a session changed; the texts of what failed go to *err.
void save_all(std::string* err) {
    if (auto& hook = lifecycle().before_save) hook();
    std::string text;
    if (!tst_save(&text)) append_error(err, text);
    text.clear();
    if (!cfg_save(&text)) append_error(err, text);
}

}  // namespace

namespace {

// Every test's run holds a socket, and thousands may run at once: the soft
// limit of open files (often 1,024) is raised to the hard one.
void raise_open_files_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
        lib_message(LIB_ERR, "Could not raise the open files limit to %llu: %s", static_cast<unsigned long long>(files.rlim_max),
                    strerror(errno));
}

}  // namespace

bool engine_open(const engine_options& options, std::string* err) {
    if (err) err->clear();
    lib_set_message_hook(options.messages);
    raise_open_files_limit();
    std::string refused;
    bool loaded = cfg_startup(options.argc, options.argv, options.service, &refused);
    // The home folder is opened here, once; its files are opened through it.
    // A folder that is missing is not refused: claiming it says so.
    lib_path_refusal home;
    if (refused.empty() && !engine_home_dir(&home) && home.error == 0) refused = home.text();
    // The key of the stored passwords, beside the settings.
    lib_path_refusal key;
    if (refused.empty() && !lib_check_path(cfg_folder() + "/" + SECRET_KEY_FILE, lib_trust_strict(), &key))
        refused = key.text();
    engine_set_open_refusal(refused);
    if (!refused.empty()) {
        // Nothing is read or run: the front end says why and ends.
        if (err) *err = refused;
        return false;
    }
    crash_set_folder(cfg_get("HOMEDIR"));
    scr_set_date_formatter(date_now);
    tst_set_computername();
    tst_register_commands();
    tst_set_screen(options.scr);
    tst_set_sound_player(options.player);
    tst_set_beep(options.beep);
    lifecycle() = lifecycle_state{};
    lifecycle().before_save = options.before_save;
    engine_set_thread_start_hook(options.engine_thread_start);
    if (!loaded && err) *err = "The settings could not be read from " + cfg_file_path() + "; the defaults apply.";
    return loaded;
}

bool engine_start(std::string* err) {
    if (tst_engine_start()) return true;
    if (err) *err = "The engine could not start.";
    return false;
}

void engine_request_exit() { tst_request_stop(); }

bool engine_finished(std::string* err) {
    if (err) err->clear();
    lifecycle_state& l = lifecycle();
    if (l.finished) return true;
    // The thread's very last step comes after the stop state: a new start
    // must not find it still running.
    if (tst_stop_state() != -1 || engine().thread_running) return false;
    if (!l.saved) {
        ping_stop();
        tst_summary_flush();
        save_all(&l.save_errors);
        l.saved = true;
    }
    // A test that a dialog still holds is not freed: the front end closes
    // the dialog and asks again. A dialog that let go while the tests lock
    // was taken handed its release over; it is done here, the engine's
    // thread having ended.
    tst_run_posted();
    if (tst_free_all() > 0) return false;
    if (err) *err = l.save_errors;
    l.finished = true;
    return true;
}

bool engine_load_alone(void (*loaded)(), std::string* err, bool runs) {
    if (err) err->clear();
    if (!engine_claim_home(err)) return false;
    tst_engine_prepare(runs);
    tst_set_load_hooks(nullptr, loaded);
    tst_summary_set_indexed(false);
    tst_load();
    return true;
}

run_outcome engine_run_once(int id, std::string* err) {
    // One run reads one test's statistics: not every test's, and without a
    // window over the whole summary file.
    if (!engine_load_alone(tst_results_loaded, err, true)) return RUN_NO_RESULT;

    run_outcome outcome = RUN_NO_TEST;
    test_rec* test = tst_find(id);
    if (test) tst_publish_stats(test);
    if (test) {
        int good = test->good_recent, bad = test->bad_recent;
        {
            tests_lock_always guard(__FILE__, __LINE__);
            test->status = TST_RUNNING;
            ++test->run_serial;
            test->run_started = tst_now();
            test->live_log = 1;
            test->overdue = 0;
            tcp_new(&test->channel);
        }
        {
            // No engine passes here: a watchdog applies the run's deadline.
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
            std::thread watchdog([&] {
                std::unique_lock<std::mutex> lock(mu);
                auto limit = std::chrono::seconds(engine_run_deadline_seconds());
                if (cv.wait_for(lock, limit, [&] { return done; })) return;
                test->overdue = 1;
                tst_abort(test->id);
            });
            tst_run(test);
            {
                std::lock_guard<std::mutex> lock(mu);
                done = true;
            }
            cv.notify_all();
            watchdog.join();
        }
        if (test->channel) {
            tcp_set_exit(test->channel);
            tcp_free(&test->channel);
        }
        outcome = test->good_recent > good ? RUN_PASSED : test->bad_recent > bad ? RUN_FAILED : RUN_NO_RESULT;
        std::string text;
        if (!tst_save(&text)) append_error(err, text);
    } else {
        append_error(err, "no test has the id " + std::to_string(id));
    }
    ping_stop();
    tst_free_all();
    return outcome;
}

void engine_close() {
    tst_set_screen(nullptr);
    tst_set_sound_player(nullptr);
    tst_set_beep(nullptr);
    lib_set_message_hook(nullptr);
    engine_set_thread_start_hook(nullptr);
    engine_release_home();
    lifecycle() = lifecycle_state{};
}
