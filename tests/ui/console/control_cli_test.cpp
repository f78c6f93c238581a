// One monitor per home folder and the commands on the tests, through the
// running monitor's control channel and on the store when none runs.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

// id -> "enabled" of `trevalo list --json`.
std::map<int, bool> enabled_by_id(const std::string& json_text) {
    std::map<int, bool> out;
    // With exceptions switched off, unreadable text gives a discarded value, which is not an
    // array. The caller then gets an empty map and fails on its own comparison rather than on a
    // parse error.
    nlohmann::json list = nlohmann::json::parse(json_text, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& t : list) out[t.at("id").get<int>()] = t.at("enabled").get<bool>();
    return out;
}

}  // namespace

// Adds to the fixture the stores these tests share and a clean stop. Most tests run a command
// twice, once on the store alone and once beside a monitor, and expect the same answer from both.
class ControlCliTest : public CliTest {
protected:
    // Asks for an orderly exit and returns its outcome, so that callers can check the exit status.
    // Later commands then find no monitor and work on the store.
    outcome stop_monitor(const started& m) {
        kill(m.pid, SIGTERM);
        return finish(m);
    }
    // Tests 3 and 4 on a closed port, due only in 300 s.
    void write_two_tests() { write_store({{3, 1}, {4, 1}}); }
    // A monitor on 6,000 tests that do not run: their JSON list is more
    // than a mebibyte, far more than a socket holds unread.
    started start_monitor_on_many_tests() {
        write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=3600\r\n");
        std::vector<std::pair<int, int>> tests;
        // To pass a mebibyte, 6,000 entries need about 175 bytes each in the list (1,048,576 /
        // 6,000).
        for (int id = 1; id <= 6000; ++id) tests.emplace_back(id, 1);
        write_store(tests);
        return start_monitor();
    }
};

