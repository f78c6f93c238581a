// The script commands of tests, run through tst_run against servers on
// 127.0.0.1, or called one by one where only their variables matter.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "commands_fixture.h"
#include "support/loopback_server.h"
#include "ping/ping.h"

namespace {

std::string port_of(const loopback_server& s) { return std::to_string(s.port()); }

std::string last_error(const test_rec* t) { return t->last_error.value_or("<none>"); }

// Built on getline, so empty text gives no items and a separator at the very end adds no empty
// last item: "a,b," gives a and b, while "a,,b" gives three items.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep)) out.push_back(item);
    return out;
}

// Restores an environment variable when the test ends.
class env_guard {
public:
    explicit env_guard(const char* name) : name_(name) {
        const char* v = getenv(name);
        had_ = v != nullptr;
        // Copied at once, because a later setenv or unsetenv of the same name may invalidate the
        // pointer getenv returned.
        if (had_) value_ = v;
    }
    ~env_guard() {
        // A variable that was set but empty is put back as empty, and one that was unset is
        // removed again. Code that tests for null can tell the two apart.
        if (had_) setenv(name_, value_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Held as a pointer, not copied, so the name has to outlive the guard; the tests here pass
    // string literals.
    const char* name_;
    bool had_ = false;
    std::string value_;
};

// A constant time makes time stamps comparable exactly. The fixture's TearDown makes no
// tst_set_clock call, so a test that installs this clock also passes nullptr to tst_set_clock when
// done.
time32 fixed_clock() { return 1700000000; }

}  // namespace

// ---- Connections and reading ---------------------------------------------------

TEST_F(CommandsTest, ConnectTwiceClosesTheFirstConnectionAndTakesAPortSuffix) {
    std::atomic<int> served{0};
    // The server takes its second client only after the first has gone.
    loopback_server server(
        [&](int fd) {
            // The number tells which connection a greeting belongs to: the first client reads
            // "hello 1", the second "hello 2".
            loopback_server::send_all(fd, "hello " + std::to_string(++served) + "\r\n");
            loopback_server::read_all(fd);
        },
        2);
    // The second CONNECT gives the real port as a suffix of the host and 1 as the port argument,
    // so reaching the server shows that the suffix wins. FIRST saves the first greeting because
    // the next READLN replaces %0%. FAILURE serves as the way out for values: its message ends up
    // in last_error, where the test can compare it.
    test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(server) +
                           ") THEN\n"
                           "READLN()\n"
                           "SET(FIRST,\"%0%\")\n"
                           "ENDIF\n"
                           "IF CONNECT(127.0.0.1:" + port_of(server) +
                           ",1) THEN\n"
                           "READLN()\n"
                           "FAILURE(\"%FIRST%|%0%\")\n"
                           "ENDIF\n"
                           "FAILURE(\"second connect failed\")\n");
    run(t);
    EXPECT_EQ(last_error(t), "hello 1|hello 2");
}

TEST_F(CommandsTest, ConnectDropsWhatThePreviousConnectionLeftUnread) {
    // Both lines arrive in one segment, so the first READLN leaves the
    // second in the channel's buffer.
    loopback_server first([](int fd) {
        loopback_server::send_all(fd, "first a\r\nfirst b\r\n");
        loopback_server::read_all(fd);
    });
    loopback_server second([](int fd) {
        loopback_server::send_all(fd, "second\r\n");
        loopback_server::read_all(fd);
    });
    // Had the buffer survived the second CONNECT, the last READLN would return "first b" from the
    // old connection instead of "second".
    test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(first) +
                           ") THEN\n"
                           "READLN()\n"
                           "ENDIF\n"
                           "IF CONNECT(127.0.0.1," + port_of(second) +
                           ") THEN\n"
                           "READLN()\n"
                           "FAILURE(\"%0%\")\n"
                           "ENDIF\n"
                           "FAILURE(\"second connect failed\")\n");
    run(t);
    EXPECT_EQ(last_error(t), "second");
}

