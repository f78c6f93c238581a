// The monitor against hostile servers on 127.0.0.1: connections reset in the
// middle of a line, servers that stall, trickle, flood, send NUL bytes, a
// 10 MB line, endless continuation lines or endless lines, and redirect
// loops. Each run must end the way it should, within its deadline and with
// bounded memory, and SIGTERM must still end the console monitor within its
// grace period, saving the store.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

// Sends data; false once the client has gone.
bool send_ok(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The servers' behaviours. Endless ones stop when the client goes or when
// stop is set at the end of the test.
struct hostile {
    std::atomic<bool> stop{false};

    std::function<void(int)> reset_mid_line() {
        return [](int fd) {
            send_ok(fd, "220 half a gree");
            pause_ms(200);
            linger hard{1, 0};  // close with RST
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        };
    }
    std::function<void(int)> stall() {
        return [this](int fd) {
            // Until the client goes (its close makes the socket readable).
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) return;
            }
        };
    }
    std::function<void(int)> trickle(const std::string& text) {
        return [this, text](int fd) {
            for (char c : text) {
                if (stop || !send_ok(fd, std::string(1, c))) return;
                pause_ms(1000);
            }
            loopback_server::wait_for_client(fd, 10000);
        };
    }
    std::function<void(int)> endless(const std::string& head, const std::string& piece) {
        return [this, head, piece](int fd) {
            std::string chunk;
            while (chunk.size() < 65536) chunk += piece;
            if (!send_ok(fd, head)) return;
            while (!stop && send_ok(fd, chunk)) pause_ms(1);
        };
    }
    std::function<void(int)> respond(const std::string& text) {
        return [text](int fd) { send_ok(fd, text); };
    }
    std::function<void(int)> once(const std::string& text) {
        return [text](int fd) {
            send_ok(fd, text);
            loopback_server::wait_for_client(fd, 10000);
        };
    }
    // An HTTP server: reads the request, then answers.
    std::function<void(int)> http(std::function<void(int)> answer) {
        return [answer](int fd) {
            std::string line;
            while (loopback_server::read_line(fd, &line, 10000) && line != "\r" && !line.empty()) {
            }
            answer(fd);
        };
    }
};

std::string store_test(int id, const char* type, const std::string& description, int port,
                       const std::string& extra = "") {
    return "%" + std::to_string(id) + "\t" + type + "\t-1\t300\tNone\t0\nDESCRIPTION=" + description +
           "\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\n" + extra;
}

class HostileTest : public CliTest {};

}  // namespace

