// The commands on the tests as a user meets them beside a running monitor:
// a change reported done survives a kill -9, a refused one leaves nothing,
// tests made on the command line run as the window's do against real
// servers on 127.0.0.1 and ::1, large imports pass, and a command waits for
// a monitor that is still starting.
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

// id -> description of `trevalo list --json`.
std::map<int, std::string> descriptions(const std::string& json_text) {
    std::map<int, std::string> out;
    nlohmann::json list = nlohmann::json::parse(json_text, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& t : list) out[t.at("id").get<int>()] = t.at("description").get<std::string>();
    return out;
}

class CommandsCliTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // The stored tests never come due while a case runs.
        write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=3600\r\nTIMEOUT=5\r\n");
    }
    void kill_nine(const started& m) {
        kill(m.pid, SIGKILL);
        finish(m);
    }
    std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
};

}  // namespace

// Whatever a command reported done is there after a kill -9 right after it,
// whether or not the monitor's own save came first; a save that cannot be
// made at all (here trevalo.tmp is a folder) takes nothing away either.
TEST_F(CommandsCliTest, AChangeReportedDoneSurvivesAKillNine) {
    for (bool saves_fail : {false, true}) {
        SCOPED_TRACE(saves_fail ? "no save of the whole store can be made" : "saves as usual");
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        write_store({{3, 1}, {4, 1}});
        if (saves_fail) std::filesystem::create_directories(home_ + "/trevalo.tmp");
        started monitor = start_monitor();
        outcome added = run({"add", "PING", "HOST=127.0.0.1", "DESCRIPTION=pinged"});
        ASSERT_EQ(added.status, 0) << added.err;
        const int id = std::stoi(first_line(added.out));
        EXPECT_EQ(run({"set", "3", "DESCRIPTION=renamed"}).status, 0);
        EXPECT_EQ(run({"delete", "4"}).status, 0);
        kill_nine(monitor);
        std::filesystem::remove_all(home_ + "/trevalo.tmp");

        EXPECT_EQ(descriptions(run({"list", "--json"}).out),
                  (std::map<int, std::string>{{3, "renamed"}, {id, "pinged"}}));
        // The id once given is not given again.
        outcome next = run({"add", "PING", "HOST=127.0.0.1"});
        EXPECT_GT(std::stoi(first_line(next.out)), id) << next.out << next.err;
    }
}

