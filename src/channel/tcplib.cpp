// Channel lifecycle: hooks, creation, open, close and release.
#include "channel/tcplib_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int tcp_discard(const char*, ...) { return 0; }

// Set once at start-up, read by every worker.
std::atomic<tcp_message_hook> g_warning{tcp_discard};
std::atomic<tcp_message_hook> g_debug{nullptr};

}  // namespace

tcp_message_hook tcp_warn_hook() { return g_warning.load(std::memory_order_acquire); }

tcp_message_hook tcp_debug_hook() {
    tcp_message_hook hook = g_debug.load(std::memory_order_acquire);
    return hook ? hook : tcp_discard;
}

long tcp_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

long long tcp_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void tcp_record_errno(tcp_channel* ch) { ch->last_error = errno; }

void tcp_set_detail(tcp_channel* ch, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(ch->fail_detail, sizeof ch->fail_detail, fmt, args);
    va_end(args);
}

void tcp_errno_text(int err, char* buf, size_t size) {
    if (size == 0) return;
    if (err < 0) {
        snprintf(buf, size, "%s", gai_strerror(err));
    } else {
        char tmp[1001];
        // GNU strerror_r: returns the text, which may or may not be in tmp.
        const char* text = strerror_r(err, tmp, sizeof tmp);
        snprintf(buf, size, "%.1000s", text);
    }
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
}

void tcp_init(tcp_message_hook warning) {
    g_warning.store(warning ? warning : tcp_discard, std::memory_order_release);
    tcp_message_hook none = nullptr;
    g_debug.compare_exchange_strong(none, tcp_discard);
}

int tcp_new(tcp_channel** chp) {
    if (!chp) return 0;
    if (*chp) tcp_warn_hook()("tcp_new, not passed null pointer\n");
    auto* ch = new tcp_channel;
    ch->inbf.assign(static_cast<size_t>(ch->maxinbf), '\0');
    *chp = ch;
    return 1;
}

int dupsocket(int family, int type, int protocol) {
    // Close-on-exec at creation: the handle is never inherited by a child
    // process, with no window in which another thread's exec could catch it.
    int sk = socket(family, type | SOCK_CLOEXEC, protocol);
    if (sk < 0) {
        int err = errno;
        char text[1001];
        tcp_errno_text(err, text, sizeof text);
        tcp_warn_hook()("*** Warning *** Couldn't dup socket: error %d (%s)", err, text);
        errno = err;
        return -1;
    }
    return sk;
}

bool socket_ioctl(int sk, int blocking) {
    if (sk < 0) return false;
    int arg = blocking ? 0 : 1;
    if (ioctl(sk, FIONBIO, &arg) != 0) {
        tcp_debug_hook()("socket_ioctl failed (%s)", strerror(errno));
        return false;
    }
    return true;
}

bool channel_mode(tcp_channel* ch, int blocking) {
    blocking = blocking ? 1 : 0;
    if (ch->sk == -1) return false;
    if (ch->sk_blocking == blocking) return true;
    if (socket_ioctl(ch->sk, blocking)) {
        ch->sk_blocking = static_cast<int8_t>(blocking);
        return true;
    }
    ch->sk_blocking = -1;
    return false;
}

bool tcp_set_blocking(tcp_channel* ch, int blocking) {
    if (!ch) return false;
    if (channel_mode(ch, blocking)) return true;
    if (ch->sk != -1) {
        char text[1001];
        tcp_errno_text(errno, text, sizeof text);
        tcp_warn_hook()("Cant set blocking to %d for socket %d %s\n", blocking, ch->sk, text);
    }
    return false;
}

int tcp_socket_close(tcp_channel* ch) {
    if (!ch || ch->sk == -1) return 1;
    tcp_tls_close(ch);
    int sk = ch->sk;
    const bool blocking = ch->sk_blocking != 0;
    ch->sk = -1;
    ch->sk_blocking = -1;
    ch->skip_line = 0;  // the over-long line ended with its connection
    // A lingering close waits until the peer has acknowledged all that was
    // sent, and then its end of the stream too. With every byte acknowledged
    // already there is nothing left to drain, and the kernel ends the stream
    // on its own after the close: the close returns at once, as a
    // non-blocking close does, instead of holding the worker (and its slot)
    // for another round trip.
    int unacknowledged = 1;
    if (ioctl(sk, SIOCOUTQ, &unacknowledged) != 0) unacknowledged = 1;
    shutdown(sk, SHUT_WR);
    if (unacknowledged > 0) {
        linger lg{};
        lg.l_onoff = 1;
        lg.l_linger = 10;
        if (setsockopt(sk, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
            char text[1001];
            tcp_errno_text(errno, text, sizeof text);
            tcp_warn_hook()("Unable to set socket to linger %s\n", text);
        }
    }
    if (blocking) socket_ioctl(sk, 0);
    // The close may linger up to 10 s while unsent data drains. It is never
    // retried: the descriptor is released even when close reports an error,
    // and a second close could hit a descriptor another thread just opened.
    if (close(sk) != 0) tcp_record_errno(ch);
    return 1;
}

int tcp_free(tcp_channel** chp) {
    if (!chp || !*chp) return 0;
    tcp_socket_close(*chp);
    delete *chp;
    *chp = nullptr;
    return 1;
}

int tcp_set_exit(tcp_channel* ch) {
    if (ch) ch->close_now = 1;
    return 1;
}

bool tcp_is_open(const tcp_channel* ch) { return ch && ch->sk != -1; }

bool tcp_would_block(const tcp_channel* ch) {
    if (!ch) return false;
    int e = ch->last_error;
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}

char* tcp_error_text(const tcp_channel* ch, char* buf, size_t size) {
    if (!buf || size == 0) return buf;
    if (!ch) {
        snprintf(buf, size, "Channel structure is NULL");
        return buf;
    }
    char text[1001];
    tcp_errno_text(ch->last_error, text, sizeof text);
    if (ch->fail_detail[0])
        snprintf(buf, size, "%s %s", text, ch->fail_detail);
    else
        snprintf(buf, size, "%s", text);
    return buf;
}
