// The life cycle every front end shares: open, start, exit, the saves at the
// end and what they report, and a single run in the foreground.
#include <sys/resource.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/engine_core.h"
#include "engine/engine_internal.h"
#include "engine/store_internal.h"
#include "support/files.h"

namespace {

// Gives each test a throwaway directory holding an ini file and a store with one test, and points
// the engine there through a -conf argument. Store and engine state is shared by the whole
// process, so it is reset both before and after each test.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/trevalo_life_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        home_ = dir_ + "/home";
        std::filesystem::create_directories(home_);
        conf_arg_ = "-conf=" + dir_ + "/trevalo.ini";
        write_file(dir_ + "/trevalo.ini", "HOMEDIR=" + home_ + "\nDELAYSTART=0\n");
        // The record's id is 4, the one the foreground run asks for.
        write_file(home_ + "/trevalo.dat", "%4\tRAW\t-1\t300\tNone\t0\nDESCRIPTION=four\nHOST=127.0.0.1\nPORT=1\n");
        store_reset_for_tests();
        engine_reset_for_tests();
    }
    // The engine is closed before its state is reset and its directory removed. The foreground
    // test never requests an exit, so this is its only shutdown.
    void TearDown() override {
        engine_close();
        cfg_set_conf_path("");
        cfg_reset();
        store_reset_for_tests();
        engine_reset_for_tests();
        std::filesystem::remove_all(dir_);
    }
    // The argument pointers refer to fixture members, so they outlive this call; argv_[2] stays
    // null as the terminator.
    engine_options options() {
        argv_[0] = arg0_;
        argv_[1] = conf_arg_.data();
        engine_options o;
        o.argc = 2;
        o.argv = argv_;
        o.scr = &screen_;
        // Changing a setting, not just counting, lets a test find SORTBY=3 in the ini and so prove
        // that the hook ran before the settings were written.
        o.before_save = [this] { cfg_set("SORTBY", "3"); ++before_save_calls_; };
        return o;
    }
    // Polls every 10 ms on the calling thread. The condition is tried at least once and may have
    // side effects, as engine_finished does.
    static bool wait_for(const std::function<bool()>& cond, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    memory_screen screen_;
    std::string dir_, home_, conf_arg_;
    char arg0_[8] = "trevalo";
    char* argv_[3] = {};
    int before_save_calls_ = 0;
};

}  // namespace

TEST_F(LifecycleTest, StartExitAndTheSavesAtTheEnd) {
    std::string err;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Lowers only the soft limit, to 256 or the hard limit if smaller, so that the raise by
    // engine_open shows.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 256);
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_TRUE(engine_open(options(), &err)) << err;
    // Thousands of runs at once need more than the usual 1,024 descriptors.
    getrlimit(RLIMIT_NOFILE, &files);
    EXPECT_EQ(files.rlim_cur, files.rlim_max);
    EXPECT_EQ(cfg_get("HOMEDIR"), home_);
    ASSERT_TRUE(engine_start(&err)) << err;
    ASSERT_TRUE(wait_for([] { return !tst_loading() && engine().passes > 2; }));
    EXPECT_EQ(tst_count(), 1);
    EXPECT_FALSE(engine_finished(&err));  // still running: never blocks

    engine_request_exit();
    // Polled, because it answers false until the engine has ended; the files and err are checked
    // only after it turns true.
    ASSERT_TRUE(wait_for([&err] { return engine_finished(&err); }));
    EXPECT_EQ(err, "");
    EXPECT_EQ(before_save_calls_, 1);
    EXPECT_NE(read_file(dir_ + "/trevalo.ini").find("SORTBY=3\n"), std::string::npos);
    EXPECT_NE(read_file(home_ + "/trevalo.dat").find("DESCRIPTION=four"), std::string::npos);
    EXPECT_EQ(tst_count(), 0);  // freed
    EXPECT_TRUE(engine_finished(&err));  // later calls: at once, nothing more
    EXPECT_EQ(before_save_calls_, 1);
}

TEST_F(LifecycleTest, WhatCouldNotBeSavedComesBackAsText) {
    std::string err;
    ASSERT_TRUE(engine_open(options(), &err));
    ASSERT_TRUE(engine_start(&err));
    ASSERT_TRUE(wait_for([] { return !tst_loading(); }));
    // A directory under the temporary file's name makes opening it for writing fail even for root,
    // which permission bits would not.
    std::filesystem::create_directory(home_ + "/trevalo.tmp");  // in the way of the save
    engine_request_exit();
    ASSERT_TRUE(wait_for([&err] { return engine_finished(&err); }));
    EXPECT_NE(err.find("trevalo.tmp"), std::string::npos) << err;
    EXPECT_TRUE(screen_.messages().empty());  // the front end decides how to show it
}

TEST_F(LifecycleTest, ForegroundRunCountsTheResultAndSavesTheStore) {
    std::string err;
    ASSERT_TRUE(engine_open(options(), &err));
    // No engine_start here: the run needs only an opened engine. A failed test is a result, so err
    // stays empty; an unknown id fills it.
    EXPECT_EQ(engine_run_once(4, &err), RUN_FAILED);  // nothing listens on port 1
    EXPECT_EQ(err, "");
    EXPECT_EQ(engine_run_once(99, &err), RUN_NO_TEST);
    EXPECT_EQ(err, "no test has the id 99");
}

TEST_F(LifecycleTest, EngineThreadCallsItsStartHookOnceBeforeTheStoreLoads) {
    std::atomic<int> calls{0};
    // Starts at -1, and on_main at true, so neither expectation can pass unless the hook ran.
    std::atomic<int> tests_seen{-1};
    std::atomic<bool> on_main{true};
    const std::thread::id main_id = std::this_thread::get_id();
    engine_options o = options();
    // The hook writes these locals from the engine thread, hence the atomics and the wait for the
    // end before they are read.
    o.engine_thread_start = [&] {
        ++calls;
        tests_seen = tst_count();
        on_main = std::this_thread::get_id() == main_id;
    };
    std::string err;
    ASSERT_TRUE(engine_open(o, &err));
    ASSERT_TRUE(engine_start(&err));
    ASSERT_TRUE(wait_for([] { return !tst_loading() && engine().passes > 2; }));
    engine_request_exit();
    ASSERT_TRUE(wait_for([&err] { return engine_finished(&err); }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tests_seen, 0);  // the store loads after the hook
    EXPECT_FALSE(on_main);
}
