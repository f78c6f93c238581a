// Channel lifecycle: hooks, creation, open, close and release.
#include "channel/tcplib_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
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

bool digits_and_dots(const char* s) {
    for (; *s; ++s)
        if (!((*s >= '0' && *s <= '9') || *s == '.')) return false;
    return true;
}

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

bool tcp_set_blocking(tcp_channel* ch, int blocking) {
    if (!ch) return false;
    if (socket_ioctl(ch->sk, blocking)) return true;
    if (ch->sk != -1) {
        char text[1001];
        tcp_errno_text(errno, text, sizeof text);
        tcp_warn_hook()("Cant set blocking to %d for socket %d %s\n", blocking, ch->sk, text);
    }
    return false;
}

// Connects a new socket to host (already lower-cased and cut) and port;
// the socket, or -1 with the channel's last error set.
static int tcp_connect(tcp_channel* ch, const char* name, const char* host_as_given, int port,
                       const char* local_addr) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (digits_and_dots(name)) {
        // Taken as a dotted address without a look-up, valid or not.
        sa.sin_addr.s_addr = inet_addr(name);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(name, nullptr, &hints, &res);
        if (rc != 0 || !res || !res->ai_addr || res->ai_addrlen < sizeof(sockaddr_in)) {
            ch->last_error = rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
            if (res) freeaddrinfo(res);
            return -1;
        }
        sa.sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }

    int sk = dupsocket(AF_INET, SOCK_STREAM, 0);
    if (sk < 0) {
        tcp_record_errno(ch);
        tcp_warn_hook()("Can't dupsocket connect to {%s} \n", name);
        return -1;
    }

    char text[1001];
    if (ch->bind_port) {
        int on = 1;
        if (setsockopt(sk, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            tcp_errno_text(errno, text, sizeof text);
            tcp_warn_hook()("set reuseaddress failed  %.200s \n", text);
        }
    }
    const char* local = local_addr ? local_addr : "";
    if (ch->bind_port || *local) {
        tcp_debug_hook()("Binding outgoing connection to port %s:%d\n", local, ch->bind_port);
        sockaddr_in la{};
        la.sin_family = AF_INET;
        la.sin_port = htons(ch->bind_port);
        la.sin_addr.s_addr = *local ? inet_addr(local) : htonl(INADDR_ANY);
        if (bind(sk, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0) {
            tcp_errno_text(errno, text, sizeof text);
            tcp_warn_hook()("LCL Bind failed - %.200s - will bind to free port instead\n", text);
        }
    }

    // Blocking connect: the system's own connect time-out bounds it.
    if (connect(sk, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return sk;
    tcp_record_errno(ch);
    if (tcp_would_block(ch)) return sk;
    tcp_errno_text(ch->last_error, text, sizeof text);
    tcp_warn_hook()("Connect failed (%s:%d) bind=(%s) %s\n", host_as_given, port, local, text);
    if (close(sk) != 0) tcp_warn_hook()("tcp_socket_close_connect failed\n");
    return -1;
}

bool tcp_open(tcp_channel* ch, const char* host, int port, const char* local_addr) {
    if (!ch) return false;
    if (ch->sk != -1) {
        tcp_warn_hook()("tcp: tcp_open called with sk member set to %d\n", ch->sk);
        // The old connection would otherwise be lost with its descriptor.
        tcp_socket_close(ch);
    }
    if (!host || !*host) return false;

    // The input buffer and the failure detail are kept on purpose: unread
    // bytes of the previous connection are returned first.
    char name[201];
    size_t n = 0;
    for (; n < 200 && host[n]; ++n) {
        char c = host[n];
        name[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    name[n] = '\0';
    if (char* colon = strchr(name, ':')) {
        *colon = '\0';
        long p = strtol(colon + 1, nullptr, 10);
        port = (p < 0 || p > 65535) ? 0 : static_cast<int>(p);
    }
    // Out of range is port 0, which never connects: cut to 16 bits, 65561
    // would be port 25 and could let another service pass the test.
    if (port < 0 || port > 65535) port = 0;

    ch->sk = tcp_connect(ch, name, host, port, local_addr);
    return ch->sk != -1;
}

int tcp_socket_close(tcp_channel* ch) {
    if (!ch || ch->sk == -1) return 1;
    tcp_tls_close(ch);
    int sk = ch->sk;
    ch->sk = -1;
    ch->skip_line = 0;  // the over-long line ended with its connection
    shutdown(sk, SHUT_WR);
    linger lg{};
    lg.l_onoff = 1;
    lg.l_linger = 10;
    if (setsockopt(sk, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
        char text[1001];
        tcp_errno_text(errno, text, sizeof text);
        tcp_warn_hook()("Unable to set socket to linger %s\n", text);
    }
    socket_ioctl(sk, 0);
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
