// The console monitor's metrics endpoint from the outside: served while the
// monitor runs, closed when it exits, a busy port reported without stopping
// the monitor, and never opened by a foreground run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

// Runs the monitor as a child process and checks its metrics endpoint over real loopback TCP. One
// helper settles on a port, which each test writes into the settings as METRICSPORT before
// spawning; another fetches the page with curl, and a polling wait covers the time the child needs
// to get going. Both tests end the monitor with SIGTERM and then judge its exit status and
// collected output, so settings and store must be in place before spawn.
int free_loopback_port(bool keep_listening, int* fd_out) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one; getsockname below reads
    // back which.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // A listening socket keeps the port occupied until the caller closes fd_out. Otherwise the
    // socket is closed here, so that the monitor can bind the port itself, and fd_out is left
    // untouched.
    if (keep_listening) {
        listen(fd, 4);
        *fd_out = fd;
    } else {
        close(fd);
    }
    return ntohs(sa.sin_port);
}

std::string scrape(int port) {
    std::string out;
    // Curl's exit status is not looked at: while nothing listens yet the result is just an empty
    // string, which lets callers poll.
    FILE* p = popen(("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/metrics").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool wait_until(const std::function<bool()>& cond, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the clock is read, so it runs at least once, and a slow one
    // can overrun the limit by its own duration.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST_F(CliTest, HeadlessMonitorServesMetricsUntilItExits) {
    loopback_server ftp([](int fd) { loopback_server::send_all(fd, "220 ready\r\n"); loopback_server::wait_for_client(fd, 5000); }, -1);
    write_store({{5, ftp.port()}});
    int unused = -1;
    const int port = free_loopback_port(false, &unused);
    write_file(ini_, "HOMEDIR=" + home_ + "\nDELAYSTART=0\nTIMEOUT=5\nMETRICSPORT=" + std::to_string(port) + "\n");
    started monitor = spawn({"--headless"});
    ASSERT_GT(monitor.pid, 0);
    std::string text;
    // Each try replaces text, so a failure message shows the last page fetched.
    EXPECT_TRUE(wait_until([&] {
        text = scrape(port);
        return text.find("trevalo_test_up{id=\"5\",description=\"ftp 5\",type=\"FTP\"} 1\n") != std::string::npos;
    })) << text;
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Metrics at port " + std::to_string(port)), std::string::npos) << o.out;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);  // closed with the monitor
    close(fd);
}

TEST_F(CliTest, BusyMetricsPortIsReportedAndTheMonitorRunsOn) {
    loopback_server ftp([](int fd) { loopback_server::send_all(fd, "220 ready\r\n"); loopback_server::wait_for_client(fd, 5000); }, -1);
    write_store({{5, ftp.port()}});
    int busy_fd = -1;
    const std::string port = std::to_string(free_loopback_port(true, &busy_fd));
    write_file(ini_, "HOMEDIR=" + home_ + "\nDELAYSTART=0\nTIMEOUT=5\nMETRICSPORT=" + port + "\n");

    // A foreground run never opens the endpoint, so it has nothing to report.
    outcome once = run({"--run", "5"});
    EXPECT_EQ(once.status, 0) << once.out << once.err;
    EXPECT_EQ(once.err.find("Metrics"), std::string::npos) << once.err;

    started monitor = spawn({"--headless"});
    ASSERT_GT(monitor.pid, 0);
    // Waiting for a passed test, not for the error message, shows that scheduling goes on without
    // the endpoint.
    EXPECT_TRUE(wait_until([&] { return read_file(monitor.out_path).find("Last Result = Passed") != std::string::npos; }))
        << read_file(monitor.out_path);
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor);
    // Released only after the monitor has ended, so the port was busy for its whole life.
    close(busy_fd);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.err.find("Trevalo: Metrics endpoint: cannot listen on 127.0.0.1:" + port + ": Address already in use\n"),
              std::string::npos)
        << o.err;
}
