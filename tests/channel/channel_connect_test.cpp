// Opening connections over IPv4 and IPv6: host texts, addresses tried in
// order within the connect time-out, TLS checking an IPv6 address. Servers
// listen on 127.0.0.1, 127.0.0.2 and ::1.
#include "channel/channel.h"
#include "channel/tcplib_internal.h"

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_warnings.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"

namespace {

// Matches by prefix, so a caller can leave out the end of a message. The count covers everything
// captured since g_warnings was last cleared.
int count_warnings(const std::string& head) {
    int n = 0;
    for (const auto& w : g_warnings)
        if (w.compare(0, head.size(), head) == 0) ++n;
    return n;
}

// The length returned by make_address is kept with the address, since IPv4 and IPv6 socket
// addresses differ in size and connect needs the right one.
tcp_address address_of(const char* numeric, int port) {
    tcp_address a;
    a.len = loopback_server::make_address(numeric, port, &a.sa);
    return a;
}

// A loopback address and port that never answer a connection attempt: a
// listener with no room in its queue, filled by one connection it never
// accepts, so the system drops further attempts' first packets.
struct silent_port {
    // Declared first, so the listener is up before the constructor connects filler to its port,
    // and it is destroyed only after the destructor body has closed filler.
    loopback_server server{[](int) {}, 0, "127.0.0.2", 0, 0};
    int filler = -1;
    silent_port() {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        tcp_address a = address_of("127.0.0.2", server.port());
        connect(filler, reinterpret_cast<sockaddr*>(&a.sa), a.len);
    }
    // The filling connection has to stay open for as long as the port should be silent, so it is
    // closed only here.
    ~silent_port() { close(filler); }
    int port() const { return server.port(); }
};

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// wait.
long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Each test gets a new channel and an empty warning list, so warning counts start from zero. Reads
// are limited to 1000 ms, so a server that sends nothing fails a test instead of hanging it.
class ChannelConnect : public ::testing::Test {
protected:
    tcp_channel* ch = nullptr;

