// A home folder of its own, default settings, a memory screen, an empty test
// list and the registered commands, for the command and report tests. Runs
// go through tst_run as the engine's workers do.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "channel/channel.h"
#include "engine/engine_core.h"
#include "support/files.h"
#include "engine/store_internal.h"

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_commands_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        cfg_reset();
        cfg_set("HOMEDIR", home_.c_str());
        cfg_set("TIMEOUT", "2");
        store_reset_for_tests();
        tst_set_screen(&screen_);
        tst_register_commands();
        scr_set_stop_check(stop_check);
    }

    void TearDown() override {
        scr_set_stop_check(nullptr);
        store_reset_for_tests();
        tst_set_screen(nullptr);
        cfg_reset();
        std::filesystem::remove_all(home_);
    }

    static bool stop_check(void* test) { return tst_abort_take(static_cast<test_rec*>(test)); }

    // A test in the list that runs script.
    test_rec* add_test(const std::string& script, const char* description = "probe") {
        test_rec* t = tst_new(0);
        EXPECT_NE(t, nullptr);
        if (!t) return nullptr;
        var_set(t->vars, "DESCRIPTION", description);
        t->status = TST_IDLE;
        t->script_text = script;
        return t;
    }

    // Runs the test's script once in this thread with a fresh channel, freed
    // afterwards as the engine does.
    static void run(test_rec* t) {
        tcp_new(&t->channel);
        tst_run(t);
        tcp_set_exit(t->channel);
        tcp_free(&t->channel);
    }

    memory_screen screen_;
    std::string home_;
};

// A run record for calling one command directly, its locals left to read.
struct direct_run {
    test_rec test;
    script_run run;
    direct_run() {
        run.test = &test;
        run.test_vars = &test.vars;
    }
    // Calls the registered command name with the arguments given.
    int call(const char* name, std::initializer_list<std::string> args) {
        std::string piece = std::string(name) + "(";
        cmd_handler h = scr_find_command(piece.c_str());
        EXPECT_NE(h, nullptr) << name;
        if (!h) return -1;
        scr_args a;
        size_t i = 0;
        for (const std::string& s : args) a[i++] = s;
        return h(run, a);
    }
    const std::string& local(const char* name) { return var_get(run.locals, name); }
};