TEST_F(ControlCliTest, ASecondMonitorOnTheSameHomeFolderIsRefusedAndTheFirstRunsOn) {
    write_two_tests();
    started first = start_monitor();
    outcome second = run({"--headless"});
    // The pid must be that of the first monitor, so the refusal has to name the process that holds
    // the folder and not the one being refused.
    EXPECT_NE(second.err.find("Trevalo already runs on " + home_ + " (pid " + std::to_string(first.pid) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.status, 1);
    // Signal 0 is not delivered; the call just tells whether the process still exists.
    EXPECT_EQ(kill(first.pid, 0), 0);
    EXPECT_EQ(enabled_by_id(run({"list", "--json"}).out).size(), 2u);
    outcome o = stop_monitor(first);
    EXPECT_EQ(o.status, 0) << o.err;
    // The socket must go with the monitor. The list that follows has to work on the store.
    EXPECT_FALSE(std::filesystem::exists(home_ + "/trevalo.sock"));
    // Once it has ended, the folder is free again.
    EXPECT_EQ(run({"list"}).status, 0);
}

TEST_F(ControlCliTest, CommandsChangeTheTestsWithAndWithoutARunningMonitor) {
    // The stored tests are not run at start: a refusal must be for the
    // reason each case names, never because the monitor's first round
    // happens to be running the test at that moment.
    write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=3600\r\nTIMEOUT=5\r\n");
    for (bool with_monitor : {false, true}) {
        SCOPED_TRACE(with_monitor ? "through the monitor" : "on the store");
        // The store is written afresh for each pass, so the second starts from tests 3 and 4 and
        // not from what the first pass left.
        write_two_tests();
        started monitor;
        if (with_monitor) monitor = start_monitor();

        EXPECT_EQ(enabled_by_id(run({"list", "--json"}).out), (std::map<int, bool>{{3, true}, {4, true}}));
        // add and set pass the test dialog's checks; a refusal changes nothing.
        outcome added = run({"add", "ping", "HOST=127.0.0.1", "INTERVAL=2h", "COUNT=2"});
        EXPECT_EQ(added.status, 0) << added.err;
        // The first line that add prints is the new id alone. With 3 and 4 in the store it is 5,
        // and the later show and delete use it.
        const std::string new_id = added.out.substr(0, added.out.find('\n'));
        EXPECT_EQ(new_id, "5");
        EXPECT_EQ(run({"set", "3", "DESCRIPTION=renamed", "PORT=2121"}).status, 0);
        // Each refusal must give status 1 and its own reason. The case with DESCRIPTION=lost puts
        // a good value before a bad one: if set stored values as it went, the description would be
        // "lost" when test 3 is shown below.
        for (const auto& [args, reason] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"add", "GOPHER", "HOST=x"}, "unknown test type GOPHER"},
                 {{"add", "FTP", "PORT=21"}, "HOST is missing"},
                 {{"add", "FTP", "HOST=x", "COLOUR=red"}, "unknown parameter COLOUR for a FTP test"},
                 {{"set", "3", "INTERVAL=10"}, "bad INTERVAL 10"},
                 {{"set", "3", "PORT=70000"}, "bad PORT 70000"},
                 {{"set", "3", "DESCRIPTION=lost", "HOST="}, "HOST is missing"},
                 {{"set", "98", "HOST=x"}, "no test has the id 98"},
                 {{"show", "98"}, "no test has the id 98"}}) {
            outcome refused = run(args);
            EXPECT_EQ(refused.status, 1) << args[0] << " " << args[1];
            EXPECT_NE(refused.err.find(reason), std::string::npos) << refused.err;
        }
        nlohmann::json shown = nlohmann::json::parse(run({"show", "3", "--json"}).out, nullptr, false);
        ASSERT_TRUE(shown.is_object());
        EXPECT_EQ(shown["parameters"]["DESCRIPTION"], "renamed");
        EXPECT_EQ(shown["parameters"]["PORT"], "2121");
        // Still the 300 s from the store: the refused INTERVAL=10 left no trace.
        EXPECT_EQ(shown["interval"], 300);
        nlohmann::json ping = nlohmann::json::parse(run({"show", new_id, "--json"}).out, nullptr, false);
        ASSERT_TRUE(ping.is_object());
        EXPECT_EQ(ping["type"], "PING");
        // 2h is 2 * 3600 = 7200 s; the JSON gives the interval in seconds, whatever unit was
        // typed.
        EXPECT_EQ(ping["interval"], 7200);
        // No DESCRIPTION was given to add, so one is made from the type and the host.
        EXPECT_EQ(ping["parameters"]["DESCRIPTION"], "Ping 127.0.0.1");
        EXPECT_EQ(run({"delete", new_id}).status, 0);
        EXPECT_EQ(run({"disable", "3"}).status, 0);
        EXPECT_EQ(run({"delete", "4"}).status, 0);
        EXPECT_EQ(run({"clear", "3"}).status, 0);
        // One unknown id makes the whole command end with 1, yet the known id before it is still
        // acted on: test 3, disabled above, is enabled in the final list.
        outcome missing = run({"enable", "3", "99"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("no test has the id 99"), std::string::npos) << missing.err;
        // The sleeps add up to at most 200 * 20 ms = 4 s. The loop ends as soon as a single test
        // is left, and if that never happens the check on the store below fails.
        if (with_monitor) {
            // A deletion takes effect at the monitor's next pass.
            for (int i = 0; i < 200 && enabled_by_id(run({"list", "--json"}).out).size() > 1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The monitor must have ended before the checks below, or they would show its memory
            // and not what it saved.
            outcome o = stop_monitor(monitor);
            EXPECT_EQ(o.status, 0) << o.err;
        }
        // What was changed is in the store; 99 changed nothing, 3 was enabled again.
        EXPECT_EQ(enabled_by_id(run({"list", "--json"}).out), (std::map<int, bool>{{3, true}}));
        outcome text = run({"list"});
        EXPECT_NE(text.out.find("renamed"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("127.0.0.1:2121"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("ftp 4"), std::string::npos) << text.out;
    }
}

TEST_F(ControlCliTest, UnreadableCommandLinesPrintTheUsageAndChangeNothing) {
    write_two_tests();
    // Compared byte for byte at the end, so even a rewrite of the store with the same tests in
    // another form would be noticed.
    const std::string before = read_file(home_ + "/trevalo.dat");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--hedless"}, {"enable"}, {"enable", "x"}, {"frobnicate", "3"},
          {"list", "extra"}, {"--run"}}) {
        outcome o = run(args);
        // 64 is EX_USAGE of sysexits.h, which keeps a misspelt command line apart from a command
        // that was understood and refused with 1.
        EXPECT_EQ(o.status, 64) << args[0];
        EXPECT_NE(o.err.find("usage: trevalo"), std::string::npos) << o.err;
    }
    EXPECT_EQ(read_file(home_ + "/trevalo.dat"), before);
}