TEST_F(CommandsTest, ConnectToARefusedPortIsFalseAndReportsNothing) {
    int keep;
    int port = loopback_server::refused_port(&keep);
    // Falling past ENDIF would end the script without a result, which counts as a failure.
    // good_recent of 1 therefore shows that CONNECT was false and did not itself fail the run.
    test_rec* t = add_test("IF NOT CONNECT(127.0.0.1," + std::to_string(port) +
                           ") THEN\n"
                           "SUCCESS(\"\")\n"
                           "ENDIF\n");
    // Has to be switched on before the run, since the log file is checked afterwards.
    t->log_enabled = 1;
    run(t);
    // Held until the run is over, so that the port stays as refused_port left it while CONNECT
    // tries it.
    close(keep);
    EXPECT_EQ(t->good_recent, 1);
    EXPECT_NE(read_file(tst_log_path(t)).find(std::to_string(t->id) + ": tst_run_connect - connect failed\n"),
              std::string::npos);
}

namespace {
// The callback is a plain function with no captures, so the message it gets is passed to the test
// through this variable. It is cleared before each call under test, so text from an earlier call
// cannot satisfy a check.
std::string failure_said;
int record_failure(script_run&, const char* message) {
    failure_said = message;
    return 0;
}
}  // namespace

TEST_F(CommandsTest, ConnectWithoutAFreeDescriptorFailsTheRunSayingSo) {
    loopback_server server([](int) {}, -1);
    // The server's thread is in its loop before the descriptors run out: a
    // thread that first runs meanwhile meets the sanitizers' own checks,
    // which need a descriptor, without one.
    {
        sockaddr_storage sa{};
        const socklen_t len = loopback_server::make_address("127.0.0.1", server.port(), &sa);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
        // Waits at most 1000 times 10 ms, about ten seconds. The check of accepted() below tells a
        // connection that arrived from a wait that ran out.
        for (int i = 0; i < 1000 && server.accepted() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
        ASSERT_EQ(server.accepted(), 1);
    }
    // The command is called directly, so no script run needs descriptors of its own during the
    // shortage. That leaves the test to do what run() does elsewhere: create the channel before
    // the call and free it at the end.
    direct_run r;
    tcp_new(&r.test.channel);
    r.test.on_fail = record_failure;
    failure_said.clear();
    int connected;
    {
        // Every descriptor the process may open is in use during the call
        // (only the command runs then: the sanitizers' own checks need
        // descriptors too).
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
        // back afterwards without privileges, and the loop below needs few duplicates to use up
        // what is left.
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        std::vector<int> held;
        // Each fcntl call takes the lowest free descriptor number. Once all numbers below 64 are
        // taken it returns -1, which ends the loop with the table full.
        for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) held.push_back(fd);
        connected = r.call("CONNECT", {"127.0.0.1", port_of(server)});
        // The duplicates are closed and the limit restored before the result is checked, so that
        // reporting a failed check has descriptors to work with.
        for (int fd : held) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    EXPECT_EQ(connected, 0);
    // The C library's text for EMFILE, the error that socket() gives when the process has no
    // descriptor left.
    EXPECT_EQ(failure_said, "Too many open files");
    // With descriptors free it connects, and says nothing.
    failure_said.clear();
    // Uses the same channel as the failed attempt, so this also shows that the failure left it fit
    // for another CONNECT.
    EXPECT_EQ(r.call("CONNECT", {"127.0.0.1", port_of(server)}), 1);
    EXPECT_EQ(failure_said, "");
    tcp_free(&r.test.channel);
}

TEST_F(CommandsTest, TheConnectionEndsWithItsRun) {
    // Written in the server's thread and read by the test after server.wait(), hence atomic.
    std::atomic<bool> closed{false};
    loopback_server server([&closed](int fd) {
        loopback_server::send_all(fd, "220 hello\r\n");
        // The client never says goodbye: its close is all that ends this.
        pollfd p{fd, POLLIN, 0};
        char c;
        // recv returning 0 means that the peer closed in an orderly way. A byte of data, an error
        // or ten seconds of silence all leave closed false.
        closed = poll(&p, 1, 10000) > 0 && recv(fd, &c, 1, 0) == 0;
    });
    test_rec* t = add_test("CONNECT(127.0.0.1," + port_of(server) + ")\nREADLN()\nSUCCESS(\"\")\n");
    // Done by hand instead of through run(), which goes on to tcp_set_exit and tcp_free. After
    // those, nobody could tell whether tst_run itself had ended the connection.
    tcp_new(&t->channel);
    tst_run(t);
    EXPECT_FALSE(tcp_is_open(t->channel));
    server.wait();
    EXPECT_TRUE(closed);
    tcp_free(&t->channel);
}

// The HTTP script against servers on ::1, its HOST given as the bare
// address: the requests carry the bracketed form, and a redirect to another
// IPv6 URL is followed.
TEST_F(CommandsTest, HttpScriptTalksToAnIPv6ServerAndFollowsAnIPv6Redirect) {
    // Collects the header lines up to the blank line that ends them. read_line drops the "\n" but
    // keeps the "\r", so the blank line arrives as "\r"; it is not added to the result. The loop
    // also ends when read_line fails.
    auto request_of = [](int fd) {
        std::string request, line;
        while (loopback_server::read_line(fd, &line, 5000) && line != "\r") request += line + "\n";
        return request;
    };
    std::string first_request, second_request;
    // Declared before first because the redirect sent by first needs this server's port. Being
    // destroyed in reverse order, first is also gone before the object its handler refers to.
    loopback_server second(
        [&](int fd) {
            second_request = request_of(fd);
            loopback_server::send_all(fd, "HTTP/1.0 200 OK\r\n\r\nthe second page\r\n");
        },
        1, "::1");
    loopback_server first(
        [&](int fd) {
            first_request = request_of(fd);
            loopback_server::send_all(fd, "HTTP/1.0 302 Found\r\nLocation: http://[::1]:" + port_of(second) +
                                              "/other\r\n\r\n");
        },
        1, "::1");
    test_rec* t = add_test("");
    // add_test stored an empty text. Only an absent one, not an empty one, leaves the choice of
    // script to the fields set next.
    t->script_text.reset();  // the built-in HTTP script
    t->type = 16;
    t->script_kind = 5;
    // The text in LOOKFOR is sent by the second server alone, so a good result means that the
    // redirect was followed.
    for (auto [name, value] : {std::pair<const char*, std::string>{"HOST", "::1"}, {"PORT", port_of(first)},
                               {"QUERY", "/start"}, {"LOOKFOR", "the second page"}, {"ALLOWREDIRECT", "1"}})
        var_set(t->vars, name, value);
    run(t);
    // Both handlers write their request strings in server threads, so they have to finish before
    // the strings are read here.
    first.wait();
    second.wait();
    EXPECT_EQ(last_error(t), "<none>");
    EXPECT_EQ(t->good_recent, 1);
    // Comparing the whole text also shows that Host is the one header line sent. The brackets keep
    // the colons of the address apart from the one before the port.
    EXPECT_EQ(first_request, "GET /start HTTP/1.0\r\nHost: [::1]:" + port_of(first) + "\r\n");
    EXPECT_EQ(second_request, "GET /other HTTP/1.0\r\nHost: [::1]:" + port_of(second) + "\r\n");
    EXPECT_EQ(var_get(t->vars, "HOST"), "::1") << "the test's own HOST stays as the user typed it";
}

// A custom-script test runs its SCRIPT parameter with the test's variables;
// a script that ends without a verdict fails like any other.
TEST_F(CommandsTest, CustomScriptTestRunsItsOwnScript) {
    loopback_server server([](int fd) {
        std::string line;
        // The script's %crlf% arrives as CR LF, of which read_line removes the LF; hence the "\r"
        // in the comparison.
        if (loopback_server::read_line(fd, &line) && line == "PING\r") loopback_server::send_all(fd, "+PONG\r\n");
    });
    struct {
        std::string script;
        const char* error;  // "" = success
    } cases[] = {
        {"IF CONNECT(%HOST%,%PORT%) THEN\nSEND(\"PING%crlf%\")\nREADLN()\nIF EQU(\"%0%\",\"+PONG\") THEN\n"
         "SUCCESS(\"pong\")\nENDIF\nENDIF\nFAILURE(\"no pong\")\n",
         ""},
        {"SET(X,1)\n", "Test ended without a result"},
        {"", "Test ended without a result"},
    };
    for (const auto& c : cases) {
        test_rec* t = add_test("");
        // The script has to come from the SCRIPT variable set below, so the text that add_test
        // stored is removed.
        t->script_text.reset();
        t->type = TST_CUSTOM_SCRIPT;
        t->script_kind = TST_CUSTOM_SCRIPT;
        var_set(t->vars, "HOST", "127.0.0.1");
        var_set(t->vars, "PORT", port_of(server));
        var_set(t->vars, "SCRIPT", c.script, 1);
        run(t);
        if (*c.error) {
            EXPECT_EQ(last_error(t), c.error) << c.script;
        } else {
            EXPECT_EQ(t->good_recent, 1) << last_error(t);
        }
    }
}

// The syntax check knows the program's own scripts: each default script loads.
TEST_F(CommandsTest, EveryDefaultScriptPassesTheSyntaxCheck) {
    for (const test_type& type : tst_types()) {
        const char* text = tst_default_script(type.script_kind);
        // Some kinds may have no default script; there is then nothing to check.
        if (!text) continue;
        std::vector<scr_problem> problems;
        // The message is built from the first problem if there is one. The empty() tests keep a
        // check that fails without listing a problem from indexing an empty vector.
        EXPECT_TRUE(scr_check(text, &problems))
            << "kind " << type.script_kind << ": line " << (problems.empty() ? 0 : problems[0].line) << " "
            << (problems.empty() ? "" : problems[0].text);
    }
}

TEST_F(CommandsTest, ReadlnReadsEveryLineThenIsFalseWithoutFailureWhenThePeerCloses) {
    loopback_server server([](int fd) { loopback_server::send_all(fd, "one\r\ntwo\nthree\r\n"); });
    // The middle line ends in a bare LF and still counts as a line. LAST is saved inside the loop,
    // so it holds the last line that READLN returned: after "one", "two" and "three" the script
    // reports "3 three". If the close were treated as an error, the message would be a READLN
    // failure instead.
    test_rec* t = add_test("SET(N,0)\n"
                           "IF CONNECT(127.0.0.1," + port_of(server) +
                           ") THEN\n"
                           "WHILE READLN()\n"
                           "INC(N)\n"
                           "SET(LAST,\"%0%\")\n"
                           "WEND\n"
                           "ENDIF\n"
                           "FAILURE(\"%N% %LAST%\")\n");
    run(t);
    EXPECT_EQ(last_error(t), "3 three");
    EXPECT_EQ(t->bad_recent, 1);
}

TEST_F(CommandsTest, ReadlnFromASilentServerFailsTheTestAfterTheTimeout) {
    // Replaces the 2 set by the fixture and shortens the wait. The number comes back in the
    // expected message, "Timed out after 1 seconds".
    cfg_set("TIMEOUT", "1");
    loopback_server server([](int fd) { loopback_server::wait_for_client(fd); });
    // SUCCESS stands after ENDIF, so a READLN that merely returned false on a timeout would let
    // the test pass. good_recent of 0 shows that the run stopped at READLN.
    test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(server) +
                           ") THEN\n"
                           "READLN()\n"
                           "ENDIF\n"
                           "SUCCESS(\"\")\n");
    run(t);
    EXPECT_EQ(last_error(t), "Readline failed (Timed out after 1 seconds)");
    EXPECT_EQ(t->good_recent, 0);
    EXPECT_EQ(t->bad_recent, 1);
}

