// The metrics endpoint end to end: an engine running tests against loopback
// servers, scraped with the real curl and checked with prometheus_client's
// parser of the text format (check_metrics.py).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/engine_core.h"
#include "engine/engine_internal.h"
#include "engine/store_internal.h"
#include "metrics/metrics.h"
#include "support/files.h"
#include "support/loopback_server.h"

namespace {

// The output and the exit status of a shell command.
struct command_result {
    std::string out;
    int status = -1;
};
// Reads to end of file before pclose, so a command with long output cannot block on a full pipe.
// Only standard output is captured. The status stays -1 when popen fails or the command ends by a
// signal, which keeps both apart from an exit status of 0 to 255.
command_result run_command(const std::string& command) {
    command_result r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xff gives
    // digits[15] twice, "ff".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Tests the condition before looking at the clock, so a condition that already holds succeeds even
// with a wait of 0 ms. On a time-out it returns false and leaves the reporting to the caller.
bool wait_for(const std::function<bool()>& cond, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A loopback socket that listens on a port of its own, keeping it busy.
int listening_socket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, so the system picks a free port; getsockname then reads which
    // one. The caller owns the descriptor and must close it.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// Returns a connected descriptor that the caller closes, or -1 when the connection is refused,
// with nothing left open.
int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class MetricsTest : public ::testing::Test {
protected:
    // Each test gets its own folder, settings file and home. The store and the engine are
    // process-wide, so they are reset here as well as in TearDown, in case an earlier test left
    // something behind.
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_metrics_XXXXXX";
        // mkdtemp replaces the X's in tmpl itself, which is why it is an array and is copied to
        // dir_ only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        home_ = dir_ + "/home";
        std::filesystem::create_directories(home_);
        conf_arg_ = "-conf=" + dir_ + "/trevalo.ini";
        write_file(dir_ + "/trevalo.ini", "HOMEDIR=" + home_ + "\nDELAYSTART=0\nTIMEOUT=5\n");
        refused_port_ = loopback_server::refused_port(&refused_fd_);
        store_reset_for_tests();
        engine_reset_for_tests();
    }
    // The order matters: the endpoint stops first so that no scrape reads an engine being taken
    // down, the engine is closed after it has been asked to exit and waited for, and the folder
    // goes last because the engine's files live there.
    void TearDown() override {
        metrics_stop();
        // A test that failed before engine_start succeeded has no running engine to wait for.
        if (started_) {
            engine_request_exit();
            std::string err;
            EXPECT_TRUE(wait_for([&err] { return engine_finished(&err); }));
        }
        engine_close();
        cfg_set_conf_path("");
        cfg_reset();
        store_reset_for_tests();
        engine_reset_for_tests();
        close(refused_fd_);
        std::filesystem::remove_all(dir_);
    }

    // Starts the engine on a store of the given records.
    void start_engine(const std::string& store) {
        // The store must be on disk before engine_open, and the home folder it lies in is named by
        // the settings file passed in argv_[1].
        write_file(home_ + "/trevalo.dat", store);
        argv_[0] = arg0_;
        // argv_ points into members of the fixture, so the arguments stay valid as long as the
        // engine runs. The third element stays null, as at the end of a real argv.
        argv_[1] = conf_arg_.data();
        engine_options o;
        o.argc = 2;
        o.argv = argv_;
        o.scr = &screen_;
        std::string err;
        ASSERT_TRUE(engine_open(o, &err)) << err;
        ASSERT_TRUE(engine_start(&err)) << err;
        started_ = true;
        // Waits for the load to end so that tests can look up records by id straight away.
        ASSERT_TRUE(wait_for([] { return !tst_loading(); }));
    }

    // A greeting test against the loopback SMTP server.
    std::string greeting_record(int id, const std::string& description, int port) {
        // The third field switches the test on: -1 here is scraped as enabled=1, while the FTP
        // record below has 0 and is scraped as enabled=0.
        return "%" + std::to_string(id) + "\tSMTP\t-1\t60\tNone\t0\nDESCRIPTION=" + description +
               "\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\n";
    }

    // Takes a fresh snapshot on each call, so it can be polled from wait_for. An unknown id gives
    // a default test_snapshot instead of an error.
    static test_snapshot find(int id) {
        engine_snapshot snap;
        tst_snapshot(&snap, 1000);
        for (const test_snapshot& t : snap.tests)
            if (t.id == id) return t;
        return {};
    }

    // curl's "%{http_code} %{content_type}" for a request; the body goes to
    // dir_/body.
    std::string curl(const std::string& options, const std::string& path = "/metrics") {
        // With the body sent to a file, standard output holds just the code and the content type,
        // which callers compare as one string. The time limit turns a server that hangs into a
        // failed comparison.
        command_result r = run_command("curl -sS --max-time 20 -o " + dir_ + "/body -w '%{http_code} %{content_type}' " +
                                       options + " http://127.0.0.1:" + std::to_string(metrics_port()) + path);
        return r.out;
    }

    // Checks the body left by the latest curl call, so a successful GET has to come first.
    command_result check_scrape() { return run_command(std::string(SYSTEM_PYTHON3 " " METRICS_CHECK_SCRIPT " ") + dir_ + "/body"); }

    memory_screen screen_;
    std::string dir_, home_, conf_arg_;
    // Seven letters and the closing zero fill the array exactly; it is writable because argv takes
    // char*.
    char arg0_[8] = "trevalo";
    char* argv_[3] = {};
    bool started_ = false;
    int refused_fd_ = -1;
    int refused_port_ = 0;
};

}  // namespace

TEST_F(MetricsTest, ScrapeWithCurlParsesStrictlyWithEveryTestsState) {
    loopback_server smtp(smtp_responder(std::make_shared<smtp_transcript>()), -1);
    // Stored in the escaped form: the description holds quotes, backslashes,
    // a line feed, and a byte that is not UTF-8.
    start_engine(greeting_record(1, "Mail \"main\" C:\\\\mail\\\\ one\\ntwo \xff end", smtp.port()) +
                 greeting_record(2, "refused", refused_port_) +
                 "%3\tFTP\t0\t60\tNone\t0\nDESCRIPTION=never\nHOST=127.0.0.1\nPORT=1\n");
    // Record 3 is disabled and gets no result, so waiting for it would run into the time-out.
    ASSERT_TRUE(wait_for([] { return find(1).has_result && find(2).has_result; }));

    // From the settings, as the front ends start it.
    int port = 0;
    // Opens a socket to learn a free port number, then closes it so that metrics_start can listen
    // there.
    close(listening_socket(&port));
    cfg_set("METRICSPORT", std::to_string(port).c_str());
    std::string err;
    ASSERT_TRUE(metrics_start(&err)) << err;
    EXPECT_EQ(metrics_port(), port);

    EXPECT_EQ(curl(""), "200 text/plain; version=0.0.4; charset=utf-8");
    command_result check = check_scrape();
    ASSERT_EQ(check.status, 0) << check.out;
    const std::string desc = hex("Mail \"main\" C:\\mail\\ one\ntwo \xEF\xBF\xBD end");
    EXPECT_NE(check.out.find("id=1 type=SMTP up=1 enabled=1 passed=1 failed=0 consecutive=0 actioned=0 duration=1 "
                             "timestamp=1 desc=" + desc + "\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("id=2 type=SMTP up=0 enabled=1 passed=0 failed=1 consecutive=1 actioned=0 duration=1 "
                             "timestamp=1 desc=" + hex("refused") + "\n"),
              std::string::npos)
        << check.out;
    // A test that has not run shows up=-, not up=0, so it cannot be mistaken for a failed one.
    EXPECT_NE(check.out.find("id=3 type=FTP up=- enabled=0 passed=0 failed=0 consecutive=0 actioned=0 duration=0 "
                             "timestamp=0 desc=" + hex("never") + "\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("tests=3 "), std::string::npos) << check.out;
    // No parameter but the description leaves the engine.
    EXPECT_EQ(read_file(dir_ + "/body").find("127.0.0.1"), std::string::npos);

    // HEAD answers like GET without the body; anything else is not found.
    EXPECT_EQ(curl("-I"), "200 text/plain; version=0.0.4; charset=utf-8");
    // The path must match exactly, including case and the absence of a trailing slash. A wrong
    // method on the right path also gets 404, not 405.
    const struct {
        const char* options;
        const char* path;
    } others[] = {{"", "/"}, {"", "/metric"}, {"", "/metrics/"}, {"", "/metrics/x"}, {"", "/Metrics"},
                  {"-X POST -d x=1", "/metrics"}, {"-X PUT -d x", "/metrics"}, {"-X DELETE", "/metrics"},
                  {"-X OPTIONS", "/metrics"}};
    for (const auto& o : others)
        EXPECT_EQ(curl(o.options, o.path), "404 text/plain; charset=utf-8") << o.options << " " << o.path;

    // Stopped, the port is closed (and free for a later start).
    metrics_stop();
    EXPECT_EQ(metrics_port(), 0);
    int fd = connect_loopback(port);
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);
    // METRICSPORT is still set, so the second start must obtain the same port again.
    ASSERT_TRUE(metrics_start(&err)) << err;
    EXPECT_EQ(metrics_port(), port);
}

TEST_F(MetricsTest, UnusableSettingsAndABusyPortLeaveTheMonitorRunning) {
    loopback_server smtp(smtp_responder(std::make_shared<smtp_transcript>()), -1);
    start_engine(greeting_record(1, "mail", smtp.port()));
    int busy = 0;
    // Stays open through the loop, since the busy case relies on the port being taken.
    int busy_fd = listening_socket(&busy);
    // Kept in a named string because cases stores its c_str() pointer.
    const std::string busy_text = std::to_string(busy);
    // Unset and "0" both mean off and count as success with no error text. An empty value is set
    // but not a number, so it is refused, as are 70000 (above 65535) and 91x (trailing letter).
    const struct {
        const char* port;  // null: unset
        const char* bind;  // null: unset
        bool started;
        std::string err;
    } cases[] = {
        {nullptr, nullptr, true, ""},
        {"0", nullptr, true, ""},
        {busy_text.c_str(), nullptr, false,
         "Metrics endpoint: cannot listen on 127.0.0.1:" + busy_text + ": Address already in use"},
        {"70000", nullptr, false, "Metrics endpoint: METRICSPORT \"70000\" is not a port from 1 to 65535; the endpoint is off"},
        {"-1", nullptr, false, "Metrics endpoint: METRICSPORT \"-1\" is not a port from 1 to 65535; the endpoint is off"},
        {"91x", nullptr, false, "Metrics endpoint: METRICSPORT \"91x\" is not a port from 1 to 65535; the endpoint is off"},
        {"", nullptr, false, "Metrics endpoint: METRICSPORT \"\" is not a port from 1 to 65535; the endpoint is off"},
        {"9100", "localhost", false, "Metrics endpoint: METRICSBIND \"localhost\" is not a numeric IP address"},
    };
    for (const auto& c : cases) {
        // Both settings are written on each pass, null clearing them, so nothing carries over from
        // the case before.
        cfg_set("METRICSPORT", c.port);
        cfg_set("METRICSBIND", c.bind);
        std::string err;
        EXPECT_EQ(metrics_start(&err), c.started) << (c.port ? c.port : "unset");
        EXPECT_EQ(err, c.err);
        // Holds for the successful cases too: off means that no port is open.
        EXPECT_EQ(metrics_port(), 0);
    }
    close(busy_fd);
    // The engine went on: its test has its result.
    EXPECT_TRUE(wait_for([] { return find(1).has_result && find(1).last_passed; }));
}

TEST_F(MetricsTest, StuckScrapersHoldUpNeitherAnotherScrapeNorTheEngine) {
    loopback_server smtp(smtp_responder(std::make_shared<smtp_transcript>()), -1);
    // Thousands of disabled tests make a response of megabytes, far more
    // than the socket buffers of a client that reads none of it.
    std::string store = greeting_record(1, "mail", smtp.port());
    // 3000 descriptions of 300 bytes are 900,000 bytes, so the 4 MiB asserted below needs about
    // 1,400 bytes of response per test.
    const std::string filler(300, 'd');
    for (int id = 2; id <= 3001; ++id)
        store += "%" + std::to_string(id) + "\tSMTP\t0\t60\tNone\t0\nDESCRIPTION=" + filler + "\nHOST=127.0.0.1\n";
    start_engine(store);
    // Settles the count at one good run, so the 2 awaited at the end can only come from a run made
    // while the clients are stuck.
    ASSERT_TRUE(wait_for([] { return find(1).good_recent == 1; }));
    std::string err;
    // Port 0 lets the system choose; metrics_port() tells which it took.
    ASSERT_TRUE(metrics_start_at("127.0.0.1", 0, &err)) << err;

    int half = connect_loopback(metrics_port());
    ASSERT_GE(half, 0);
    // The request line breaks off, so the server is left waiting for the rest.
    loopback_server::send_all(half, "GET /metr");
    int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    // Set before connect, because the TCP window is settled during the handshake. connect_loopback
    // connects at once and so cannot be used here.
    setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(metrics_port()));
    ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    loopback_server::send_all(reader, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Gives the server time to take up both clients and to fill the buffers of the one that does
    // not read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_EQ(curl(""), "200 text/plain; version=0.0.4; charset=utf-8");
    std::string body = read_file(dir_ + "/body");
    EXPECT_GT(body.size(), 4u << 20);
    // One SMTP test and ids 2 to 3001 make 3001 tests.
    EXPECT_NE(body.find("\ntrevalo_tests 3001\n"), std::string::npos);

    // The engine passes on and counts a new run meanwhile.
    tst_request_run_all();
    EXPECT_TRUE(wait_for([] { return find(1).good_recent == 2; }));
    // Closed only now, so both clients were still stuck during the scrape and the new run.
    close(half);
    close(reader);
}

TEST(MetricsFormat, LabelValuesEscapeAndReplaceWhatIsNotUtf8) {
    // Quote, backslash and line feed are escaped; tab and carriage return pass through. Each byte
    // of a malformed sequence becomes its own U+FFFD, so the three-byte surrogate gives three.
    // After a bad lead byte reading resumes at the next one, which is why "(" survives behind C3.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
        {"tab\tcr\r", "tab\tcr\r"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xff", "\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},                          // cut short at the end
        {"\xC3(", "\xEF\xBF\xBD("},                        // bad continuation
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        // The function appends, so each case needs an empty string.
        std::string out;
        metrics_append_label_value(&out, c.in);
        EXPECT_EQ(out, c.out) << hex(c.in);
    }
}

TEST(MetricsFormat, QueueWaitIsOneGaugeWithTheSnapshotsLongestWait) {
    // The three values differ, so a gauge filled from the wrong field would show.
    engine_snapshot snap;
    snap.running = 10;
    snap.queued = 4;
    snap.queue_wait_seconds = 75;
    const std::string text = metrics_format(snap);
    // The surrounding line feeds require whole lines, with the sample right after its TYPE line
    // and without labels.
    EXPECT_NE(text.find("\n# TYPE trevalo_queue_wait_seconds gauge\ntrevalo_queue_wait_seconds 75\n"), std::string::npos)
        << text;
}
