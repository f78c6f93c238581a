// The trevalo program from the outside: --run against loopback servers, its
// exit statuses, --help, and the console monitor's exit on SIGTERM while a
// test runs.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

std::function<void(int)> ftp_greeting() {
    return [](int fd) {
        loopback_server::send_all(fd, "220 loopback FTP ready\r\n");
        loopback_server::wait_for_client(fd, 10000);
    };
}

}  // namespace

TEST_F(CliTest, RunOfAnFtpTestAgainstAGreetingServerPassesAndIsRecorded) {
    loopback_server server(ftp_greeting());
    write_store({{4, server.port()}});
    outcome o = run({"--run", "4"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("4: Test \"ftp 4\" started "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("4: tst_run_readln(220 loopback FTP ready)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("4: STATS - success 1, failure 0, seqfailure 0"), std::string::npos) << o.out;
    EXPECT_EQ(server.accepted(), 1);
    // The result is recorded: one summary record, and the log file.
    EXPECT_EQ(read_file(home_ + "/tvtsum.dat").size(), 12u);
    EXPECT_NE(read_file(home_ + "/TVT00004_00.log").find("tst_run_readln(220"), std::string::npos);
    EXPECT_NE(read_file(home_ + "/trevalo.dat").find("DESCRIPTION=ftp 4"), std::string::npos);
}

TEST_F(CliTest, RunExitStatusesForFailureNoResultAndUnknownId) {
    int keep = -1;
    int port = loopback_server::refused_port(&keep);
    // CHKPOP has no default script: its runs end without a result.
    write_store({{5, port}}, "%6\tCHKPOP\t-1\t300\tNone\t0\nDESCRIPTION=no result\n");

    outcome failed = run({"--run", "5"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("Could not connect to 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << failed.out;

    // A run that ends without SUCCESS or FAILURE is a failure, said so.
    outcome none = run({"--run", "6"});
    EXPECT_EQ(none.status, 1) << none.out << none.err;
    EXPECT_NE(none.out.find("Test ended without a result"), std::string::npos) << none.out;

    outcome unknown = run({"--run", "77"});
    EXPECT_EQ(unknown.status, 3);
    EXPECT_NE(unknown.err.find("no test has the id 77"), std::string::npos) << unknown.err;

    outcome bad = run({"--run", "x7"});
    EXPECT_EQ(bad.status, 64);
    close(keep);
}

TEST_F(CliTest, HelpNamesTheOptions) {
    outcome o = run({"--help"});
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"-conf=PATH", "--headless", "--run ID"}) EXPECT_NE(o.out.find(word), std::string::npos);
}

TEST_F(CliTest, CheckScriptPassesTheExamplesAndNamesTheLinesOfFaults) {
    for (const char* name : {"redis_ping.tvs", "smtp_starttls.tvs", "imap_starttls.tvs", "pop3_stls.tvs",
                             "http_json_health.tvs"}) {
        std::string path = std::string(TREVALO_EXAMPLES_DIR) + "/" + name;
        outcome o = run({"check-script", path});
        EXPECT_EQ(o.status, 0) << name << ": " << o.err;
        EXPECT_EQ(o.out, path + ": the script loads\n");
    }
    const std::string bad = root_ + "/bad.tvs";
    write_file(bad, "IF CONNECT(%HOST%,%PORT%) THEN\nSNED(\"x\")\n");
    outcome o = run({"check-script", bad});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, bad + ":1: IF without ENDIF\n" + bad + ":2: unknown command SNED\n");
    o = run({"check-script", root_ + "/missing.tvs"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot read"), std::string::npos);
    EXPECT_EQ(run({"check-script"}).status, 64);
}

// The Redis example as shipped, against a server that answers PONG, answers
// something else, hangs up without answering, or says nothing: each of its
// branches runs, and a READLN that times out fails the run by itself.
TEST_F(CliTest, RedisExampleReachesEachOfItsOutcomes) {
    write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=1\r\n");
    std::string script;
    for (char c : read_file(std::string(TREVALO_EXAMPLES_DIR) + "/redis_ping.tvs")) script += c == '\n' ? "\\n" : std::string(1, c);
    ASSERT_FALSE(script.empty());
    const struct {
        const char* answer;  // null: hang up without answering; "": say nothing until the client goes
        int status;
        const char* outcome;
    } cases[] = {
        {"+PONG\r\n", 0, "SUCCESS ("},
        {"-ERR not today\r\n", 1, "FAILURE (Unexpected answer to PING (-ERR not today))"},
        {nullptr, 1, "FAILURE (Connection closed without an answer to PING)"},
        {"", 1, "FAILURE (Readline failed (Timed out after 1 seconds))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        loopback_server server([&c](int fd) {
            std::string request;
            if (!loopback_server::read_line(fd, &request) || request != "PING\r") return;
            if (c.answer && *c.answer) loopback_server::send_all(fd, c.answer);
            if (c.answer) loopback_server::wait_for_client(fd, 10000);
        });
        write_file(home_ + "/trevalo.dat", "%1\tSCRIPT\t-1\t300\tNone\t0\nDESCRIPTION=redis\nHOST=127.0.0.1\nPORT=" +
                                               std::to_string(server.port()) + "\nSCRIPT=" + script + "\n");
        outcome o = run({"--run", "1"});
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_NE(o.out.find(std::string("1: tst_doactions ") + c.outcome), std::string::npos) << o.out;
    }
}

TEST_F(CliTest, HeadlessMonitorWaitsForTheRunningTestOnSigtermThenSaves) {
    // The server holds its greeting until the monitor has been told to exit.
    std::atomic<bool> signalled{false};
    loopback_server server(
        [&signalled](int fd) {
            for (int i = 0; i < 1000 && !signalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            loopback_server::send_all(fd, "220 late but fine\r\n");
            loopback_server::wait_for_client(fd, 10000);
        },
        -1);
    write_store({{9, server.port()}});
    std::filesystem::remove(home_ + "/tvtsum.dat");
    started monitor = spawn({"--headless"});
    ASSERT_GT(monitor.pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.accepted() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.accepted(), 1);
    kill(monitor.pid, SIGTERM);
    signalled = true;
    outcome o = finish(monitor);

    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("message: Exiting - Waiting for remaining tests complete."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("test 9 \"ftp 9\": added"), std::string::npos) << o.out;
    // The run finished before the exit: its success is in the summary file.
    std::string sum = read_file(home_ + "/tvtsum.dat");
    ASSERT_EQ(sum.size(), 12u);
    EXPECT_EQ(sum[0], 9);
    EXPECT_NE(sum.substr(8), std::string("\xff\xff\xff\xff"));  // not a failure
    // The store and the settings were saved.
    EXPECT_NE(read_file(home_ + "/trevalo.dat").find("DESCRIPTION=ftp 9"), std::string::npos);
    EXPECT_NE(read_file(ini_).find("GWDEPENDHOST="), std::string::npos);
}

TEST_F(CliTest, HeadlessMonitorEndsAsAnExitWhenTheSessionEnds) {
    write_store({{3, 1}});
    started monitor = spawn({"--headless"});
    ASSERT_GT(monitor.pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(monitor.out_path).find("test 3 \"ftp 3\": added") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(monitor.pid, SIGHUP);
    outcome o = finish(monitor);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("message: Exiting - Waiting for remaining tests complete."), std::string::npos) << o.out;
    EXPECT_NE(read_file(ini_).find("GWDEPENDHOST="), std::string::npos);  // the settings were saved
}

// A settings line as long as the reader takes comes back from a start and an
// exit of the monitor unchanged; one character more is cut to that length.
TEST_F(CliTest, LongestSettingsLineSurvivesAStartAndAnExit) {
    std::string server = "SERVER=";
    for (size_t i = server.size(); i < 1023; ++i) server += static_cast<char>('a' + i % 26);
    const std::string com = "COM=" + std::string(1020, 'c');  // 1024 characters
    write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n" + server + "\r\n" + com + "\n");
    write_store({{3, 1}});
    started monitor = spawn({"--headless"});
    ASSERT_GT(monitor.pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(monitor.out_path).find("test 3 \"ftp 3\": added") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    std::string ini = read_file(ini_);
    EXPECT_NE(ini.find("\n" + server + "\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("\n" + com.substr(0, 1023) + "\n"), std::string::npos) << ini;
}