TEST_F(CommandsTest, ReadlnKeepsBackslashesOfServerTextAsReceived) {
    // Decoded, these would become line breaks inside a later notification.
    loopback_server server([](int fd) { loopback_server::send_all(fd, "+OK a\\r\\nRSET b\r\n"); });
    test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(server) +
                           ") THEN\n"
                           "READLN()\n"
                           "FAILURE(\"%0%|%2%\")\n"
                           "ENDIF\n");
    run(t);
    // The part after the bar is %2%, the second word. Split at blanks, the line gives "+OK", then
    // "a\r\nRSET" with its backslashes intact, then "b".
    EXPECT_EQ(last_error(t), "+OK a\\r\\nRSET b|a\\r\\nRSET");
}

TEST_F(CommandsTest, SmtpreadlnReadsWholeRepliesAndKeepsTheLastLine) {
    struct reply_case {
        const char* sent;  // then the server closes
        const char* result;
    };
    // A hyphen after the code announces more lines and a space marks the last one. In the first
    // case "250-first" and "250-second" are read over, so %0% is "250 last" and %1% is 250.
    const reply_case cases[] = {
        {"250-first\r\n250-second\r\n250 last\r\n", "250 last|250"},
        {"220 mail.example ready\r\n", "220 mail.example ready|220"},
        {"25\r\n", "25|25"},  // shorter than four characters: a final line
        {"250-only part\r\n", "Readline failed (SMTP) ("},  // closed mid-reply: reported
    };
    for (const reply_case& c : cases) {
        std::string sent = c.sent;
        loopback_server server([sent](int fd) { loopback_server::send_all(fd, sent); });
        // The final SUCCESS catches an SMTPREADLN that returns false without failing the run;
        // bad_recent would then be 0.
        test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(server) +
                               ") THEN\n"
                               "IF SMTPREADLN() THEN\n"
                               "FAILURE(\"%0%|%1%\")\n"
                               "ENDIF\n"
                               "ENDIF\n"
                               "SUCCESS(\"\")\n");
        run(t);
        // Only the beginning is compared, because the expected text of the last case stops at the
        // bracket, before the reason.
        EXPECT_EQ(last_error(t).substr(0, strlen(c.result)), c.result) << c.sent;
        EXPECT_EQ(t->bad_recent, 1) << c.sent;
    }
}

