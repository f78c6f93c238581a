// TLS on 127.0.0.1 for the tests of the channel and the engine: the test
// certificates (made once per test program by make_test_certs.sh in a
// temporary folder) and a server that speaks TLS with one of them, with
// OpenSSL on the loopback_server's thread.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "support/loopback_server.h"

// The folder of the test certificates; made on first use. Empty when they
// could not be made (the caller's test then fails on it).
inline const std::string& tls_cert_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/trevalo-certs-XXXXXX";
        if (!mkdtemp(tmpl)) return std::string();
        std::string d = tmpl;
        std::string cmd = "bash '" TREVALO_TEST_SUPPORT_DIR "/make_test_certs.sh' '" + d + "'";
        if (std::system(cmd.c_str()) != 0) return std::string();
        return d;
    }();
    return dir;
}

inline std::string tls_cert_path(const std::string& name) { return tls_cert_dir() + "/" + name; }

// An SSL session on an accepted connection, as the server's handler sees it.
struct tls_peer {
    SSL* ssl = nullptr;
    int fd = -1;
    bool write(const std::string& data) const {
        return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    }
    // One line without its LF; false when the client closed or failed.
    bool read_line(std::string* line) const {
        line->clear();
        for (;;) {
            char c;
            if (SSL_read(ssl, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line->push_back(c);
        }
    }
};

// Server side of TLS with the certificate cert (a file of the certificate
// folder, "good.pem", ...) and server.key; null when they cannot be loaded.
inline std::shared_ptr<SSL_CTX> tls_server_context(const std::string& cert) {
    // The server writes with OpenSSL's own socket calls: a client that has
    // already gone must give it EPIPE, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    std::shared_ptr<SSL_CTX> owned(ctx, SSL_CTX_free);
    if (SSL_CTX_use_certificate_chain_file(ctx, tls_cert_path(cert).c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls_cert_path("server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        return nullptr;
    return owned;
}

// Runs TLS as the server on fd (blocking): the handshake, then fn with the
// session, then close_notify. A failed handshake ends it without fn.
inline void tls_serve(SSL_CTX* ctx, int fd, const std::function<void(const tls_peer&)>& fn) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        fn(tls_peer{ssl, fd});
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

// A loopback server whose connections speak TLS with cert from the start.
inline std::unique_ptr<loopback_server> tls_server(const std::string& cert,
                                                   std::function<void(const tls_peer&)> fn, int connections = 1) {
    std::shared_ptr<SSL_CTX> ctx = tls_server_context(cert);
    if (!ctx) return nullptr;
    return std::make_unique<loopback_server>([ctx, fn](int fd) { tls_serve(ctx.get(), fd, fn); }, connections);
}
