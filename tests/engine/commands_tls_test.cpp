// TLS in test runs: CONNECT with the SSL parameter, the certificate checks
// and expiry as the user sees them in the result, and STARTTLS.
#include <string>

#include "commands_fixture.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"

namespace {

std::string last_error(const test_rec* t) { return t->last_error.value_or("<none>"); }

// A POP server greeting over TLS with cert until the client closes.
std::unique_ptr<loopback_server> pop_over_tls(const std::string& cert) {
    return tls_server(cert, [](const tls_peer& p) {
        p.write("+OK POP3 ready\r\n");
        std::string line;
        p.read_line(&line);
    });
}

class CommandsTlsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        ASSERT_FALSE(tls_cert_dir().empty()) << "the test certificates could not be made";
        cfg_set("CAFILE", tls_cert_path("ca.pem").c_str());
    }
    // A POP test (the default Raw script) of localhost:port with extra parameters.
    test_rec* pop_test(int port, std::initializer_list<std::pair<const char*, const char*>> params) {
        test_rec* t = tst_new(8);
        EXPECT_NE(t, nullptr);
        t->status = TST_IDLE;
        var_set(t->vars, "HOST", "localhost");
        var_set(t->vars, "PORT", std::to_string(port));
        for (const auto& [name, value] : params) var_set(t->vars, name, value);
        t->log_enabled = 1;
        return t;
    }
};

}  // namespace

// The default script, unchanged, runs over TLS; each certificate gives the
// result and message a user would expect.
TEST_F(CommandsTlsTest, DefaultScriptOverTlsPassesOrFailsWithTheReason) {
    struct {
        const char* cert;
        std::initializer_list<std::pair<const char*, const char*>> params;
        const char* expect;  // result message; "%P" is the port
    } cases[] = {
        {"good.pem", {{"SSL", "1"}}, "Found required welcome (Regular Expression)"},
        {"expired.pem", {{"SSL", "1"}}, "SSL connection to localhost:%P failed (certificate has expired)"},
        {"notyet.pem", {{"SSL", "1"}}, "SSL connection to localhost:%P failed (certificate is not yet valid)"},
        {"wronghost.pem", {{"SSL", "1"}}, "SSL connection to localhost:%P failed (certificate does not match host localhost)"},
        {"selfsigned.pem", {{"SSL", "1"}}, "SSL connection to localhost:%P failed (self-signed certificate)"},
        {"selfsigned.pem", {{"SSL", "1"}, {"SSLINSECURE", "1"}}, "Found required welcome (Regular Expression)"},
        {"soon.pem", {{"SSL", "1"}, {"CERTDAYS", "5"}}, "Found required welcome (Regular Expression)"},
        {"soon.pem", {{"SSL", "1"}, {"CERTDAYS", "30"}}, "Certificate of localhost expires in "},
        {"expired.pem", {{"SSL", "1"}, {"SSLINSECURE", "1"}, {"CERTDAYS", "1"}}, "Certificate of localhost expired on 2021-01-01"},
        // SSL off: the greeting is TLS, never a POP line.
        {"good.pem", {{"SSL", "0"}}, "<none>"},
    };
    for (const auto& c : cases) {
        auto server = pop_over_tls(c.cert);
        ASSERT_TRUE(server);
        test_rec* t = pop_test(server->port(), c.params);
        std::string expect = c.expect;
        if (size_t p = expect.find("%P"); p != std::string::npos) expect.replace(p, 2, std::to_string(server->port()));
        SCOPED_TRACE(std::string(c.cert) + " expecting " + expect);
        run(t);
        server->wait(true);
        std::string got = last_error(t);
        if (std::string(c.expect).find("Found") == 0) {
            EXPECT_EQ(t->good_recent, 1) << got;
            EXPECT_EQ(t->bad_recent, 0);
        } else if (expect == "<none>") {
            EXPECT_EQ(t->good_recent, 0);
        } else {
            EXPECT_EQ(t->bad_recent, 1);
            EXPECT_EQ(got.substr(0, expect.size()), expect);
        }
    }
}

