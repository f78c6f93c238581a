// TLS on the channel against OpenSSL servers on 127.0.0.1 with certificates
// made for the test run.
#include "channel/channel.h"

#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/tls_server.h"

namespace {

class ChannelTls : public ::testing::Test {
protected:
    tcp_channel* ch = nullptr;
    char err[512] = {};

    void SetUp() override {
        ASSERT_FALSE(tls_cert_dir().empty()) << "the test certificates could not be made";
        tcp_init(nullptr);
        tcp_new(&ch);
        ch->read_timeout = 1000;
    }
    void TearDown() override {
        tcp_set_exit(ch);
        tcp_free(&ch);
    }
    // Connects to port and runs the handshake as CONNECT does (5 s at most).
    int connect_tls(int port, const char* name, int verify, const std::string& ca_file) {
        if (!tcp_open(ch, "127.0.0.1", port, nullptr)) return -1;
        if (!tcp_tls_begin(ch, name, verify, ca_file.c_str(), err, sizeof err)) return -1;
        return tcp_tls_handshake(ch, 5000, err, sizeof err);
    }
    std::string line() {
        char buf[1024];
        return tcp_readline(ch, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
    }
};

// What the client makes of each server certificate; the failure text is the
// one the test's message carries.
TEST_F(ChannelTls, CertificateChecksAcceptOrRejectWithTheReason) {
    struct {
        const char* cert;
        const char* name;
        int verify;
        bool test_ca;        // the test CA as CA file; else the system's store
        const char* expect;  // "" = accepted
    } cases[] = {
        {"good.pem", "localhost", 1, true, ""},
        {"good.pem", "127.0.0.1", 1, true, ""},
        {"goodchain.pem", "LocalHost", 1, true, ""},
        {"good.pem", "localhost", 1, false, "unable to get local issuer certificate"},
        {"expired.pem", "localhost", 1, true, "certificate has expired"},
        {"notyet.pem", "localhost", 1, true, "certificate is not yet valid"},
        {"wronghost.pem", "localhost", 1, true, "certificate does not match host localhost"},
        {"good.pem", "127.0.0.2", 1, true, "certificate does not match host 127.0.0.2"},
        {"selfsigned.pem", "localhost", 1, true, "self-signed certificate"},
        // Verification off accepts any certificate.
        {"selfsigned.pem", "localhost", 0, false, ""},
        {"expired.pem", "localhost", 0, true, ""},
        {"wronghost.pem", "localhost", 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " as " + c.name);
        auto server = tls_server(c.cert, [](const tls_peer& p) { p.write("+OK ready\r\n"); });
        ASSERT_TRUE(server);
        int got = connect_tls(server->port(), c.name, c.verify, c.test_ca ? tls_cert_path("ca.pem") : "");
        if (*c.expect) {
            EXPECT_EQ(got, 0);
            EXPECT_STREQ(err, c.expect);
            EXPECT_FALSE(tcp_is_open(ch)) << "a rejected connection is closed";
        } else {
            EXPECT_EQ(got, 1) << err;
            EXPECT_TRUE(tcp_is_tls(ch));
            EXPECT_EQ(line(), "+OK ready");
        }
        tcp_socket_close(ch);
        EXPECT_FALSE(tcp_is_tls(ch));
    }
}

TEST_F(ChannelTls, UnreadableCaFileIsReportedBeforeTheHandshake) {
    loopback_server server([](int fd) { loopback_server::wait_for_client(fd, 5000); });
    ASSERT_TRUE(tcp_open(ch, "127.0.0.1", server.port(), nullptr));
    EXPECT_FALSE(tcp_tls_begin(ch, "localhost", 1, "/nonexistent/ca.pem", err, sizeof err));
    EXPECT_STREQ(err, "cannot read the CA file /nonexistent/ca.pem");
    EXPECT_FALSE(tcp_is_tls(ch));
}

// Many lines in few records: most of them are held decrypted by the session
// while the socket has nothing more, and must still be read at once.
TEST_F(ChannelTls, LinesAndWritesGoThroughTheSession) {
    const int lines = 3000;
    auto server = tls_server("good.pem", [&](const tls_peer& p) {
        std::string line;
        if (!p.read_line(&line)) return;
        std::string all;
        for (int i = 0; i < lines; ++i) all += "line " + std::to_string(i) + " of a long answer\r\n";
        p.write("you said " + line + "\n" + all);
        p.read_line(&line);  // waits for the client's close
    });
    ASSERT_TRUE(server);
    ASSERT_EQ(connect_tls(server->port(), "localhost", 1, tls_cert_path("ca.pem")), 1) << err;
    ASSERT_TRUE(tcp_printf(ch, "%s\r\n", "hello"));
    EXPECT_EQ(line(), "you said hello");  // the server kept the CR: one CR LF is removed
    int read = 0;
    for (; read < lines; ++read)
        if (line() != "line " + std::to_string(read) + " of a long answer") break;
    EXPECT_EQ(read, lines);
}

TEST_F(ChannelTls, PeerClosingEndsReadingAndCloseSendsCloseNotify) {
    std::atomic<int> server_saw{-1};
    auto server = tls_server("good.pem", [&](const tls_peer& p) {
        p.write("bye\r\n");
        SSL_shutdown(p.ssl);  // our close_notify; then wait for the client's
        char c;
        int n = SSL_read(p.ssl, &c, 1);
        server_saw = SSL_get_error(p.ssl, n);
    });
    ASSERT_TRUE(server);
    ASSERT_EQ(connect_tls(server->port(), "localhost", 1, tls_cert_path("ca.pem")), 1) << err;
    EXPECT_EQ(line(), "bye");
    EXPECT_EQ(line(), "<none>");
    EXPECT_FALSE(tcp_is_open(ch)) << "an orderly end closes the channel";
    server->wait();
    EXPECT_EQ(server_saw.load(), SSL_ERROR_ZERO_RETURN) << "the client's close_notify";
}

// The dialogue of SMTP STARTTLS: plain lines, then TLS on the same connection.
TEST_F(ChannelTls, StartTlsUpgradesAPlainConnection) {
    std::shared_ptr<SSL_CTX> ctx = tls_server_context("good.pem");
    ASSERT_TRUE(ctx);
    std::string secure_line;
    loopback_server server([&](int fd) {
        loopback_server::send_all(fd, "220 plain greeting\r\n");
        std::string cmd;
        if (!loopback_server::read_line(fd, &cmd) || cmd != "STARTTLS\r") return;
        loopback_server::send_all(fd, "220 go ahead\r\n");
        tls_serve(ctx.get(), fd, [&](const tls_peer& p) {
            p.read_line(&secure_line);
            p.write("250 secure\r\n");
            p.read_line(&cmd);
        });
    });
    ASSERT_TRUE(tcp_open(ch, "127.0.0.1", server.port(), nullptr));
    EXPECT_EQ(line(), "220 plain greeting");
    ASSERT_TRUE(tcp_printf(ch, "STARTTLS\r\n"));
    EXPECT_EQ(line(), "220 go ahead");
    ASSERT_TRUE(tcp_tls_begin(ch, "localhost", 1, tls_cert_path("ca.pem").c_str(), err, sizeof err)) << err;
    ASSERT_EQ(tcp_tls_handshake(ch, 5000, err, sizeof err), 1) << err;
    ASSERT_TRUE(tcp_printf(ch, "EHLO me\r\n"));
    EXPECT_EQ(line(), "250 secure");
    tcp_socket_close(ch);
    server.wait();
    EXPECT_EQ(secure_line, "EHLO me\r");
}

TEST_F(ChannelTls, PlainServerFailsTheHandshake) {
    loopback_server server([](int fd) {
        loopback_server::send_all(fd, "220 this is not TLS at all\r\n");
        loopback_server::wait_for_client(fd, 5000);
    });
    ASSERT_TRUE(tcp_open(ch, "127.0.0.1", server.port(), nullptr));
    ASSERT_TRUE(tcp_tls_begin(ch, "localhost", 1, "", err, sizeof err));
    EXPECT_EQ(tcp_tls_handshake(ch, 5000, err, sizeof err), 0);
    EXPECT_STRNE(err, "");
    EXPECT_FALSE(tcp_is_open(ch));
}

// A server that accepts and never answers the hello: the handshake gives up
// after its time-out (and can be resumed), and at once on close_now.
TEST_F(ChannelTls, StalledHandshakeTimesOutAndHonoursExit) {
    loopback_server server([](int fd) { loopback_server::read_all(fd, 20000); });
    ASSERT_TRUE(tcp_open(ch, "127.0.0.1", server.port(), nullptr));
    ASSERT_TRUE(tcp_tls_begin(ch, "localhost", 1, "", err, sizeof err));
    EXPECT_EQ(tcp_tls_handshake(ch, 300, err, sizeof err), -2);
    EXPECT_TRUE(tcp_is_open(ch));
    EXPECT_TRUE(tcp_would_block(ch));
    EXPECT_FALSE(tcp_is_tls(ch));

    // A channel is used by one thread at a time: the mark is set before the
    // call, as after an earlier wait that saw the engine's abort.
    tcp_set_exit(ch);
    const long long start = time(nullptr);
    EXPECT_EQ(tcp_tls_handshake(ch, 60000, err, sizeof err), -2) << "close_now ends the wait";
    EXPECT_LT(time(nullptr) - start, 5);
    tcp_socket_close(ch);
    server.wait(true);
}

TEST_F(ChannelTls, ExpiryGivesTheDaysLeftAndTheEndDate) {
    struct {
        const char* cert;
        long min_days, max_days;
    } cases[] = {{"soon.pem", 9, 10}, {"good.pem", 364, 365}, {"expired.pem", -100000, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        auto server = tls_server(c.cert, [](const tls_peer& p) { p.write("hi\r\n"); });
        ASSERT_TRUE(server);
        ASSERT_EQ(connect_tls(server->port(), "localhost", 0, ""), 1) << err;
        long long not_after = 0;
        long days = 0;
        ASSERT_TRUE(tcp_tls_expiry(ch, &not_after, &days));
        EXPECT_GE(days, c.min_days);
        EXPECT_LE(days, c.max_days);
        long long now = static_cast<long long>(time(nullptr));
        EXPECT_NEAR(static_cast<double>(not_after - now) / 86400.0, static_cast<double>(days), 1.0);
        tcp_socket_close(ch);
    }
    EXPECT_FALSE(tcp_tls_expiry(ch, nullptr, nullptr)) << "no session, no certificate";
}

}  // namespace
