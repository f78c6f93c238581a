// A running service under the layer (trvlmon serves as one): starting a
// running one, stopping a stopped one, a killed one, pause and continue,
// the check points of its reports, its start outside the layer, and
// controls from another user.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "service_fixture.h"

TEST_F(ServiceTest, StartStopPauseContinueAndAKilledServiceReadAsTheyShould) {
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    std::string text;
    ASSERT_TRUE(svc_start("trvlmon", &text)) << text;
    EXPECT_TRUE(query("trvlmon").running);  // connected when the start returns
    EXPECT_FALSE(svc_start("trvlmon", &text));
    EXPECT_EQ(text, "The trvlmon service is running already\n");
    ASSERT_TRUE(wait_running("trvlmon"));
    svc_info running = query("trvlmon");
    EXPECT_EQ(running.check_point, 0);
    EXPECT_EQ(running.wait_hint, 0);

    for (int control : {SVC_CONTROL_PAUSE, SVC_CONTROL_CONTINUE, SVC_CONTROL_INTERROGATE}) {
        EXPECT_EQ(svc_control("trvlmon", control), SVC_OK) << control;
        svc_info after = query("trvlmon");
        EXPECT_TRUE(after.running && after.state == SVC_RUNNING) << control;
        EXPECT_EQ(after.pid, running.pid);
    }

    // Killed: its status file still says running, its lock says stopped.
    kill(running.pid, SIGKILL);
    EXPECT_EQ(reaper_.wait(running.pid, 5000), -1);
    EXPECT_FALSE(query("trvlmon").running);
    EXPECT_EQ(svc_control("trvlmon", SVC_CONTROL_STOP), SVC_ERR_NOT_ACTIVE);

    // Stop pending takes the check point after next (start pending took 1).
    // The service looks for the stop every half second, so a busy machine
    // may let it end before the second control arrives; it is then started
    // and stopped again, a few times at most.
    bool refused_while_pending = false;
    int pid = 0;
    for (int attempt = 0; attempt < 5 && !refused_while_pending; ++attempt) {
        ASSERT_TRUE(svc_start("trvlmon", &text)) << text;
        ASSERT_TRUE(wait_running("trvlmon"));
        pid = query("trvlmon").pid;
        EXPECT_NE(pid, running.pid);
        EXPECT_EQ(svc_control("trvlmon", SVC_CONTROL_STOP), SVC_OK);
        svc_info stopping = query("trvlmon");
        const int again = svc_control("trvlmon", SVC_CONTROL_STOP);
        if (again == SVC_ERR_NOT_ACTIVE) {
            EXPECT_EQ(reaper_.wait(pid, 5000), 0);  // it had ended: try again
            continue;
        }
        refused_while_pending = true;
        EXPECT_EQ(stopping.state, SVC_STOP_PENDING);
        EXPECT_EQ(stopping.check_point, 3);
        EXPECT_EQ(stopping.wait_hint, 100);
        EXPECT_EQ(again, SVC_ERR_CANNOT_ACCEPT_CONTROL);
        EXPECT_FALSE(svc_stop("trvlmon"));  // its first stop control is refused the same way
        EXPECT_EQ(reaper_.wait(pid, 5000), 0);
    }
    EXPECT_TRUE(refused_while_pending);

    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(svc_stop("trvlmon"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));
}

TEST_F(ServiceTest, MonitorStartedOutsideTheLayerExitsWithOneAfterAboutFourSeconds) {
    auto before = std::chrono::steady_clock::now();
    run_result r = trvlmon({});
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(ServiceTest, ControlsFromAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    std::string text;
    ASSERT_TRUE(svc_start("trvlmon", &text)) << text;
    ASSERT_TRUE(wait_running("trvlmon"));
    chmod(dir_.c_str(), 0755);
    const std::string lock = root_ + "/trvlmon.lock", sock = root_ + "/trvlmon.sock";

    // What a user other than root and the owner gets; only system calls
    // after the fork. Exit status: 0 as expected, else the failed step.
    auto as_nobody = [&](bool socket_widened) {
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
            if (open(lock.c_str(), O_RDWR) >= 0 || errno != EACCES) _exit(11);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            if (!socket_widened) _exit(rc != 0 && errno == EACCES ? 0 : 12);
            if (rc != 0) _exit(13);
            char stop = SVC_CONTROL_STOP, reply = 0;
            if (write(fd, &stop, 1) != 1 || read(fd, &reply, 1) != 1) _exit(14);
            _exit(reply == 'D' ? 0 : 15);
        }
        return reaper_.wait(child, 10000);
    };
    EXPECT_EQ(as_nobody(false), 0);
    // Even through a socket whose mode was widened, the peer check refuses.
    chmod(sock.c_str(), 0666);
    EXPECT_EQ(as_nobody(true), 0);
    svc_info after = query("trvlmon");
    EXPECT_TRUE(after.running && after.state == SVC_RUNNING);
    EXPECT_TRUE(svc_stop("trvlmon"));
}
