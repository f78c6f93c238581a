// TLS on a channel's connection, with OpenSSL 3.
//
// The session reads and writes the socket through a BIO of our own that uses
// recv and send with MSG_NOSIGNAL, so a peer that has gone away never raises
// SIGPIPE. The socket is non-blocking while the session works on it; the
// handshake waits with poll in short slices, so close_now is seen quickly.
#include "channel/tcplib_internal.h"

#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

struct tcp_tls {
    SSL* ssl = nullptr;
    bool done = false;         // handshake finished
    short want = 0;            // poll events the last would-block call waits for
    bool peer_closed = false;  // the peer's close_notify (or end of stream) was read
    std::string server_name;   // for the messages
};

namespace {

// The socket BIO: recv/send on the descriptor kept as the BIO's data.
int bio_fd(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    ssize_t n = send(bio_fd(b), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bio_read(BIO* b, char* data, int len) {
    BIO_clear_retry_flags(b);
    ssize_t n = recv(bio_fd(b), data, static_cast<size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socket_bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "trevalo socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// One client context per CA file ("" = the system's store), made on first
// use and kept for the life of the process; the verify mode is per session.
SSL_CTX* client_context(const char* ca_file, char* err, size_t err_size) {
    static std::mutex mu;
    // Never destroyed: sessions of channels still open at exit use them.
    static auto* contexts = new std::map<std::string, SSL_CTX*>;
    std::string key = ca_file ? ca_file : "";
    std::lock_guard<std::mutex> guard(mu);
    auto it = contexts->find(key);
    if (it != contexts->end()) return it->second;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        snprintf(err, err_size, "cannot set up TLS");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    int loaded = key.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                             : SSL_CTX_load_verify_locations(ctx, key.c_str(), nullptr);
    if (loaded != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        if (key.empty())
            snprintf(err, err_size, "cannot read the system's trusted certificates");
        else
            snprintf(err, err_size, "cannot read the CA file %.300s", key.c_str());
        return nullptr;
    }
    contexts->emplace(key, ctx);
    return ctx;
}

// Why a handshake failed, in the user's words.
void handshake_failure_text(tcp_tls* t, int ssl_error, int saved_errno, char* err, size_t err_size) {
    long verify = SSL_get_verify_result(t->ssl);
    unsigned long queued = ERR_peek_last_error();
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        snprintf(err, err_size, "certificate does not match host %.200s", t->server_name.c_str());
    } else if (verify != X509_V_OK && SSL_get_verify_mode(t->ssl) != SSL_VERIFY_NONE) {
        snprintf(err, err_size, "%s", X509_verify_cert_error_string(verify));
    } else if (queued != 0 && ERR_reason_error_string(queued)) {
        snprintf(err, err_size, "%s", ERR_reason_error_string(queued));
    } else if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0) {
        tcp_errno_text(saved_errno, err, err_size);
    } else {
        snprintf(err, err_size, "the server closed the connection during the handshake");
    }
    ERR_clear_error();
}

short events_for(int ssl_error) { return ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN; }

}  // namespace

bool tcp_tls_begin(tcp_channel* ch, const char* server_name, int verify, const char* ca_file, char* err,
                   size_t err_size) {
    if (!err || err_size == 0) return false;
    err[0] = '\0';
    if (!ch || ch->sk == -1) {
        snprintf(err, err_size, "not connected");
        return false;
    }
    if (ch->tls) {
        snprintf(err, err_size, "the connection already uses TLS");
        return false;
    }
    SSL_CTX* ctx = client_context(ca_file, err, err_size);
    if (!ctx) return false;
    // An IPv6 address may come in its URL form, "[2001:db8::5]".
    std::string bare = server_name ? server_name : "";
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    const char* name = bare.c_str();
    const bool is_address = tcp_is_ip_address(name);
    auto* t = new tcp_tls;
    t->server_name = name;
    t->ssl = SSL_new(ctx);
    BIO* bio = t->ssl ? BIO_new(socket_bio_method()) : nullptr;
    if (!bio) {
        if (t->ssl) SSL_free(t->ssl);
        delete t;
        ERR_clear_error();
        snprintf(err, err_size, "cannot set up TLS");
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(ch->sk)));
    SSL_set_bio(t->ssl, bio, bio);
    SSL_set_connect_state(t->ssl);
    // SNI carries names only; an address is checked against the
    // certificate's IP address entries.
    if (*name && !is_address) SSL_set_tlsext_host_name(t->ssl, name);
    if (verify) {
        SSL_set_verify(t->ssl, SSL_VERIFY_PEER, nullptr);
        if (*name && is_address)
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t->ssl), name);
        else if (*name)
            SSL_set1_host(t->ssl, name);
    } else {
        SSL_set_verify(t->ssl, SSL_VERIFY_NONE, nullptr);
    }
    ch->tls = t;
    return true;
}