TEST_F(ControlCliTest, AnotherUsersConnectionIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    write_two_tests();
    started monitor = start_monitor();
    const std::string sock = home_ + "/trevalo.sock";
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    // Checked before the modes are widened below: only the owner may open the socket as the
    // monitor creates it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Even with every file opened to all, the monitor answers nobody else.
    chmod(root_.c_str(), 0755);
    chmod(home_.c_str(), 0755);
    chmod(sock.c_str(), 0777);
    // Carries the monitor's reply from the child back to the parent. The child makes no test
    // assertions itself; its exit status says how far it came: 2 if it could not change user, 3 if
    // it could not connect.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        passwd* nobody = getpwnam("nobody");
        // The groups go before the user id: once setuid has given up root, the process may no
        // longer change its groups.
        if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // The address is zeroed and the last byte is left out of the copy, so the path stays
        // terminated.
        std::strncpy(sa.sun_path, sock.c_str(), sizeof sa.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) _exit(3);
        // The request is one JSON line ended by a newline; the send below leaves out the string's
        // terminating zero.
        const char request[] = "{\"command\":\"delete\",\"ids\":[3]}\n";
        // The monitor may refuse and close before the request is written:
        // a broken pipe then, not a signal that kills the child.
        (void)!send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char reply[512] = {};
        ssize_t n = read(fd, reply, sizeof reply - 1);
        (void)!write(pipe_fds[1], reply, n > 0 ? static_cast<size_t>(n) : 0);
        // _exit skips the exit handlers and the stdio buffers copied by fork, which would
        // otherwise run or be written a second time in the child.
        _exit(0);
    }
    // The parent gives up its write end so that its read sees the end of the data, and does not
    // block, if the child wrote nothing.
    close(pipe_fds[1]);
    int wstatus = 0;
    // Waiting before reading cannot lock up: the child writes at most 511 bytes, which the pipe
    // holds without a reader.
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_EQ(WEXITSTATUS(wstatus), 0);
    char reply[512] = {};
    (void)!read(pipe_fds[0], reply, sizeof reply - 1);
    close(pipe_fds[0]);
    EXPECT_NE(std::string(reply).find("not allowed"), std::string::npos) << reply;
    // The reply alone is not enough; test 3 must still be there after the other user's delete
    // request.
    EXPECT_EQ(enabled_by_id(run({"list", "--json"}).out).count(3), 1u);
    EXPECT_EQ(stop_monitor(monitor).status, 0);
}

