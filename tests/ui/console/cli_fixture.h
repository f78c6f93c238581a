// Runs the trevalo program from the outside: a temporary settings file and
// home folder, a store written by the test, the program started with
// posix_spawn and its output collected from files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"

extern char** environ;

struct outcome {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
    long max_rss_kb = 0;   // the process's peak resident memory
    double seconds = 0;    // from spawn to exit
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_cli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ + "/home";
        std::filesystem::create_directories(home_);
        ini_ = root_ + "/trevalo.ini";
        write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A store of FTP tests: id, port.
    void write_store(const std::vector<std::pair<int, int>>& ftp_tests, const std::string& extra = "") {
        std::string text;
        for (auto [id, port] : ftp_tests)
            text += "%" + std::to_string(id) + "\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=ftp " + std::to_string(id) +
                    "\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\n";
        write_file(home_ + "/trevalo.dat", text + extra);
    }

    // A started program: its pid, when it started and where its output goes.
    struct started {
        pid_t pid = -1;
        std::chrono::steady_clock::time_point at;
        std::string out_path, err_path;
    };

    // Starts trevalo -conf=ini with args; output goes to files in root, named
    // after tag so that several programs can run at once.
    started spawn(const std::vector<std::string>& args, const std::string& tag = "") {
        std::vector<std::string> all = {TREVALO_BIN, "-conf=" + ini_};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        started s;
        s.out_path = root_ + "/out" + tag;
        s.err_path = root_ + "/err" + tag;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        s.at = std::chrono::steady_clock::now();
        if (posix_spawn(&s.pid, TREVALO_BIN, &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return s;
    }

    // Waits for the program (killing it after limit) and collects its output,
    // its peak memory and how long it ran.
    outcome finish(const started& s, std::chrono::seconds limit = std::chrono::seconds(60)) {
        outcome o;
        int wstatus = 0;
        rusage usage{};
        auto end = s.at + limit;
        while (wait4(s.pid, &wstatus, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(s.pid, SIGKILL);
                wait4(s.pid, &wstatus, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.at).count();
        if (WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
        o.max_rss_kb = usage.ru_maxrss;
        o.out = read_file(s.out_path);
        o.err = read_file(s.err_path);
        return o;
    }

    static bool wait_for_file(const std::string& path, int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            if (std::filesystem::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A --headless monitor on the home folder, once it listens.
    started start_monitor() {
        started m = spawn({"--headless"}, "monitor");
        EXPECT_TRUE(wait_for_file(home_ + "/trevalo.sock", 20000)) << read_file(m.err_path);
        return m;
    }

    outcome run(const std::vector<std::string>& args) {
        started s = spawn(args);
        EXPECT_GT(s.pid, 0);
        return s.pid > 0 ? finish(s) : outcome{};
    }

    std::string root_, home_, ini_;
};
