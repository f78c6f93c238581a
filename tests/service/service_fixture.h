// Real processes against a service database of their own: a temporary
// folder as TREVALO_SVC_ROOT, trevalo and trvlmon side by side in a bin
// folder (links to the built programs), and this test process as the
// subreaper of everything the services start, so that their exit statuses
// can be read.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/service.h"
#include "support/files.h"

extern char** environ;

// Collects the exit status of every child and orphan of this process.
class reaper {
public:
    reaper() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        thread_ = std::thread([this] { loop(); });
    }
    ~reaper() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        thread_.join();
    }
    // The exit status of pid (-1 when it died of a signal), waiting at most
    // ms; nullopt-like -2 when it has not ended.
    int wait(pid_t pid, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return statuses_.count(pid) > 0; })) return -2;
        return statuses_[pid];
    }
    bool ended(pid_t pid) {
        std::lock_guard<std::mutex> lock(mu_);
        return statuses_.count(pid) > 0;
    }

private:
    void loop() {
        for (;;) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                statuses_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                cv_.notify_all();
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (done_) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<pid_t, int> statuses_;
    bool done_ = false;
    std::thread thread_;
};

struct run_result {
    int status = -2;
    std::string out, err;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_svc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_ + "/services";
        bin_ = dir_ + "/bin";
        conf_ = dir_ + "/conf";
        home_ = dir_ + "/home";
        for (const std::string& d : {bin_, conf_, home_}) std::filesystem::create_directories(d);
        std::filesystem::create_symlink(TRVLMON_BIN, bin_ + "/trvlmon");
        std::filesystem::create_symlink(TREVALO_BIN, bin_ + "/trevalo");
        setenv("TREVALO_SVC_ROOT", root_.c_str(), 1);
        // Where the service trevalo finds its settings (recorded at install).
        setenv("SystemRoot", conf_.c_str(), 1);
        write_file(conf_ + "/trevalo.ini", "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n");
        write_file(home_ + "/trevalo.dat", "");
    }
    void TearDown() override {
        // Whatever a failed test left running.
        for (const std::string& name : svc_list()) {
            svc_info info;
            int error = 0;
            if (svc_query(name.c_str(), &info, &error) && info.running && info.pid > 1) kill(info.pid, SIGKILL);
        }
        std::filesystem::remove_all(dir_);
    }

    // Runs program with args to its end (at most 120 s), collecting output.
    run_result run(const std::string& program, const std::vector<std::string>& args) {
        pid_t pid = spawn(program, args);
        run_result r;
        r.status = reaper_.wait(pid, 120000);
        if (r.status == -2) kill(pid, SIGKILL);
        r.out = read_file(dir_ + "/out");
        r.err = read_file(dir_ + "/err");
        return r;
    }
    pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    run_result trvlmon(const std::vector<std::string>& args) { return run(bin_ + "/trvlmon", args); }
    run_result trvlsc(const std::vector<std::string>& args) { return run(TRVLSC_BIN, args); }

    svc_info query(const char* name) {
        svc_info info;
        int error = 0;
        svc_query(name, &info, &error);
        return info;
    }
    static bool wait_for(const std::function<bool()>& cond, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits until the service reports running (trvlmon registers after 4 s).
    bool wait_running(const char* name, int ms = 15000) {
        return wait_for([&] { svc_info i = query(name); return i.running && i.state == SVC_RUNNING; }, ms);
    }
    bool wait_stopped(const char* name, int ms = 15000) {
        return wait_for([&] { return !query(name).running; }, ms);
    }

    reaper reaper_;
    std::string dir_, root_, bin_, conf_, home_;
};