TEST_F(ControlCliTest, RunBesideAMonitorIsRunOnceByThatMonitor) {
    loopback_server server([](int fd) {
        loopback_server::send_all(fd, "220 loopback FTP ready\r\n");
        loopback_server::wait_for_client(fd, 10000);
    }, -1);
    write_store({{4, server.port()}, {5, server.port()}});
    started monitor = start_monitor();
    // The monitor's own first round runs both tests once.
    const std::string summary = home_ + "/tvtsum.dat";
    // Each result is a record of 12 bytes, so two runs make 24. Counting connections alone would
    // be too early, since a connection is accepted before its result is recorded. The sleeps add
    // up to at most 1000 * 10 ms = 10 s.
    for (int i = 0; i < 1000 && (server.accepted() < 2 || read_file(summary).size() < 24); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(read_file(summary).size(), 24u);
    // Taken once the first round is recorded; the single run below must leave these bytes as they
    // are.
    const std::string store = read_file(home_ + "/trevalo.dat");

    outcome o = run({"--run", "4"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("tst_run_readln(220 loopback FTP ready)"), std::string::npos) << o.out;
    // Two connections from the first round and one from this command. A fourth would mean that the
    // command and the monitor had both run the test.
    EXPECT_EQ(server.accepted(), 3);
    EXPECT_EQ(read_file(summary).size(), 36u);  // one more record, written by the monitor
    EXPECT_EQ(read_file(home_ + "/trevalo.dat"), store);

    EXPECT_EQ(run({"disable", "5"}).status, 0);
    // A disabled test gives 2 and an unknown id gives 3, so a script can tell them apart. The
    // connection count stays at 3 below because neither reaches the server.
    outcome disabled = run({"run", "5"});
    EXPECT_EQ(disabled.status, 2);
    EXPECT_NE(disabled.err.find("test 5 is disabled"), std::string::npos) << disabled.err;
    EXPECT_EQ(run({"--run", "77"}).status, 3);
    EXPECT_EQ(server.accepted(), 3);

    // show gives each test's statistics, from the summary file the monitor
    // keeps, through the monitor and, once it has ended, on the store alone.
    for (bool with_monitor : {true, false}) {
        SCOPED_TRACE(with_monitor ? "through the monitor" : "on the store");
        if (!with_monitor) {
            EXPECT_EQ(stop_monitor(monitor).status, 0);
        }
        // Test 4 ran in the first round and again through --run, test 5 in the first round alone.
        for (const auto& [id, successes] : std::vector<std::pair<std::string, int>>{{"4", 2}, {"5", 1}}) {
            const std::string block =
                "Statistics:\nftp " + id + "\nUptime: 100%\nSuccesses: " + std::to_string(successes) + "\nFailures: 0\n";
            outcome shown = run({"show", id});
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_NE(shown.out.find("Depends on: none\n" + block), std::string::npos) << shown.out;
            // Counts the lines that begin with "PASSED: ", one for each success. The search starts
            // again one character further on, so no line is counted twice.
            size_t passed = 0;
            for (size_t at = shown.out.find("\nPASSED: "); at != std::string::npos; at = shown.out.find("\nPASSED: ", at + 1))
                ++passed;
            EXPECT_EQ(passed, static_cast<size_t>(successes)) << shown.out;
            nlohmann::json j = nlohmann::json::parse(run({"show", id, "--json"}).out, nullptr, false);
            ASSERT_TRUE(j.is_object());
            // sizeof counts the terminating zero: 11 characters and 1 make 12, which also skips
            // the newline after the heading. The JSON text must therefore begin at "ftp 4" or "ftp
            // 5", without the heading.
            EXPECT_EQ(j.value("statistics", "").find(block.substr(sizeof "Statistics:")), 0u) << j.dump();
        }
    }
}

TEST_F(ControlCliTest, ARunningTestIsNeitherChangedNorDeleted) {
    // Holds the server's greeting back, and with it the end of the test, until the commands have
    // been refused. It is declared before the server so that it outlives the handler that refers
    // to it.
    std::atomic<bool> release{false};
    loopback_server server([&release](int fd) {
        // The wait is bounded at about 10 s, so the handler still ends if an assertion leaves the
        // test before release is set.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        loopback_server::send_all(fd, "220 late\r\n");
        loopback_server::wait_for_client(fd, 10000);
    }, -1);
    write_store({{4, server.port()}});
    started monitor = start_monitor();
    // Once the connection is accepted, test 4 is running and stays so, as the greeting has not
    // been sent. Commands tried earlier could find it idle and be carried out.
    for (int i = 0; i < 1000 && server.accepted() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.accepted(), 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "4", "HOST=127.0.0.2"}, {"delete", "4"}, {"disable", "4"}, {"clear", "4"}}) {
        outcome o = run(args);
        EXPECT_EQ(o.status, 1) << args[0];
        EXPECT_NE(o.err.find("test 4 is running"), std::string::npos) << o.err;
    }
    // Lets the run finish, so that the monitor is not asked to stop while its test still waits for
    // a greeting.
    release = true;
    EXPECT_EQ(stop_monitor(monitor).status, 0);
    nlohmann::json shown = nlohmann::json::parse(run({"show", "4", "--json"}).out, nullptr, false);
    ASSERT_TRUE(shown.is_object());
    // Read after the monitor has ended, so it shows that neither the refused set nor the refused
    // disable reached the store.
    EXPECT_EQ(shown["parameters"]["HOST"], "127.0.0.1");
    EXPECT_TRUE(shown["enabled"].get<bool>());
}