TEST_F(CommandsTest, SendMasksThePasswordInTheLogAndInItsFailureButSendsItUnchanged) {
    std::string received;
    loopback_server server([&](int fd) {
        loopback_server::read_line(fd, &received);
        loopback_server::send_all(fd, "+OK\r\n");
        loopback_server::wait_for_client(fd);
    });
    test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(server) +
                           ") THEN\n"
                           "SEND(\"pass %POPPASS%%crlf%\")\n"
                           "READLN()\n"
                           "SEND(\"\")\n"
                           "SUCCESS(\"\")\n"
                           "ENDIF\n");
    var_set(t->vars, "POPPASS", "s3cret");
    t->log_enabled = 1;
    run(t);
    server.wait();
    // The real password went over the wire. The "\r" is what remains of %crlf% after read_line has
    // dropped the LF.
    EXPECT_EQ(received, "pass s3cret\r");
    EXPECT_EQ(t->good_recent, 1);
    std::string log = read_file(tst_log_path(t));
    // The CR LF that was sent stands unescaped in the log entry, so the entry spans two lines of
    // the file.
    EXPECT_NE(log.find(std::to_string(t->id) + ": tst_run_send(pass ***\r\n)\n"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("tst_run_send()"), std::string::npos);  // an empty SEND logs nothing

    // Without a connection the send fails the test; its message is masked too.
    t->script_text = "SEND(\"pass %POPPASS%\")\nSUCCESS(\"\")\n";
    // Reuses the test record, whose good_recent still holds the first run's success; that is why
    // bad_recent is checked. run() gives it a fresh channel, so there is no connection to send on.
    run(t);
    EXPECT_EQ(last_error(t), "Send failed (pass ***)");
    EXPECT_EQ(t->bad_recent, 1);
}

