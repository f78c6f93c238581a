// Files the executor opens are close-on-exec: programs started by the EXEC
// action and the sound player must not inherit them.
#include "script/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// TCLOEXEC() records in run.user whether the run's trace file is close-on-exec.
int t_cloexec(script_run& run, const scr_args&) {
    int flags = run.trace ? fcntl(fileno(run.trace), F_GETFD) : -1;
    *static_cast<int*>(run.user) = flags < 0 ? -1 : (flags & FD_CLOEXEC) ? 1 : 0;
    return 1;
}

void register_cloexec_command() {
    static std::once_flag once;
    std::call_once(once, [] { scr_register("TCLOEXEC", 0, t_cloexec); });
}

// Whether descriptor fd of this process has O_CLOEXEC in /proc/self/fdinfo;
// -1 when it cannot be read.
int fdinfo_cloexec(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return (std::strtoul(octal.c_str(), nullptr, 8) & O_CLOEXEC) ? 1 : 0;
        }
    }
    return -1;
}

// The descriptor of this process other than not_this that is open on path; -1 for none.
int fd_open_on(const std::string& path, int not_this) {
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd == not_this) continue;
        char target[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return fd;
    }
    return -1;
}

TEST(ExecutorFiles, TraceFileIsCloseOnExec) {
    register_cloexec_command();
    std::string path = ::testing::TempDir() + "trv_cloexec_trace.log";
    script_run run;
    var_list vars;
    int cloexec = -2;
    run.test_vars = &vars;
    run.user = &cloexec;
    run.trace_path = path;
    run.text = "TCLOEXEC()\n";
    ASSERT_EQ(scr_run(run), 1);
    EXPECT_EQ(cloexec, 1);
    unlink(path.c_str());
}

// The script file is read through a FIFO, so that it is still open while
// the writer looks at the reader's descriptor.
TEST(ExecutorFiles, ScriptFileIsReadCloseOnExec) {
    std::string path = ::testing::TempDir() + "trv_cloexec_script_" + std::to_string(getpid());
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    char real[4096];
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    int reader_cloexec = -2;
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the executor opened it
        if (fd < 0) return;
        // The writer's open can return just before the reader's descriptor is in place.
        int reader = -1;
        for (int tries = 0; reader < 0 && tries < 200; ++tries) {
            reader = fd_open_on(real, fd);
            if (reader < 0) usleep(5000);
        }
        reader_cloexec = reader < 0 ? -1 : fdinfo_cloexec(reader);
        (void)!write(fd, "SET(A,1)\n", 9);
        close(fd);
    });
    script_run run;
    var_list vars;
    run.test_vars = &vars;
    EXPECT_EQ(scr_run(run, path.c_str()), 1);
    writer.join();
    EXPECT_EQ(reader_cloexec, 1);
    unlink(path.c_str());
}

}  // namespace