    void SetUp() override {
        tcp_init(capture_warning);
        g_warnings.clear();
        tcp_new(&ch);
        ch->read_timeout = 1000;
    }
    void TearDown() override {
        tcp_set_exit(ch);
        tcp_free(&ch);
    }
    std::string line() {
        char buf[1024];
        return tcp_readline(ch, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
    }
};

// A result of -1 means the text names no port, and 0 means it names one out of range. Without
// brackets, a text with several colons is an address as a whole, so "::1" has no port 1.
TEST(ChannelHostText, SplitsNamesAddressesAndPorts) {
    struct {
        const char* text;
        const char* name;
        int port;
    } cases[] = {
        {"mail.example", "mail.example", -1},
        {"mail.example:2525", "mail.example", 2525},
        {"10.1.2.3:25", "10.1.2.3", 25},
        {"::1", "::1", -1},
        {"2001:db8::5", "2001:db8::5", -1},
        {"2001:db8:0:0:0:0:0:5", "2001:db8:0:0:0:0:0:5", -1},
        {"[::1]", "::1", -1},
        {"[::1]:8080", "::1", 8080},
        {"[2001:db8::5]:443", "2001:db8::5", 443},
        {"[::1]:70000", "::1", 0},  // out of range: a port that never connects
        {"host:99999", "host", 0},
        {"[::1]x", "::1", -1},
        {"[::1", "[::1", -1},  // no closing bracket: a name that never resolves
        {"", "", -1},
    };
    for (const auto& c : cases) {
        // The starting value is one that no case expects, so a call that leaves name untouched
        // fails, even in the row whose name is empty.
        std::string name = "unset";
        EXPECT_EQ(tcp_host_port(c.text, &name), c.port) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
    }
    EXPECT_TRUE(tcp_is_ip_address("::1"));
    EXPECT_TRUE(tcp_is_ip_address("[2001:db8::5]"));
    EXPECT_TRUE(tcp_is_ip_address("127.0.0.1"));
    EXPECT_FALSE(tcp_is_ip_address("localhost"));
    EXPECT_FALSE(tcp_is_ip_address("[::1"));
}

TEST_F(ChannelConnect, IPv6AddressConnectsWithAndWithoutBrackets) {
    loopback_server server([](int fd) { loopback_server::send_all(fd, "220 over six\n"); }, 4, "::1");
    const std::string p = std::to_string(server.port());
    struct {
        std::string host;
        int port;
    } cases[] = {
        {"::1", server.port()},
        {"[::1]", server.port()},
        {"[::1]:" + p, 25},  // the port in the text wins
        {"[0:0:0:0:0:0:0:1]:" + p, 25},
    };
    // The last two cases pass port 25 but must still reach this server, which proves that the port
    // in the text is the one used. All four spellings lead to the same listener, hence the four
    // accepted connections checked below.
    for (const auto& c : cases) {
        ASSERT_TRUE(tcp_open(ch, c.host.c_str(), c.port, nullptr)) << c.host;
        EXPECT_EQ(line(), "220 over six") << c.host;
        tcp_socket_close(ch);
    }
    EXPECT_EQ(server.accepted(), 4);
}

TEST_F(ChannelConnect, RefusedIPv6ConnectionKeepsItsMessage) {
    // A port free on ::1: bound on 127.0.0.1 and refusing there, nothing on ::1.
    int keep = -1;
    // The socket in keep holds the port until the attempt is over; closing it earlier would let
    // another program take the number.
    int port = loopback_server::refused_port(&keep);
    EXPECT_FALSE(tcp_open(ch, "[::1]", port, nullptr));
    close(keep);
    EXPECT_EQ(ch->last_error, ECONNREFUSED);
    EXPECT_EQ(count_warnings("Connect failed ([::1]:" + std::to_string(port) + ") bind=() "), 1);
}

// The order is kept: a later address is used only when the earlier ones fail
// or stay silent, and one that fails never ends the open while another may
// still answer.
TEST_F(ChannelConnect, AddressesAreTriedInOrderUntilOneAnswers) {
    // Each server greets with a line of its own, so the first line read tells which address won.
    loopback_server v4([](int fd) { loopback_server::send_all(fd, "from v4\n"); }, -1);
    loopback_server v6([](int fd) { loopback_server::send_all(fd, "from v6\n"); }, -1, "::1");
    int keep = -1;
    int refused = loopback_server::refused_port(&keep);
    silent_port silent;
    // A refused address is warned about even when a later one answers, but a silent address that
    // is merely overtaken is not. So "refused, silent, v4" expects one failure and "silent first"
    // none.
    struct {
        const char* what;
        std::vector<tcp_address> addrs;
        const char* first_line;
        int failures;  // "Connect failed" warnings
    } cases[] = {
        {"v6 first", {address_of("::1", v6.port()), address_of("127.0.0.1", v4.port())}, "from v6", 0},
        {"v4 first", {address_of("127.0.0.1", v4.port()), address_of("::1", v6.port())}, "from v4", 0},
        {"refused first", {address_of("127.0.0.1", refused), address_of("::1", v6.port())}, "from v6", 1},
        {"silent first", {address_of("127.0.0.2", silent.port()), address_of("::1", v6.port())}, "from v6", 0},
        {"refused, silent, v4",
         {address_of("127.0.0.1", refused), address_of("127.0.0.2", silent.port()), address_of("127.0.0.1", v4.port())},
         "from v4", 1},
    };
    // The time-out is twice the 5000 ms allowed below, so waiting out the whole of it on a silent
    // address would fail the test.
    ch->connect_timeout = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_warnings.clear();
        auto t0 = std::chrono::steady_clock::now();
        // The call returns the socket instead of storing it, so it is put into the channel here
        // for line() and tcp_socket_close to work on.
        ch->sk = tcp_connect_addresses(ch, c.addrs, "name", 25, nullptr);
        ASSERT_NE(ch->sk, -1);
        EXPECT_LT(elapsed_ms(t0), 5000) << "a silent address holds up the next one for a moment only";
        EXPECT_EQ(line(), c.first_line);
        EXPECT_EQ(count_warnings("Connect failed (name:25) bind=() "), c.failures);
        tcp_socket_close(ch);
    }
    close(keep);
}

TEST_F(ChannelConnect, SilentAddressesFailWhenTheConnectTimeOutRunsOut) {
    silent_port silent;
    int keep = -1;
    int refused = loopback_server::refused_port(&keep);
    std::vector<tcp_address> addrs = {address_of("127.0.0.1", refused), address_of("127.0.0.2", silent.port())};
    ch->connect_timeout = 1000;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tcp_connect_addresses(ch, addrs, "name", 25, nullptr), -1);
    long long took = elapsed_ms(t0);
    close(keep);
    // The lower bound shows that the silent address was really waited for, with 100 ms of slack
    // under the 1000 ms time-out. The refusal of the first address must not end the wait.
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 5000);
    // The refusal comes first and the time-out last, so the channel keeps the time-out. With no
    // address answering, the silent one is reported too, which makes two warnings.
    EXPECT_EQ(ch->last_error, ETIMEDOUT);
    EXPECT_EQ(count_warnings("Connect failed (name:25) bind=() "), 2);

    // Told to exit, the attempt gives up without waiting for its time-out.
    ch->connect_timeout = 0;
    // The exit is set before the call, so the attempt has to notice a request that is already
    // there.
    tcp_set_exit(ch);
    t0 = std::chrono::steady_clock::now();
    // Only the silent address is passed, so a quick return cannot come from a refusal.
    EXPECT_EQ(tcp_connect_addresses(ch, {addrs[1]}, "name", 25, nullptr), -1);
    EXPECT_LT(elapsed_ms(t0), 2000);
}

// Every round connects to ::1 and changes only the name given to tcp_tls_begin, so the result
// depends on the name check alone. Brackets and the long spelling must count as the same address,
// while ::2 must be rejected.
TEST_F(ChannelConnect, TlsChecksAnIPv6AddressAgainstTheCertificatesAddresses) {
    ASSERT_FALSE(tls_cert_dir().empty()) << "the test certificates could not be made";
    auto ctx = tls_server_context("good.pem");
    ASSERT_TRUE(ctx);
    struct {
        const char* name;
        const char* expect;  // "" = accepted
    } cases[] = {
        {"::1", ""},
        {"[::1]", ""},
        {"0:0:0:0:0:0:0:1", ""},
        {"::2", "certificate does not match host ::2"},
    };
    loopback_server server([ctx](int fd) { tls_serve(ctx.get(), fd, [](const tls_peer& p) { p.write("+OK six\r\n"); }); },
                           4, "::1");
    char err[512];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tcp_open(ch, "::1", server.port(), nullptr));
        ASSERT_TRUE(tcp_tls_begin(ch, c.name, 1, tls_cert_path("ca.pem").c_str(), err, sizeof err));
        int got = tcp_tls_handshake(ch, 5000, err, sizeof err);
        // On a mismatch the handshake returns 0 and err holds the exact reason. On a match it
        // returns 1, and reading the greeting shows that data passes through the encrypted
        // connection.
        if (*c.expect) {
            EXPECT_EQ(got, 0);
            EXPECT_STREQ(err, c.expect);
        } else {
            EXPECT_EQ(got, 1) << err;
            EXPECT_EQ(line(), "+OK six");
        }
        // Closed in each round, because the next one opens a new connection on the same channel.
        tcp_socket_close(ch);
    }
}

}  // namespace