TEST_F(ControlCliTest, ExportThenImportIntoAnEmptyHomeGivesTheSameTests) {
    // Test 9 depends on test 3, whose id will be taken in the other home folder. That makes the
    // import renumber a test that another one refers to.
    write_store({{3, 21}, {7, 2121}},
                "%9\tPING\t0\t30m\t3,G\t2\nDESCRIPTION=on a schedule\nHOST=127.0.0.1\nCOUNT=2\n"
                "@EMAIL\t1\t2\t5\t1\nTO=ops@example.invalid\n");
    const std::string file = root_ + "/tests.json";
    ASSERT_EQ(run({"export", file}).status, 0);
    // The reference for both passes: after --replace, an export must give these same bytes.
    const std::string exported = read_file(file);

    // Another home folder, with one test of its own on id 3.
    const std::string other = root_ + "/other";
    std::filesystem::create_directories(other);
    // From here on the fixture's home folder and ini file are the other ones, so the commands
    // below work there.
    ini_ = root_ + "/other.ini";
    home_ = other;
    write_file(ini_, "HOMEDIR=" + other + "\r\nDELAYSTART=0\r\n");
    const std::string own_test = "%3\tSMTP\t-1\t300\tNone\t0\nDESCRIPTION=its own\nHOST=127.0.0.1\n";
    for (bool with_monitor : {false, true}) {
        SCOPED_TRACE(with_monitor ? "through the monitor" : "on the store");
        // Written again for each pass, because the --replace of the pass before has removed this
        // test.
        write_file(home_ + "/trevalo.dat", own_test);
        started monitor;
        if (with_monitor) monitor = start_monitor();
        outcome o = run({"import", file});
        EXPECT_EQ(o.status, 0) << o.err;
        // Id 3 was taken: its import got a new id, and 9's dependency followed it.
        nlohmann::json all = nlohmann::json::parse(run({"export"}).out, nullptr, false);
        ASSERT_TRUE(all.is_object());
        std::map<std::string, nlohmann::json> by_description;
        for (const auto& t : all["tests"]) by_description[t["parameters"]["DESCRIPTION"]] = t;
        // One test of its own and three imported. The map is keyed by description because the ids
        // are what may change.
        ASSERT_EQ(by_description.size(), 4u);
        // The imported test is "ftp 3"; the one already on id 3 is called "its own", so the two
        // cannot be mixed up.
        const int moved = by_description["ftp 3"]["id"].get<int>();
        EXPECT_NE(moved, 3);
        // 7 and 9 were free in this folder, so those tests keep their ids.
        EXPECT_EQ(by_description["ftp 7"]["id"], 7);
        EXPECT_EQ(by_description["on a schedule"]["id"], 9);
        EXPECT_EQ(by_description["on a schedule"]["depends"], nlohmann::json::array({moved}));
        EXPECT_EQ(by_description["on a schedule"]["schedule"], "30m");
        EXPECT_EQ(by_description["on a schedule"]["actions"][0]["parameters"]["TO"], "ops@example.invalid");

        // --replace leaves exactly the file's tests, ids and all.
        EXPECT_EQ(run({"import", "--replace", file}).status, 0);
        std::string again = run({"export"}).out;
        EXPECT_EQ(again, exported);
        if (with_monitor) {
            EXPECT_EQ(stop_monitor(monitor).status, 0);
        }
        // After the monitor's exit this export comes from the store, which shows that the
        // replacement was saved too.
        EXPECT_EQ(run({"export"}).out, exported);
    }
}