// ---- Local commands ---------------------------------------------------------------

TEST_F(CommandsTest, DiskspaceTakesDriveLettersInEitherCaseAndPaths) {
    struct statvfs vfs;
    ASSERT_EQ(statvfs("/", &vfs), 0);
    // Blocks available to unprivileged users times the fragment size, in MiB: 262144 blocks of
    // 4096 bytes give 1024. The cast comes first so that the product is computed in long long.
    long long root_mib = static_cast<long long>(vfs.f_bavail) * vfs.f_frsize / 1048576;
    // Other processes may write to the disk between this reading and the command's own, so a
    // difference below 64 MiB is accepted.
    auto near_root = [&](const std::string& value) { return std::llabs(std::stoll(value) - root_mib) < 64; };

    struct disk_case {
        std::string arg;
        int result;
        const char* value;  // "root": about the free space of "/"; null: not set
    };
    // Two kinds of bad input are kept apart. An argument that is neither a letter nor a path, such
    // as "1" or "", makes the command return 0 and sets nothing. A well-formed one that leads
    // nowhere returns 1 with the value "0".
    const disk_case cases[] = {
        {"c", 1, "root"},          {"C", 1, "root"},  {"c:\\", 1, "root"}, {"/", 1, "root"},
        {"b", 1, "0"},             // a and b name no drive: a failed query
        {"Z", 1, "0"},             // beyond the mounted file systems
        {"/no/such/folder", 1, "0"}, {"1", 0, nullptr}, {"", 0, nullptr},
    };
    for (const disk_case& c : cases) {
        // A new record for each case, so a DISKSPACE left by the case before cannot be found by
        // the check that nothing was set.
        direct_run r;
        EXPECT_EQ(r.call("DISKSPACE", {c.arg}), c.result) << c.arg;
        if (!c.value) {
            EXPECT_EQ(var_find(r.run.locals, "DISKSPACE"), nullptr) << c.arg;
        } else if (std::string(c.value) == "root") {
            EXPECT_TRUE(near_root(r.local("DISKSPACE"))) << c.arg << " " << r.local("DISKSPACE");
        } else {
            EXPECT_EQ(r.local("DISKSPACE"), c.value) << c.arg;
        }
    }
}

