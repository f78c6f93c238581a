// A home folder of its own, default settings, a memory screen, an empty test
// list and a clock the test sets, for the result, action and row tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/store_internal.h"

class ResultsTest : public ::testing::Test {
protected:
    // 2024-03-01 10:00:00 UTC.
    static constexpr time32 kTen = 1709287200;

    static std::atomic<time32>& clock_value() {
        static std::atomic<time32> now{kTen};
        return now;
    }
    static time32 fake_clock() { return clock_value().load(); }

    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        char tmpl[] = "/tmp/trevalo_results_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        cfg_reset();
        cfg_set("HOMEDIR", home_.c_str());
        cfg_set("DATEFORMAT", "%Y-%m-%d %H:%M:%S");
        clock_value() = kTen;
        tst_set_clock(fake_clock);
        store_reset_for_tests();
        tst_set_screen(&screen_);
    }

    void TearDown() override {
        store_reset_for_tests();
        tst_set_screen(nullptr);
        tst_set_clock(nullptr);
        tst_set_sound_player(nullptr);
        tst_set_beep(nullptr);
        cfg_reset();
        std::filesystem::remove_all(home_);
    }

    static void set_now(time32 t) { clock_value() = t; }

    // A new test of type (0 is TCP) with its row, described as description.
    test_rec* add_test(const char* description, int type = 0) {
        test_rec* t = tst_new(type);
        EXPECT_NE(t, nullptr);
        if (!t) return nullptr;
        var_set(t->vars, "DESCRIPTION", description);
        t->status = TST_IDLE;
        tst_add_row(t, false);
        return t;
    }

    static action_rec* add_action(test_rec* t, int kind, int after, int repeat = 0, int every = 1,
                                  int notify = 0) {
        auto* a = new action_rec;
        a->action = kind;
        a->after = after;
        a->enabled = 1;
        a->repeat = repeat;
        a->repeat_every = every;
        a->notify_success = notify;
        action_rec** tail = &t->actions;
        while (*tail) tail = &(*tail)->next;
        *tail = a;
        return a;
    }

    // Records one result at time at, as SUCCESS or FAILURE would: the run
    // began run_time seconds earlier.
    static void result(test_rec* t, bool success, time32 at, int run_time = 0, const char* message = "down") {
        set_now(at);
        t->run_started = at - run_time;
        t->last_run = at;
        script_run run;
        run.test = t;
        run.test_vars = &t->vars;
        tst_doactions(run, success, success ? "" : message);
    }

    static std::string var(test_rec* t, const char* name) { return var_get(t->vars, name); }

    memory_screen screen_;
    std::string home_;
};