TEST_F(HostileTest, EachRunEndsAsItShouldWithinItsDeadline) {
    hostile h;
    int keep = -1;
    const int refused = loopback_server::refused_port(&keep);
    const std::string ten_mb(10 * 1024 * 1024, 'x');

    struct hostile_case {
        std::string name;
        const char* type;
        std::function<void(int)> serve;
        std::string params;
        int status;              // --run's exit status
        std::string message;     // in its output
        double within;           // seconds
        bool bounded_memory;     // peak memory near that of a plain run
    };
    loopback_server* redirect_self = nullptr;
    const std::string loop_params = "FROM=loop@localhost\nTO=user@localhost\nPOPHOST=127.0.0.1\nPOPPORT=" +
                                    std::to_string(refused) + "\nPOPUSER=user\nPOPPASS=x\n";
    std::vector<hostile_case> cases = {
        {"plain", "FTP", h.once("220 plain\r\n"), "", 0, "tst_run_readln(220 plain)", 25, false},
        {"reset", "FTP", h.reset_mid_line(), "", 1, "Unexpected response from host ()", 25, false},
        {"stall", "FTP", h.stall(), "", 1, "Readline failed", 25, false},
        {"trickle", "FTP", h.trickle("220\n"), "", 0, "tst_run_readln(220)", 25, false},
        {"nul", "FTP", h.once(std::string("220 fine\0hidden\r\n", 17)), "", 0, "STATS - success 1", 25, false},
        {"flood", "FTP", h.endless("", "x"), "", 1, "Unexpected response", 25, true},
        {"ten_mb_line", "FTP", h.once("220 " + ten_mb + "\r\n"), "", 0, "STATS - success 1", 25, true},
        {"continuation", "EMAILLOOP", h.endless("", "220-and more\r\n"), loop_params, 1,
         "Test aborted: its run took longer than 60 seconds", 90, true},
        {"endless_lines", "HTTPSPEC", h.http(h.endless("HTTP/1.0 200 OK\r\n\r\n", "not the text\r\n")),
         "QUERY=/\nLOOKFOR=the text we want\n", 1, "Test aborted: its run took longer than 60 seconds", 90, true},
        {"redirect_refused", "HTTPSPEC",
         h.http(h.respond("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(refused) +
                       "/\r\n\r\n")),
         "QUERY=/\nLOOKFOR=x\n", 1, "Could not connect to 127.0.0.1:" + std::to_string(refused), 25, false},
    };
    // A redirect to itself needs its own port in its answer.
    std::vector<std::unique_ptr<loopback_server>> servers;
    for (hostile_case& c : cases) servers.push_back(std::make_unique<loopback_server>(c.serve, -1));
    auto self = std::make_shared<std::atomic<int>>(0);
    servers.push_back(std::make_unique<loopback_server>(
        h.http([self](int fd) {
            send_ok(fd, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(self->load()) + "/\r\n\r\n");
        }),
        -1));
    redirect_self = servers.back().get();
    *self = redirect_self->port();
    cases.push_back({"redirect_loop", "HTTPSPEC", nullptr, "QUERY=/\nLOOKFOR=x\n", 1, "Too many redirections", 25,
                     false});

    // Every case in a home folder of its own, all at once.
    std::vector<started> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const hostile_case& c = cases[i];
        home_ = root_ + "/" + c.name;
        std::filesystem::create_directories(home_);
        ini_ = root_ + "/" + c.name + ".ini";
        write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n");
        std::string params = c.params;
        if (std::string(c.type) == "EMAILLOOP")
            params += "SMTPHOST=127.0.0.1\nSMTPPORT=" + std::to_string(servers[i]->port()) + "\n";
        write_file(home_ + "/trevalo.dat", store_test(1, c.type, c.name, servers[i]->port(), params));
        runs.push_back(spawn({"--run", "1"}, c.name));
    }
    // Waited for side by side, so that each is timed from its own start.
    std::vector<std::future<outcome>> ends;
    for (const started& r : runs) ends.push_back(std::async(std::launch::async, [this, r] {
        return r.pid > 0 ? finish(r, std::chrono::seconds(120)) : outcome{};
    }));
    [[maybe_unused]] long plain_rss = 0;  // unread in sanitizer builds
    for (size_t i = 0; i < cases.size(); ++i) {
        const hostile_case& c = cases[i];
        SCOPED_TRACE(c.name);
        outcome o = ends[i].get();
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_NE(o.out.find(c.message), std::string::npos)
            << o.out.substr(0, 2000) << "\n...\n" << o.out.substr(o.out.size() - std::min<size_t>(o.out.size(), 2000));
        EXPECT_LT(o.seconds, c.within);
        // What was said was saved: the store keeps its test.
        EXPECT_NE(read_file(root_ + "/" + c.name + "/trevalo.dat").find("DESCRIPTION=" + c.name), std::string::npos);
        if (c.name == "plain") plain_rss = o.max_rss_kb;
#ifndef TREVALO_SANITIZED
        // Sanitizers keep freed memory in quarantine, so the peak says
        // nothing there.
        if (c.bounded_memory) {
            EXPECT_LT(o.max_rss_kb, plain_rss + 16 * 1024) << "peak " << o.max_rss_kb << " kB";
        }
#endif
    }
    h.stop = true;
    close(keep);
}

TEST_F(HostileTest, SigtermEndsTheMonitorWithinItsGracePeriodAndSavesTheStore) {
    hostile h;
    std::vector<std::unique_ptr<loopback_server>> servers;
    servers.push_back(std::make_unique<loopback_server>(h.stall(), -1));
    servers.push_back(std::make_unique<loopback_server>(h.endless("", "x"), -1));
    servers.push_back(std::make_unique<loopback_server>(h.endless("", "220-and more\r\n"), -1));
    servers.push_back(std::make_unique<loopback_server>(
        h.http(h.endless("HTTP/1.0 200 OK\r\n\r\n", "not the text\r\n")), -1));
    write_file(home_ + "/trevalo.dat",
               store_test(1, "FTP", "stall", servers[0]->port()) + store_test(2, "FTP", "flood", servers[1]->port()) +
                   store_test(3, "SMTP", "continuation", servers[2]->port()) +
                   store_test(4, "HTTPSPEC", "endless lines", servers[3]->port(), "QUERY=/\nLOOKFOR=wanted\n"));
    started monitor = spawn({"--headless"});
    ASSERT_GT(monitor.pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto all_connected = [&] {
        for (auto& s : servers)
            if (s->accepted() == 0) return false;
        return true;
    };
    while (!all_connected() && std::chrono::steady_clock::now() < end) pause_ms(20);
    ASSERT_TRUE(all_connected());
    pause_ms(500);

    monitor.at = std::chrono::steady_clock::now();  // time from the signal
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor, std::chrono::seconds(40));
    h.stop = true;
    // TIMEOUT 5: a grace period of 10 s, then the runs still going are aborted.
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_LT(o.seconds, 20.0);
    std::string store = read_file(home_ + "/trevalo.dat");
    for (const char* d : {"stall", "flood", "continuation", "endless lines"})
        EXPECT_NE(store.find(std::string("DESCRIPTION=") + d), std::string::npos) << d;
    EXPECT_NE(read_file(ini_).find("GWDEPENDHOST="), std::string::npos);
}