TEST_F(CommandsTest, DriveTableStartsAtTheRootAndListsEachFolderOnce) {
    std::vector<std::string> roots = tst_drive_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots[0], "/");
    std::set<std::string> seen;
    for (const std::string& r : roots) {
        // insert reports false in second when the folder is already in the set, that is, when the
        // table lists it twice.
        EXPECT_TRUE(seen.insert(r).second) << r;
        EXPECT_TRUE(std::filesystem::is_directory(r)) << r;
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // prefix test: "/proc/x" gives 0, "/srv/proc" gives npos.
        EXPECT_NE(r.rfind("/proc", 0), 0u) << r;
        EXPECT_NE(r.rfind("/sys", 0), 0u) << r;
    }
}

TEST_F(CommandsTest, GetuidGivesAFreshIdentifierEachTime) {
    env_guard keep("COMPUTERNAME");
    setenv("COMPUTERNAME", "box7", 1);
    // With the time standing still, the third field is equal in both identifiers, and the counter
    // alone has to make them differ.
    tst_set_clock(fixed_clock);
    direct_run r;
    r.test.id = 42;
    ASSERT_EQ(r.call("GETUID", {}), 1);
    std::vector<std::string> first = split(r.local("UID"), ',');
    ASSERT_EQ(r.call("GETUID", {}), 1);
    std::vector<std::string> second = split(r.local("UID"), ',');
    tst_set_clock(nullptr);
    // Asserted before any field is used, since the indexing below needs all five: computer name,
    // process id, time, test id and counter, as in "box7,<pid>,1700000000,42,<n>".
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(first[0], "box7");
    EXPECT_EQ(first[1], std::to_string(getpid()));
    EXPECT_EQ(first[2], "1700000000");
    EXPECT_EQ(first[3], "42");
    // The counter's starting value depends on what ran earlier in the process, so the test checks
    // the step and not the number.
    EXPECT_EQ(std::stoi(second[4]), std::stoi(first[4]) + 1);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4),
              std::vector<std::string>(second.begin(), second.begin() + 4));

    unsetenv("COMPUTERNAME");
    ASSERT_EQ(r.call("GETUID", {}), 1);
    EXPECT_EQ(split(r.local("UID"), ',')[0], "Trevalo");
}

