// The run both front ends share, on a real engine in a temporary home folder
// with an empty store: what it tells the front end, in what order, and that
// an exit the front end began itself is taken up and not asked for again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/store_internal.h"
#include "support/files.h"
#include "ui/shared/shared.h"

namespace {

const std::string kExiting = "status: Exiting - Waiting for remaining tests complete.";

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        home_ = dir_ + "/home";
        std::filesystem::create_directories(home_);
        conf_arg_ = "-conf=" + dir_ + "/trevalo.ini";
        store_reset_for_tests();
        engine_reset_for_tests();
    }
    void TearDown() override {
        cfg_set_conf_path("");
        cfg_reset();
        store_reset_for_tests();
        engine_reset_for_tests();
        std::filesystem::remove_all(dir_);
    }

    // Settings with ini's extra lines; hooks that note each call in events.
    engine_options options(const std::string& ini) {
        write_file(dir_ + "/trevalo.ini", "HOMEDIR=" + home_ + "\nDELAYSTART=0\n" + ini);
        argv_[0] = arg0_;
        argv_[1] = conf_arg_.data();
        engine_options o;
        o.argc = 2;
        o.argv = argv_;
        o.scr = &screen_;
        return o;
    }
    ui_run_hooks noting_hooks() {
        ui_run_hooks h;
        h.print = [this](const std::string& s) { events.push_back("print: " + s); };
        h.print_error = [this](const std::string& s) { events.push_back("error: " + s); };
        h.status = [this](const std::string& s) { events.push_back("status: " + s); };
        h.opened = [this] { events.push_back("opened"); };
        h.finishing_tick = [] {};
        return h;
    }

    std::vector<std::string> events;
    std::string dir_, home_;

private:
    std::string conf_arg_;
    char arg0_[8] = "trevalo";
    char* argv_[3] = {nullptr, nullptr, nullptr};
    memory_screen screen_;
};

TEST_F(RunTest, OpensWaitsForExitThenEndsTheEngineAndSaves) {
    ui_run_hooks h = noting_hooks();
    h.wait_for_exit = [this] {
        events.push_back("wait");
        return 0;
    };
    EXPECT_EQ(ui_run(options(""), h), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"opened", "wait", kExiting}));
    EXPECT_TRUE(std::filesystem::exists(home_ + "/trevalo.dat"));
}

// A bad endpoint setting is reported, also in the status bar, and the monitor
// runs and exits as usual.
TEST_F(RunTest, AMetricsEndpointThatCannotStartIsReportedAndTheRunGoesOn) {
    ui_run_hooks h = noting_hooks();
    h.wait_for_exit = [] { return 0; };
    EXPECT_EQ(ui_run(options("METRICSPORT=70000\n"), h), 0);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "opened");
    EXPECT_EQ(events[1].rfind("error: Trevalo: Metrics endpoint: METRICSPORT \"70000\"", 0), 0u) << events[1];
    EXPECT_EQ(events[2], "status: " + events[1].substr(std::string("error: Trevalo: ").size()));
    EXPECT_EQ(events[3], kExiting);
}

// The window's way: the exit begins and the engine finishes inside its own
// handlers. The run then asks for no second exit (which would abort the
// runs in progress) and keeps the status the front end returned.
TEST_F(RunTest, AnExitTheFrontEndBeganAndFinishedIsTakenUpAsItIs) {
    ui_run_hooks h = noting_hooks();
    h.wait_for_exit = [&h] {
        ui_run_begin_exit(h);
        int status = 1;
        while (!ui_run_finished(h, &status)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return status;
    };
    EXPECT_EQ(ui_run(options(""), h), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"opened", kExiting}));
}

}  // namespace