// A refused add is never announced, listed, counted or saved, and takes no
// id; an add that only a custom script's own parameter distinguishes is
// taken, as the same test through an import is.
TEST_F(CommandsCliTest, ARefusedAddBesideAMonitorLeavesNoTrace) {
    write_store({{3, 1}});
    started monitor = start_monitor();
    outcome refused = run({"add", "PING", "HOST=127.0.0.1", "INTERVAL=30"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("at least 60 seconds"), std::string::npos) << refused.err;
    EXPECT_EQ(descriptions(run({"list", "--json"}).out).size(), 1u);
    outcome script = run({"add", "SCRIPT", "SCRIPT=SUCCESS()", "QUERY=/health", "DESCRIPTION=custom"});
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(first_line(script.out), "4");
    kill(monitor.pid, SIGTERM);
    outcome stopped = finish(monitor);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out.find("added (Ping"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("test 4 \"custom\": added"), std::string::npos) << stopped.out;
    const std::string store = read_file(home_ + "/trevalo.dat");
    EXPECT_EQ(store.find("PING"), std::string::npos) << store;
    EXPECT_NE(store.find("QUERY=/health"), std::string::npos) << store;
}

// An HTTP test added with no page asks for "/" with a Host header of its
// host and port, a host given with its port is split once, and the list
// shows it as the window does; the same over IPv6.
TEST_F(CommandsCliTest, TestsAddedOnTheCommandLineRunAsTheWindowsDoOverIpv4AndIpv6) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        std::mutex mu;
        std::string request;
        loopback_server web(
            [&](int fd) {
                std::string line, got;
                while (loopback_server::read_line(fd, &line) && line != "\r") got += line + "\n";
                {
                    std::lock_guard<std::mutex> lock(mu);
                    request = got;
                }
                loopback_server::send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
            },
            1, address);
        loopback_server ftp(
            [](int fd) {
                loopback_server::send_all(fd, "220 ready\r\n");
                loopback_server::wait_for_client(fd, 5000);
            },
            1, address);
        const std::string host = std::string(address) == "::1" ? "[::1]" : address;
        const std::string web_at = host + ":" + std::to_string(web.port());
        const std::string ftp_at = host + ":" + std::to_string(ftp.port());
        outcome added = run({"add", "HTTP", "HOST=" + web_at});
        ASSERT_EQ(added.status, 0) << added.err;
        const std::string web_id = first_line(added.out);
        outcome ran = run({"run", web_id});
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        {
            std::lock_guard<std::mutex> lock(mu);
            EXPECT_EQ(request, "GET / HTTP/1.0\r\nHost: " + web_at + "\r\n");
        }
        outcome greeting = run({"add", "FTP", "HOST=" + ftp_at});
        ASSERT_EQ(greeting.status, 0) << greeting.err;
        const std::string ftp_id = first_line(greeting.out);
        EXPECT_EQ(run({"run", ftp_id}).status, 0);

        outcome listed = run({"list"});
        EXPECT_NE(listed.out.find(" " + web_at), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find(" " + ftp_at), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find(web_at + ":"), std::string::npos) << listed.out;
        outcome shown = run({"show", web_id});
        EXPECT_NE(shown.out.find("  HOST=" + host + "\n"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("  QUERY=/\n"), std::string::npos) << shown.out;
        ASSERT_FALSE(shown.out.empty());
        EXPECT_EQ(shown.out.back(), '\n');
    }
}

TEST_F(CommandsCliTest, AnImportOfManyMebibytesGoesThroughTheMonitor) {
    write_store({{3, 1}});
    nlohmann::json tests = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i)
        tests.push_back({{"type", "FTP"},
                         {"parameters", {{"HOST", "127.0.0.1"}, {"DESCRIPTION", std::string(600, 'd') + std::to_string(i)}}}});
    const std::string file = root_ + "/many.json";
    write_file(file, nlohmann::json{{"tests", tests}}.dump());
    ASSERT_GT(read_file(file).size(), 1u << 20);
    started monitor = start_monitor();
    outcome o = run({"import", file});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("imported 3000 tests"), std::string::npos) << o.err;
    EXPECT_EQ(descriptions(run({"list", "--json"}).out).size(), 3001u);
    kill(monitor.pid, SIGTERM);
    EXPECT_EQ(finish(monitor).status, 0);
}

// A monitor claims the home folder first and listens right after: a command
// that comes in between waits for it instead of failing.
TEST_F(CommandsCliTest, ACommandWaitsForAMonitorThatHoldsTheHomeFolderButDoesNotListenYet) {
    write_store({{3, 1}});
    // The home folder is held as a starting monitor holds it.
    int lock = open((home_ + "/trevalo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string pid = std::to_string(getpid()) + "\n";
    ASSERT_EQ(write(lock, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    started command = spawn({"list"});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int wstatus = 0;
    ASSERT_EQ(waitpid(command.pid, &wstatus, WNOHANG), 0) << "the command gave up: " << read_file(command.err_path);

    // Now it listens, and answers as a monitor does.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, (home_ + "/trevalo.sock").c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    std::string line;
    EXPECT_TRUE(loopback_server::read_line(fd, &line));
    EXPECT_NE(line.find("\"command\":\"list\""), std::string::npos) << line;
    loopback_server::send_all(fd, "{\"status\":0,\"err\":\"\",\"changed\":false,\"out_bytes\":6}\nhello\n");
    close(fd);
    outcome o = finish(command);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "hello\n");
    close(listener);
    close(lock);
}