TEST_F(CommandsTest, ComputernameDefaultsToTheHostNameOnlyWhenUnset) {
    env_guard keep("COMPUTERNAME");
    char host[256] = {};
    // The array starts zeroed and its last byte is withheld from gethostname, which may leave a
    // truncated name without a terminator.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // Null stands for an unset variable and "" for one that is set but empty; both must end up as
    // the host name. The cast gives the two list elements one type, without which the loop would
    // not compile.
    for (const char* before : {static_cast<const char*>(nullptr), ""}) {
        if (before) setenv("COMPUTERNAME", before, 1);
        else unsetenv("COMPUTERNAME");
        tst_set_computername();
        ASSERT_NE(getenv("COMPUTERNAME"), nullptr);
        EXPECT_STREQ(getenv("COMPUTERNAME"), host);
    }
    setenv("COMPUTERNAME", "given", 1);
    tst_set_computername();
    EXPECT_STREQ(getenv("COMPUTERNAME"), "given");
}

TEST_F(CommandsTest, HttptohostportSplitsAbsoluteLocations) {
    struct url_case {
        const char* url;
        const char* host;
        const char* port;
        const char* query;
    };
    const url_case cases[] = {
        {"http://www.example.com:8080/a/b?c=1", "www.example.com", "8080", "/a/b?c=1"},  // PORT carries it
        {"https://secure.example.com/login", "secure.example.com", "443", "/login"},
        {"http://www.example.com", "www.example.com", "80", "old"},         // no path: QUERY kept
        {"http://www.example.com:81", "www.example.com", "81", "old"},
        {"http://www.example.com:x/p", "www.example.com", "80", "/p"},      // port 0: cut at the colon
        {"http://user:pw@www.example.com/p", "www.example.com", "80", "/p"},
        {"http://www.example.com/mail@other.example", "www.example.com", "80", "/mail@other.example"},
        {"<http://h.example/x>", "h.example", "80", "/x>"},               // found anywhere
        // An IPv6 address keeps its brackets, and its colons are not the port's.
        {"http://[::1]:8080/x", "[::1]", "8080", "/x"},
        {"https://[2001:db8::5]/p", "[2001:db8::5]", "443", "/p"},
        {"http://[::1]", "[::1]", "80", "old"},
        {"/relative/path", "old", "old", "old"},
        {"", "old", "old", "old"},
    };
    for (const url_case& c : cases) {
        direct_run r;
        // Preset so that a variable the command leaves alone can be told from one it sets.
        for (const char* name : {"HOST", "PORT", "QUERY"}) var_set(r.run.locals, name, "old");
        // The result is 1 even for a relative or empty location. Nothing is changed then, so a
        // script that goes on to connect uses the host and port it already had.
        EXPECT_EQ(r.call("HTTPTOHOSTPORT", {c.url}), 1) << c.url;
        EXPECT_EQ(r.local("HOST"), c.host) << c.url;
        EXPECT_EQ(r.local("PORT"), c.port) << c.url;
        EXPECT_EQ(r.local("QUERY"), c.query) << c.url;
    }
}

