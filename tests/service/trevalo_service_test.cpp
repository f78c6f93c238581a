// trevalo as the service: started at boot against a loopback server, it
// records results and starts trvlmon; a stop ends trvlmon first, then
// trevalo once its run in progress has finished; after a logoff trvlmon
// starts it again; stopping trvlmon leaves it up.
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>

#include "service_fixture.h"
#include "support/loopback_server.h"

TEST_F(ServiceTest, BootRunsTrevaloAsAServiceAndStopEndsTheMonitorFirstThenWaitsForTheRun) {
    std::atomic<bool> release{false};
    loopback_server server(
        [&release](int fd) {
            for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            loopback_server::send_all(fd, "220 loopback FTP ready\r\n");
            loopback_server::wait_for_client(fd, 10000);
        },
        -1);
    write_file(home_ + "/trevalo.dat", "%9\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=ftp 9\nHOST=127.0.0.1\nPORT=" +
                                           std::to_string(server.port()) + "\n");
    // The run waits for its greeting from the accept until trvlmon has
    // ended, which takes seconds in a sanitizer build on a busy machine: a
    // read time-out of 5 s would turn the run into a failure.
    write_file(conf_ + "/trevalo.ini", "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=30\r\n");
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    run_result boot = trvlsc({"boot"});
    ASSERT_EQ(boot.status, 0) << boot.err;
    svc_info main = query("trevalo");
    ASSERT_TRUE(main.running && main.state == SVC_RUNNING);
    ASSERT_TRUE(wait_running("trvlmon"));  // started by trevalo
    int monitor_pid = query("trvlmon").pid;
    ASSERT_TRUE(wait_for([&] { return server.accepted() > 0; }, 20000));

    // The stop: trvlmon ends while trevalo still waits for its run.
    pid_t stopper = spawn(TRVLSC_BIN, {"stop", "trevalo"});
    EXPECT_EQ(reaper_.wait(monitor_pid, 15000), 0);
    EXPECT_TRUE(query("trevalo").running);
    release = true;
    EXPECT_EQ(reaper_.wait(stopper, 30000), 0);
    EXPECT_EQ(reaper_.wait(main.pid, 5000), 0);
    EXPECT_FALSE(query("trevalo").running);

    std::string sum = read_file(home_ + "/tvtsum.dat");
    ASSERT_EQ(sum.size(), 12u);
    EXPECT_EQ(sum[0], 9);
    EXPECT_NE(sum.substr(8), std::string("\xff\xff\xff\xff"));  // a success
    EXPECT_NE(read_file(home_ + "/trevalo.dat").find("DESCRIPTION=ftp 9"), std::string::npos);
    EXPECT_NE(read_file(conf_ + "/trevalo.ini").find("GWDEPENDHOST="), std::string::npos);  // saved
}

TEST_F(ServiceTest, AfterALogoffTrvlmonStartsTrevaloAgainAndStoppingTrvlmonLeavesTrevaloUp) {
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    ASSERT_EQ(trvlsc({"boot"}).status, 0);
    ASSERT_TRUE(wait_running("trevalo"));
    ASSERT_TRUE(wait_running("trvlmon"));
    int first = query("trevalo").pid, monitor = query("trvlmon").pid;

    auto logoff = std::chrono::steady_clock::now();
    ASSERT_EQ(trvlsc({"logoff"}).status, 0);
    EXPECT_EQ(reaper_.wait(first, 15000), 0);
    EXPECT_FALSE(reaper_.ended(monitor));  // the monitor is not stopped at a logoff
    ASSERT_TRUE(wait_running("trevalo", 75000));
    auto took = std::chrono::steady_clock::now() - logoff;
    EXPECT_GE(took, std::chrono::seconds(55));
    EXPECT_LE(took, std::chrono::seconds(70));
    svc_info again = query("trevalo");
    EXPECT_NE(again.pid, first);

    // The restarted trevalo started no second monitor; stopping the monitor
    // ends it with 0 and leaves trevalo running.
    EXPECT_EQ(query("trvlmon").pid, monitor);
    EXPECT_TRUE(svc_stop("trvlmon"));
    EXPECT_EQ(reaper_.wait(monitor, 5000), 0);
    svc_info still = query("trevalo");
    EXPECT_TRUE(still.running && still.state == SVC_RUNNING);
    EXPECT_TRUE(svc_stop("trevalo"));
    EXPECT_EQ(reaper_.wait(again.pid, 15000), 0);
}

TEST_F(ServiceTest, UnderSystemdOnlyTheBootReportsReadyAndTheServicesDoNotSeeTheSocket) {
    const std::string path = dir_ + "/notify";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    ASSERT_EQ(trvlsc({"boot"}).status, 0);
    ASSERT_TRUE(wait_running("trvlmon"));
    ASSERT_TRUE(svc_stop("trevalo"));
    unsetenv("NOTIFY_SOCKET");

    // The boot's end, once every automatic service runs; nothing from the
    // services, which would otherwise tell systemd before the boot is done.
    std::map<std::string, int> seen;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) ++seen[std::string(buf, static_cast<size_t>(n))];
    close(fd);
    EXPECT_EQ(seen["READY=1"], 1);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ServiceTest, AHangUpSentToTrevaloAloneAlsoLeadsToARestart) {
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    ASSERT_EQ(trvlsc({"boot"}).status, 0);
    ASSERT_TRUE(wait_running("trevalo"));
    ASSERT_TRUE(wait_running("trvlmon"));
    int first = query("trevalo").pid;
    ASSERT_EQ(svc_signal("trevalo", SIGHUP), SVC_OK);
    EXPECT_EQ(reaper_.wait(first, 15000), 0);
    EXPECT_EQ(svc_signal("trevalo", SIGHUP), SVC_ERR_NOT_ACTIVE);
    // trevalo told trvlmon the session ended: it starts trevalo again.
    ASSERT_TRUE(wait_running("trevalo", 75000));
    EXPECT_NE(query("trevalo").pid, first);
    EXPECT_TRUE(svc_stop("trevalo"));
}