TEST_F(ControlCliTest, AnImportWithOneBadTestChangesNothingAndSaysWhich) {
    write_store({{3, 21}});
    const std::string before = read_file(home_ + "/trevalo.dat");
    // A test that could be imported. Placed before a bad one, it would be left in the store if the
    // import added tests as it read them.
    const std::string good = R"({"type":"FTP","parameters":{"HOST":"127.0.0.1"}})";
    // Reasons count tests from 1, so the bad one after the good one is "test 2", and a test
    // without an id is reported as id 0. The last case has two tests that are valid alone but
    // share id 4.
    for (const auto& [text, reason] : std::vector<std::pair<std::string, std::string>>{
             {R"({"tests":[)" + good, "not JSON"},
             {"", "not JSON"},
             {R"({"tests":{}})", "no \"tests\" array"},
             {R"({"tests":[)" + good + R"(,{"type":"GOPHER"}]})", "test 2 (id 0): unknown test type GOPHER"},
             {R"({"tests":[)" + good + R"(,{"type":"FTP","parameters":{"PORT":"21"}}]})", "test 2 (id 0): HOST is missing"},
             {R"({"tests":[)" + good + R"(,{"type":"FTP","interval":5,"parameters":{"HOST":"h"}}]})", "bad interval 5"},
             {R"({"tests":[)" + good + R"(,{"type":"FTP","parameters":{"HOST":["h"]}}]})", "test 2: the value of HOST"},
             {R"({"tests":[{"id":4,"type":"FTP","parameters":{"HOST":"a"}},{"id":4,"type":"FTP","parameters":{"HOST":"b"}}]})",
              "the id is given twice"}}) {
        write_file(root_ + "/in.json", text);
        for (const char* mode : {"", "--replace"}) {
            std::vector<std::string> args = {"import"};
            // For a plain import the mode is left out altogether; an empty argument would be one
            // more word on the command line.
            if (*mode) args.push_back(mode);
            args.push_back(root_ + "/in.json");
            outcome o = run(args);
            EXPECT_EQ(o.status, 1) << text;
            EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("nothing was imported"), std::string::npos) << o.err;
        }
    }
    // One comparison covers all the cases above, in both modes, since a change made by any of them
    // would still show here.
    EXPECT_EQ(read_file(home_ + "/trevalo.dat"), before);
    outcome missing = run({"import", root_ + "/no such file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(read_file(home_ + "/trevalo.dat"), before);
}

TEST_F(ControlCliTest, ALargeListComesWholeThroughTheMonitor) {
    // More than a mebibyte of JSON: the answer is not held to a request's limit.
    started monitor = start_monitor_on_many_tests();
    outcome o = run({"list", "--json"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_GT(o.out.size(), 1u << 20);
    // The size alone could hide a cut at the end; a cut list would not parse and would count 0
    // tests here.
    EXPECT_EQ(enabled_by_id(o.out).size(), 6000u);
    EXPECT_EQ(stop_monitor(monitor).status, 0);
}

TEST_F(ControlCliTest, APeerThatNeverReadsItsAnswerDoesNotHoldTheExit) {
    started monitor = start_monitor_on_many_tests();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, (home_ + "/trevalo.sock").c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string request = "{\"command\":\"list\",\"json\":true}\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // The first bytes of the answer show that the monitor is writing it.
    char first = 0;
    // Taking one byte leaves the rest unread. The answer is larger than the socket holds, so the
    // monitor cannot finish writing it while this peer stays silent.
    ASSERT_EQ(recv(fd, &first, 1, 0), 1);
    // An answer begins with a JSON header line, so the first byte is a brace even though the list
    // itself is an array.
    EXPECT_EQ(first, '{');
    kill(monitor.pid, SIGTERM);
    // The monitor must give up the unfinished answer and still exit with 0 within 40 s.
    outcome o = finish(monitor, std::chrono::seconds(40));
    EXPECT_EQ(o.status, 0) << o.err;
    // Closed only after the monitor has ended; closing earlier would break the connection and free
    // the stalled write, and the test would prove nothing.
    close(fd);
}

TEST_F(ControlCliTest, TheJsonListIsWhatTheJsonLibraryWouldWrite) {
    // Descriptions that need escapes beside ones that need none.
    write_store({{3, 21}}, "%4\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=say \"hi\" \\ to\tall \xc3\xa9 \x7f\x01\n"
                           "HOST=127.0.0.1\n%5\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=bad \xff\nHOST=127.0.0.1\n");
    for (bool with_monitor : {false, true}) {
        SCOPED_TRACE(with_monitor ? "through the monitor" : "on the store");
        started monitor;
        if (with_monitor) monitor = start_monitor();
        outcome o = run({"list", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        // The ordered type keeps the keys as they came. The plain one sorts them, and the dump
        // below could then differ from the output in order alone.
        nlohmann::ordered_json list = nlohmann::ordered_json::parse(o.out, nullptr, false);
        ASSERT_TRUE(list.is_array()) << o.out;
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1]["description"], "say \"hi\" \\ to\tall \xc3\xa9 \x7f\x01");
        // The byte ff is not valid UTF-8, so it comes back as the replacement character U+FFFD,
        // whose three bytes are ef bf bd.
        EXPECT_EQ(list[2]["description"], "bad \xef\xbf\xbd");
        // Parsing and writing again must give the same bytes, so indentation and the choice of
        // escapes are checked as well as the values.
        EXPECT_EQ(o.out, list.dump(2) + "\n");
        if (with_monitor) {
            EXPECT_EQ(stop_monitor(monitor).status, 0);
        }
    }
}

TEST_F(ControlCliTest, ADamagedAnswerFromTheMonitorIsAnErrorNeverPartOfTheOutput) {
    write_two_tests();
    started monitor = start_monitor();
    // Another server takes the socket's place, beside the monitor that holds
    // the home folder, and gives each connection one of these answers.
    const std::string header = R"({"status":0,"err":"","changed":false,"out_bytes":)";
    // The length is given because the text holds a zero byte, at which the string would otherwise
    // end. With the quote, backslash and newline it shows that output is passed on by count, not
    // as text.
    const std::string raw("a\0\"b\\\n[", 7);
    // Each entry is an answer and the reason expected for refusing it; an empty reason means it
    // must be accepted. A size of 1073741825, one more than 2^30, is refused as unreadable, while
    // 1000 is a possible size with just 7 bytes behind it and so counts as cut short.
    const std::vector<std::pair<std::string, std::string>> answers = {
        {header + "7}\n" + raw, ""},
        {"", "gave no answer"},
        {header + "7}", "was cut short"},
        {"not json\n" + raw, "cannot be read"},
        {header + "-7}\n", "cannot be read"},
        {header + "\"7\"}\n" + raw, "cannot be read"},
        {header + "1073741825}\n" + raw, "cannot be read"},
        {header + "1000}\n" + raw, "was cut short"},
    };
    const std::string sock = home_ + "/trevalo.sock";
    // Removes just the name, which bind needs to be free. The monitor keeps running and keeps the
    // folder, but new connections go to the listener below.
    ASSERT_EQ(unlink(sock.c_str()), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, sock.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Gives the answers in the order in which the loop below expects them. That works because each
    // command makes one connection; a second attempt would use up the next answer.
    std::thread server([&] {
        for (const auto& answer : answers) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char c = 0;
            // Reads the request up to its newline before answering, since closing a socket with
            // unread data can reset the connection and hide the answer.
            while (read(fd, &c, 1) == 1 && c != '\n') {
            }
            (void)!write(fd, answer.first.data(), answer.first.size());
            // The close marks the end of the answer, which is how the client learns that fewer
            // bytes came than the header promised.
            close(fd);
        }
    });
    for (const auto& [answer, reason] : answers) {
        SCOPED_TRACE(answer);
        outcome o = run({"list"});
        if (reason.empty()) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, raw);
        } else {
            EXPECT_EQ(o.status, 1);
            // Nothing may be printed even when part of the output had arrived, as with 7 of 1000
            // bytes; a script would take it for the whole.
            EXPECT_EQ(o.out, "");
            EXPECT_NE(o.err.find("cannot be reached: "), std::string::npos) << o.err;
            EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
        }
    }
    shutdown(listener, SHUT_RDWR);  // ends an accept still waiting
    server.join();
    close(listener);
    EXPECT_EQ(stop_monitor(monitor).status, 0);
}
