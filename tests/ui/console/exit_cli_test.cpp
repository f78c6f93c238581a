// Exit of the console monitor ends every kind of work within its grace
// period: a long report e-mailing to a slow SMTP server, an EXEC action whose
// command never ends, and a run against a server that never answers. A
// second signal ends it at once. The store is saved either way.
#include <ctime>
#include <mutex>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

constexpr int kReportTests = 300;  // far more report than the grace period allows
constexpr int kGraceSeconds = 10;  // twice TIMEOUT=5, the least there is

// An SMTP server that answers each command after a pause and takes the
// report's lines as slowly as they come.
struct slow_smtp {
    std::atomic<bool> in_data{false};
    loopback_server server;
    slow_smtp()
        : server(
              [this](int fd) {
                  loopback_server::send_all(fd, "220 slow ESMTP\r\n");
                  std::string line;
                  while (loopback_server::read_line(fd, &line, 60000)) {
                      if (in_data) {
                          if (line == ".\r" || line == ".") loopback_server::send_all(fd, "250 queued\r\n");
                          continue;
                      }
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      std::string verb = line.substr(0, 4);
                      for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                      if (verb == "DATA") {
                          in_data = true;
                          loopback_server::send_all(fd, "354 go ahead\r\n");
                      } else if (verb == "QUIT") {
                          loopback_server::send_all(fd, "221 bye\r\n");
                          return;
                      } else {
                          loopback_server::send_all(fd, "250 ok\r\n");
                      }
                  }
              },
              -1) {}
};

class ExitCliTest : public CliTest {
protected:
    // The settings and store of the scene: the report due now, many disabled
    // tests for it to describe, one test that fails at once and starts a
    // command that never ends, one test against a server that never speaks.
    void write_scene(int smtp_port, int silent_port, int refused_port) {
        time_t now = time(nullptr);
        struct tm local = {};
        localtime_r(&now, &local);
        char hhmm[8];
        std::snprintf(hhmm, sizeof hhmm, "%02d%02d", local.tm_hour, local.tm_min);
        write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\nREPORTINTERVAL=0\r\nREPORTTIME=" + hhmm +
                             "\r\nSERVER=127.0.0.1\r\nPORT=" + std::to_string(smtp_port) +
                             "\r\nEMAIL=ops@localhost\r\nFROM=monitor@localhost\r\n");
        std::string text;
        for (int id = 1; id <= kReportTests; ++id)
            text += "%" + std::to_string(id) + "\tFTP\t0\t300\tNone\t0\nDESCRIPTION=listed " + std::to_string(id) +
                    "\nHOST=127.0.0.1\nPORT=1\n";
        text += "%1001\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=failing\nHOST=127.0.0.1\nPORT=" +
                std::to_string(refused_port) + "\n@EXEC\t1\t1\t1\t0\nCOMMAND=echo $$ > " + pid_file() +
                "; exec sleep 1000\n";
        text += "%1002\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=silent\nHOST=127.0.0.1\nPORT=" +
                std::to_string(silent_port) + "\n";
        write_file(home_ + "/trevalo.dat", text);
    }
    std::string pid_file() const { return root_ + "/command.pid"; }

    // Whether the process is still there (a zombie left to whoever reaps
    // orphans here counts as gone).
    static bool alive(pid_t pid) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    }

    // Starts the monitor on the scene and waits until the report is being
    // mailed, the command runs and the silent server has its connection.
    started start_scene(slow_smtp& smtp, loopback_server& silent, int refused) {
        // The report is due in the minute it was set for: not too near its end.
        while (time(nullptr) % 60 >= 50) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        write_scene(smtp.server.port(), silent.port(), refused);
        started monitor = spawn({"--headless"});
        EXPECT_GT(monitor.pid, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((!smtp.in_data || silent.accepted() == 0 || read_file(pid_file()).empty()) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(smtp.in_data);
        EXPECT_EQ(silent.accepted(), 1);
        EXPECT_FALSE(read_file(pid_file()).empty());
        return monitor;
    }

    // Checks what every exit leaves: status 0 (everything saved), the store
    // whole, the command and what it ran gone.
    void expect_clean_end(const outcome& o, pid_t command) {
        EXPECT_EQ(o.status, 0) << o.err;
        std::string store = read_file(home_ + "/trevalo.dat");
        EXPECT_NE(store.find("DESCRIPTION=listed " + std::to_string(kReportTests)), std::string::npos);
        EXPECT_NE(store.find("DESCRIPTION=silent"), std::string::npos);
        EXPECT_NE(store.find("@EXEC"), std::string::npos);
        EXPECT_NE(read_file(ini_).find("GWDEPENDHOST="), std::string::npos);  // the settings were saved
        EXPECT_FALSE(alive(command));
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(ExitCliTest, ExitEndsReportCommandAndSilentRunWithinItsGracePeriod) {
    slow_smtp smtp;
    loopback_server silent([](int fd) { loopback_server::wait_for_client(fd, 120000); });
    int keep_refused = -1;
    int refused = loopback_server::refused_port(&keep_refused);
    started monitor = start_scene(smtp, silent, refused);
    ASSERT_GT(monitor.pid, 0);
    pid_t command = static_cast<pid_t>(std::atol(read_file(pid_file()).c_str()));

    auto asked = std::chrono::steady_clock::now();
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor, std::chrono::seconds(120));
    double took = seconds_since(asked);
    EXPECT_LT(took, kGraceSeconds + 5.0) << o.err;
    expect_clean_end(o, command);
    close(keep_refused);
}

TEST_F(ExitCliTest, SecondSignalEndsItAtOnce) {
    slow_smtp smtp;
    loopback_server silent([](int fd) { loopback_server::wait_for_client(fd, 120000); });
    int keep_refused = -1;
    int refused = loopback_server::refused_port(&keep_refused);
    started monitor = start_scene(smtp, silent, refused);
    ASSERT_GT(monitor.pid, 0);
    pid_t command = static_cast<pid_t>(std::atol(read_file(pid_file()).c_str()));

    kill(monitor.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto asked = std::chrono::steady_clock::now();
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor, std::chrono::seconds(120));
    EXPECT_LT(seconds_since(asked), 5.0) << o.err;
    expect_clean_end(o, command);
    close(keep_refused);
}

}  // namespace