TEST_F(CommandsTlsTest, ExpiryIsPublishedAndLoggedAndSoonEndFailsWithDaysAndDate) {
    auto server = pop_over_tls("soon.pem");
    ASSERT_TRUE(server);
    test_rec* t = pop_test(server->port(), {{"SSL", "1"}, {"CERTDAYS", "30"}});
    t->script_text = "IF CONNECT(%HOST%,%PORT%) THEN\nFAILURE(\"connected\")\nENDIF\n";
    run(t);
    std::string msg = last_error(t);
    // "Certificate of localhost expires in N days (on YYYY-MM-DD)", N 9 or 10.
    EXPECT_TRUE(msg == "Certificate of localhost expires in 9 days (on " + msg.substr(msg.size() - 11) ||
                msg == "Certificate of localhost expires in 10 days (on " + msg.substr(msg.size() - 11))
        << msg;
    std::string log = read_file(tst_log_path(t));
    EXPECT_NE(log.find("certificate of localhost valid until "), std::string::npos) << log;

    server = pop_over_tls("good.pem");
    t->script_text = "IF CONNECT(%HOST%," + std::to_string(server->port()) + ") THEN\nFAILURE(\"%CERTDAYSLEFT%\")\nENDIF\n";
    var_set(t->vars, "CERTDAYS", "0");
    run(t);
    EXPECT_TRUE(last_error(t) == "364" || last_error(t) == "365") << last_error(t);
}

TEST_F(CommandsTlsTest, HandshakeWithASilentServerFailsAfterTheTimeout) {
    loopback_server server([](int fd) { loopback_server::read_all(fd, 20000); });
    test_rec* t = pop_test(server.port(), {{"SSL", "1"}});
    run(t);
    server.wait(true);
    EXPECT_EQ(last_error(t), "SSL connection to localhost:" + std::to_string(server.port()) +
                                 " failed (no answer within 2 seconds)");
}

// SMTP's STARTTLS: plain greeting and command, then the same connection in
// TLS (the script reports what it read through FAILURE). Plain text sent after the go-ahead (an injection) is never read as
// an answer that came through TLS.
TEST_F(CommandsTlsTest, StartTlsUpgradesTheConnectionAndDropsPlainTextSentBeforeIt) {
    std::shared_ptr<SSL_CTX> ctx = tls_server_context("good.pem");
    ASSERT_TRUE(ctx);
    std::string secure_command;
    loopback_server server([&](int fd) {
        loopback_server::send_all(fd, "220 plain ESMTP\r\n");
        std::string cmd;
        if (!loopback_server::read_line(fd, &cmd) || cmd != "STARTTLS\r") return;
        loopback_server::send_all(fd, "220 go ahead\r\n250 injected\r\n");
        tls_serve(ctx.get(), fd, [&](const tls_peer& p) {
            p.read_line(&secure_command);
            p.write("250 secure\r\n");
            p.read_line(&cmd);
        });
    });
    test_rec* t = pop_test(server.port(), {});
    t->script_text =
        "IF CONNECT(%HOST%,%PORT%) THEN\n"
        "READLN()\n"
        "SEND(\"STARTTLS%crlf%\")\n"
        "READLN()\n"
        "IF STARTTLS() THEN\n"
        "SEND(\"EHLO me%crlf%\")\n"
        "READLN()\n"
        "FAILURE(\"%0% %CERTDAYSLEFT%\")\n"
        "ENDIF\n"
        "ENDIF\n"
        "FAILURE(\"no STARTTLS\")\n";
    run(t);
    server.wait(true);
    EXPECT_EQ(last_error(t).substr(0, 11), "250 secure ") << last_error(t);
    EXPECT_EQ(secure_command, "EHLO me\r");
}

TEST_F(CommandsTlsTest, StartTlsWithoutAConnectionOrTwiceFailsTheRun) {
    test_rec* t = pop_test(1, {});
    t->script_text = "STARTTLS()\nSUCCESS(\"went on\")\n";
    run(t);
    EXPECT_EQ(last_error(t), "STARTTLS failed (not connected)");

    auto server = pop_over_tls("good.pem");
    ASSERT_TRUE(server);
    t->script_text = "IF CONNECT(%HOST%," + std::to_string(server->port()) +
                     ") THEN\nSTARTTLS()\nENDIF\nSUCCESS(\"went on\")\n";
    var_set(t->vars, "SSL", "1");
    run(t);
    EXPECT_EQ(last_error(t), "STARTTLS failed (the connection already uses TLS)");
}
