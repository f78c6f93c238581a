// The console monitor with many tests and few descriptors: 6,000 tests,
// twenty at a time, under a limit of 1,024 open files that it cannot raise.
// Every run must pass: a socket kept after its run, or a summary file that
// could not be opened, would show as a false failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "cli_fixture.h"

namespace {

// A greeting server for thousands of short connections: one epoll thread
// greets each connection and closes it when its client has gone.
class greeting_server {
public:
    greeting_server() {
        lsk_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lsk_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(lsk_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        listen(lsk_, 1024);
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        add(lsk_);
        thread_ = std::thread([this] { loop(); });
    }
    ~greeting_server() {
        stop_ = true;
        thread_.join();
        close(ep_);
        close(lsk_);
    }
    int port() const { return port_; }

private:
    void add(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    }
    void loop() {
        static const char greeting[] = "220 ready\r\n";
        epoll_event ready[256];
        while (!stop_) {
            int n = epoll_wait(ep_, ready, 256, 50);
            for (int i = 0; i < n; ++i) {
                int fd = ready[i].data.fd;
                if (fd == lsk_) {
                    int c;
                    while ((c = accept4(lsk_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        (void)!send(c, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
                        add(c);
                    }
                    continue;
                }
                char buf[256];
                ssize_t got;
                while ((got = recv(fd, buf, sizeof buf, 0)) > 0) {
                }
                if (got == 0 || (got < 0 && errno != EAGAIN)) close(fd);
            }
        }
    }
    int lsk_ = -1, ep_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST_F(CliTest, SixThousandTestsUnderAnOpenFilesLimitOf1024GiveNoFalseFailure) {
    greeting_server server;
    const int count = 6000;
    std::vector<std::pair<int, int>> tests;
    for (int id = 1; id <= count; ++id) tests.push_back({id, server.port()});
    write_store(tests);
    write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=30\r\nMAXTESTS=200\r\n");

    const std::string out = root_ + "/out", err = root_ + "/err";
    const std::string conf = "-conf=" + ini_;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit few{1024, 1024};  // soft and hard: the program cannot raise it
        setrlimit(RLIMIT_NOFILE, &few);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execl(TREVALO_BIN, TREVALO_BIN, conf.c_str(), "--headless", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Every test once: a record of 12 bytes per result.
    const std::string summary = home_ + "/tvtsum.dat";
    auto results = [&] { return std::filesystem::exists(summary) ? std::filesystem::file_size(summary) / 12 : 0; };
    // Well inside the test's own time-out, so that a shortfall is reported.
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (results() < static_cast<uintmax_t>(count) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);

    const std::string records = read_file(summary);
    std::set<int32_t> missing;
    for (int id = 1; id <= count; ++id) missing.insert(id);
    for (size_t at = 0; at + 12 <= records.size(); at += 12) {
        int32_t id;
        memcpy(&id, records.data() + at, sizeof id);
        missing.erase(id);
    }
    ASSERT_TRUE(missing.empty()) << missing.size() << " tests have no record, the first " << *missing.begin();
    int failures = 0;
    for (size_t at = 0; at + 12 <= records.size(); at += 12)
        if (records.compare(at + 8, 4, "\xff\xff\xff\xff") == 0) ++failures;
    EXPECT_EQ(failures, 0) << read_file(out).substr(0, 4000);
}