int tcp_tls_handshake(tcp_channel* ch, int timeout_ms, char* err, size_t err_size) {
    if (!err || err_size == 0) return 0;
    err[0] = '\0';
    if (!ch || ch->sk == -1 || !ch->tls) {
        snprintf(err, err_size, "not connected");
        return 0;
    }
    tcp_tls* t = ch->tls;
    if (t->done) return 1;
    channel_mode(ch, 0);
    const long long deadline = tcp_millis() + std::max(timeout_ms, 0);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int rc = SSL_connect(t->ssl);
        if (rc == 1) {
            t->done = true;
            return 1;
        }
        int e = SSL_get_error(t->ssl, rc);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            int saved = errno;
            handshake_failure_text(t, e, saved, err, err_size);
            ch->last_error = saved != 0 ? saved : EPROTO;
            tcp_set_detail(ch, "%s", err);
            tcp_socket_close(ch);
            return 0;
        }
        // Short slices, so that a channel told to exit gives up soon.
        long long left = deadline - tcp_millis();
        if (left <= 0 || ch->close_now) break;
        pollfd p{ch->sk, events_for(e), 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) < 0 && errno != EINTR) {
            ch->last_error = errno;
            tcp_errno_text(errno, err, err_size);
            tcp_socket_close(ch);
            return 0;
        }
    }
    ch->last_error = EAGAIN;
    snprintf(err, err_size, "the handshake did not finish in time");
    return -2;
}

bool tcp_is_tls(const tcp_channel* ch) { return ch && ch->tls && ch->tls->done; }

bool tcp_tls_expiry(const tcp_channel* ch, long long* not_after, long* days_left) {
    if (!tcp_is_tls(ch)) return false;
    X509* cert = SSL_get1_peer_certificate(ch->tls->ssl);
    if (!cert) return false;
    const ASN1_TIME* end = X509_get0_notAfter(cert);
    tm when{};
    int days = 0, secs = 0;
    bool ok = end && ASN1_TIME_to_tm(end, &when) == 1 && ASN1_TIME_diff(&days, &secs, nullptr, end) == 1;
    X509_free(cert);
    if (!ok) return false;
    if (not_after) *not_after = static_cast<long long>(timegm(&when));
    // Whole days; a certificate that ended an hour ago has -1 day left, not 0.
    if (days_left) *days_left = (days < 0 || (days == 0 && secs < 0)) ? days - 1 : days;
    return true;
}

int tcp_tls_read(tcp_channel* ch, char* dst, int room) {
    tcp_tls* t = ch->tls;
    t->want = 0;
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(t->ssl, dst, room);
    if (n > 0) {
        ch->last_error = 0;
        return n;
    }
    int e = SSL_get_error(t->ssl, n);
    int saved = errno;
    ERR_clear_error();
    switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        t->want = events_for(e);
        ch->last_error = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        t->peer_closed = true;
        ch->last_error = 0;  // the peer's close_notify, or a close without one
        return 0;
    case SSL_ERROR_SYSCALL:
        ch->last_error = saved != 0 ? saved : ECONNRESET;
        return -1;
    default:
        ch->last_error = EPROTO;
        return -1;
    }
}

int tcp_tls_write(tcp_channel* ch, const char* data, int count) {
    tcp_tls* t = ch->tls;
    t->want = 0;
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(t->ssl, data, count);
    if (n > 0) return n;
    int e = SSL_get_error(t->ssl, n);
    int saved = errno;
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        t->want = events_for(e);
        errno = EAGAIN;
    } else {
        errno = e == SSL_ERROR_SYSCALL && saved != 0 ? saved : (e == SSL_ERROR_SYSCALL ? EPIPE : EPROTO);
    }
    return -1;
}

bool tcp_tls_readable(const tcp_channel* ch) {
    return ch && ch->tls && (ch->tls->peer_closed || SSL_pending(ch->tls->ssl) > 0);
}

short tcp_tls_wait_events(const tcp_channel* ch, short fallback) {
    return ch && ch->tls && ch->tls->want ? ch->tls->want : fallback;
}

void tcp_tls_close(tcp_channel* ch) {
    if (!ch || !ch->tls) return;
    tcp_tls* t = ch->tls;
    ch->tls = nullptr;
    if (t->done && ch->sk != -1) {
        // One attempt: close_notify goes out if the socket takes it now.
        channel_mode(ch, 0);
        ERR_clear_error();
        SSL_shutdown(t->ssl);
        ERR_clear_error();
    }
    SSL_free(t->ssl);
    delete t;
}