TEST_F(CommandsTest, ResultCommandsEndTheRunAndRecordWhatTheySay) {
    tst_set_clock(fixed_clock);
    struct result_case {
        const char* script;
        int good, bad;
        const char* error;
    };
    // Where a verdict comes first, another follows that would alter the counts or the message if
    // it were reached. ACT_FAILURE also stops the script, but its "x" is not recorded as the
    // test's error; the run counts as one without a result.
    const result_case cases[] = {
        {"SUCCESS(\"message not kept\")\nFAILURE(\"not reached\")\n", 1, 0, "<none>"},
        {"FAILURE(\"it broke\")\nSUCCESS(\"\")\n", 0, 1, "it broke"},
        // A test's run that ends without a result counts as a failure.
        {"ACT_FAILURE(\"x\")\nFAILURE(\"not reached\")\n", 0, 1, "Test ended without a result"},
        {"SET(A,1)\n", 0, 1, "Test ended without a result"},
    };
    for (const result_case& c : cases) {
        // A new record for each case, so the counters show this run alone.
        test_rec* t = add_test(c.script);
        run(t);
        EXPECT_EQ(t->good_recent, c.good) << c.script;
        EXPECT_EQ(t->bad_recent, c.bad) << c.script;
        EXPECT_EQ(last_error(t), c.error) << c.script;
        EXPECT_EQ(t->last_run, 1700000000) << c.script;
    }
    tst_set_clock(nullptr);
}

TEST_F(CommandsTest, PrintfWritesItsTextAndALineEndToStandardOutput) {
    direct_run r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call("PRINTF", {"hello, out"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello, out\n");
}

TEST_F(CommandsTest, SleepEndsQuietlySoonAfterAnAbort) {
    loopback_server server([](int fd) { loopback_server::wait_for_client(fd); });
    test_rec* t = add_test("IF CONNECT(127.0.0.1," + port_of(server) +
                           ") THEN\n"
                           "SLEEP(60)\n"
                           "ENDIF\n"
                           "SUCCESS(\"\")\n");
    // Taken before the worker starts, so the measured time covers the whole run, connecting
    // included.
    auto start = std::chrono::steady_clock::now();
    std::thread worker([t] { run(t); });
    while (server.accepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside SLEEP now
    tst_abort(t->id);
    // The worker writes the test's counters, so they are read only after it has ended.
    worker.join();
    // Far less than the 60 seconds asked for; no result is counted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(t->good_recent + t->bad_recent, 0);
    // The run has to use up the abort request. One left pending would stop the next run of this
    // test as well.
    EXPECT_FALSE(tst_abort_pending(t));
}

TEST_F(CommandsTest, PingCountsRepliesOfTheLoopbackAndFailsForUnknownHosts) {
    ping_start();
    if (ping_socket_kind() == PING_SOCKET_NONE) {
        // GTEST_SKIP returns from the test at once, so ping_stop has to be called before it.
        ping_stop();
        GTEST_SKIP() << "no ICMP socket available to this user";
    }
    direct_run r;
    EXPECT_EQ(r.call("PING", {"127.0.0.1", "2", "1"}), 1);
    EXPECT_EQ(r.local("PING_CNT"), "2");
    EXPECT_GE(std::stoi(r.local("PING_AVTTL")), 1);
    // 0 is accepted because a reply over the loopback can be too quick to measure. A time to live,
    // in contrast, is at least 1 in a packet that arrives.
    EXPECT_GE(std::stoi(r.local("PING_AVTM")), 0);
    // A separate record, as the first one already holds a PING_CNT. The .invalid domain is
    // reserved and does not resolve, so the call fails at the lookup and sets no count.
    direct_run unknown;
    EXPECT_EQ(unknown.call("PING", {"no-such-host.invalid", "1", "1"}), 0);
    EXPECT_EQ(var_find(unknown.run.locals, "PING_CNT"), nullptr);
    ping_stop();
}
