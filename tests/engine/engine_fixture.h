// The scheduler's tests: a home folder of their own, default settings, a
// memory screen, an empty test list, the engine in its start-up state and a
// clock the test sets. Passes are driven one at a time with engine_pass;
// runs happen in real worker threads.
//
// GATE() is a script command for these tests: it blocks its run until the
// test opens the gate of that test's id (true), or an abort is asked for the
// test (false). It lets a test hold runs open while it drives passes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "engine/engine_core.h"
#include "support/files.h"
#include "engine/engine_internal.h"
#include "engine/store_internal.h"

class EngineTest : public ::testing::Test {
protected:
    // 2024-03-01 10:00:00 UTC, a Friday.
    static constexpr time32 kStart = 1709287200;

    static std::atomic<time32>& clock_value() {
        static std::atomic<time32> now{kStart};
        return now;
    }
    static time32 fake_clock() { return clock_value().load(); }
    static void set_now(time32 t) { clock_value() = t; }
    static void advance(int seconds) { clock_value() += seconds; }

    struct gates {
        std::mutex mu;
        std::condition_variable cv;
        std::set<int> open;
        std::set<int> reached;  // tests whose run has come to GATE()
        bool all_open = false;
    };
    static gates& gate() {
        static gates g;
        return g;
    }
    static int gate_command(script_run& run, const scr_args&) {
        auto* test = static_cast<test_rec*>(run.test);
        gates& g = gate();
        std::unique_lock<std::mutex> lock(g.mu);
        g.reached.insert(test->id);
        while (!g.all_open && !g.open.count(test->id)) {
            if (tst_abort_pending(test)) return 0;
            g.cv.wait_for(lock, std::chrono::milliseconds(10));
        }
        return 1;
    }
    static bool reached_gate(const test_rec* t) {
        std::lock_guard<std::mutex> lock(gate().mu);
        return gate().reached.count(t->id) != 0;
    }
    static void open_gate(const test_rec* t) {
        std::lock_guard<std::mutex> lock(gate().mu);
        gate().open.insert(t->id);
        gate().cv.notify_all();
    }
    // Closes t's gate again, so that its next run waits at GATE() too.
    static void close_gate(const test_rec* t) {
        std::lock_guard<std::mutex> lock(gate().mu);
        gate().open.erase(t->id);
    }
    static void open_all_gates() {
        std::lock_guard<std::mutex> lock(gate().mu);
        gate().all_open = true;
        gate().cv.notify_all();
    }

    static bool stop_check(void* test) { return tst_abort_take(static_cast<test_rec*>(test)); }

    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        char tmpl[] = "/tmp/trevalo_engine_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        cfg_reset();
        cfg_set("HOMEDIR", home_.c_str());
        cfg_set("DATEFORMAT", "%Y-%m-%d %H:%M:%S");
        set_now(kStart);
        tst_set_clock(fake_clock);
        store_reset_for_tests();
        tst_set_screen(&screen_);
        engine_reset_for_tests();
        {
            std::lock_guard<std::mutex> lock(gate().mu);
            gate().open.clear();
            gate().reached.clear();
            gate().all_open = false;
        }
        static bool registered = [] {
            tst_register_commands();
            scr_register("GATE", 0, gate_command);
            return true;
        }();
        (void)registered;
        scr_set_stop_check(stop_check);
    }

    void TearDown() override {
        open_all_gates();
        EXPECT_TRUE(wait_for([] { return tst_running_count() == 0; }));
        // Let the worker threads finish their last steps before the list goes.
        engine_after_loop();
        store_reset_for_tests();
        engine_reset_for_tests();
        tst_set_screen(nullptr);
        tst_set_clock(nullptr);
        cfg_reset();
        std::filesystem::remove_all(home_);
    }

    // An enabled idle raw TCP test with its row that runs script every
    // interval seconds, last run long ago.
    test_rec* add_test(const char* description, const char* script, int interval = 60) {
        test_rec* t = tst_new(0);
        EXPECT_NE(t, nullptr);
        if (!t) return nullptr;
        var_set(t->vars, "DESCRIPTION", description);
        t->script_text = script;
        t->interval = interval;
        t->status = TST_IDLE;
        tst_add_row(t, false);
        return t;
    }

    // One pass; its result (false: the loop would end).
    static bool pass() {
        int sleep = 0;
        return engine_pass(&sleep);
    }

    // Polls cond every 5 ms for up to ms milliseconds.
    static bool wait_for(const std::function<bool()>& cond, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Fields the workers change, read under the tests lock.
    static int status(const test_rec* t) {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        EXPECT_TRUE(guard);
        return t->status;
    }
    static int queue_pos(const test_rec* t) {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        EXPECT_TRUE(guard);
        return t->status == TST_QUEUED ? engine_queue_place(t->id) : 0;
    }
    // The runs counted so far; -1 while a run is in progress (its worker
    // counts it without the tests lock, and is done once the test is idle).
    static int run_count(const test_rec* t) {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        EXPECT_TRUE(guard);
        return t->status == TST_RUNNING ? -1 : t->run_count;
    }
    // Opens t's gate and waits until its run has ended.
    static bool finish(const test_rec* t) {
        open_gate(t);
        return wait_for([t] { return status(t) != TST_RUNNING; });
    }

    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    // Seconds since 1970 of a UTC date and time.
    static time32 utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
        struct tm tm = {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return static_cast<time32>(timegm(&tm));
    }
    static struct tm local(time32 t) {
        struct tm tm = {};
        local_time(t, &tm);
        return tm;
    }

    memory_screen screen_;
    std::string home_;
};
