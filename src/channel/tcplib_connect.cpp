// Opening a connection: the host text, the name look-up (IPv4 and IPv6), and
// the connection attempts over the host's addresses.
#include "channel/tcplib_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Bound of one poll while attempts are pending, so close_now is seen soon.
constexpr int kPollSliceMs = 200;

bool digits_and_dots(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

// The port of a ":port" suffix; out of range is 0, which never connects.
int port_value(const char* text) {
    long p = strtol(text, nullptr, 10);
    return (p < 0 || p > 65535) ? 0 : static_cast<int>(p);
}

void set_port(tcp_address& a, int port) {
    uint16_t p = htons(static_cast<uint16_t>(port));
    if (a.sa.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&a.sa)->sin6_port = p;
    else
        reinterpret_cast<sockaddr_in*>(&a.sa)->sin_port = p;
}

// The addresses of name, in the resolver's order; false with the channel's
// last error set when there are none.
bool resolve(tcp_channel* ch, const std::string& name, int port, std::vector<tcp_address>* out) {
    out->clear();
    if (digits_and_dots(name)) {
        // Taken as a dotted address without a look-up, valid or not.
        tcp_address a;
        auto* sin = reinterpret_cast<sockaddr_in*>(&a.sa);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = inet_addr(name.c_str());
        a.len = sizeof(sockaddr_in);
        set_port(a, port);
        out->push_back(a);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    errno = 0;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
    // Without a free descriptor the resolver cannot read its files or reach a
    // server, and for both families at once it then says only that the name
    // is unknown: the descriptors are what failed, so say that.
    int lookup_errno = errno;
    if (rc == 0) {
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            if (!ai->ai_addr || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)) continue;
            if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
            tcp_address a;
            memcpy(&a.sa, ai->ai_addr, ai->ai_addrlen);
            a.len = ai->ai_addrlen;
            set_port(a, port);
            out->push_back(a);
        }
    }
    if (res) freeaddrinfo(res);
    if (!out->empty()) return true;
    if (rc == EAI_SYSTEM || lookup_errno == EMFILE || lookup_errno == ENFILE)
        ch->last_error = lookup_errno;
    else
        ch->last_error = rc != 0 ? rc : EAI_NONAME;
    return false;
}

// Binds sk to the local address and port the channel asks for, if any.
void bind_local(tcp_channel* ch, int sk, int family, const char* local) {
    char text[1001];
    if (ch->bind_port) {
        int on = 1;
        if (setsockopt(sk, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            tcp_errno_text(errno, text, sizeof text);
            tcp_warn_hook()("set reuseaddress failed  %.200s \n", text);
        }
    }
    if (!ch->bind_port && !*local) return;
    tcp_debug_hook()("Binding outgoing connection to port %s:%d\n", local, ch->bind_port);
    sockaddr_storage la{};
    socklen_t len;
    int err = 0;
    if (family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&la);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(ch->bind_port);
        sin6->sin6_addr = in6addr_any;
        len = sizeof *sin6;
        // A local address of the other family cannot serve this attempt.
        if (*local && inet_pton(AF_INET6, local, &sin6->sin6_addr) != 1) err = EAFNOSUPPORT;
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&la);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(ch->bind_port);
        sin->sin_addr.s_addr = *local ? inet_addr(local) : htonl(INADDR_ANY);
        len = sizeof *sin;
    }
    if (err == 0 && bind(sk, reinterpret_cast<sockaddr*>(&la), len) != 0) err = errno;
    if (err != 0) {
        tcp_errno_text(err, text, sizeof text);
        tcp_warn_hook()("LCL Bind failed - %.200s - will bind to free port instead\n", text);
    }
}

struct connector {
    tcp_channel* ch;
    const char* host;
    int port;
    const char* local;

    void failed(int sk, int err) {
        ch->last_error = err;
        char text[1001];
        tcp_errno_text(err, text, sizeof text);
        tcp_warn_hook()("Connect failed (%s:%d) bind=(%s) %s\n", host, port, local, text);
        if (close(sk) != 0) tcp_warn_hook()("tcp_socket_close_connect failed\n");
    }

    // Starts a non-blocking connect: 1 connected at once, 0 under way, -1 failed.
    int start(const tcp_address& a, int* sk_out) {
        // Non-blocking from its creation: no second call to make it so.
        int sk = dupsocket(a.sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        *sk_out = sk;
        if (sk < 0) {
            tcp_record_errno(ch);
            tcp_warn_hook()("Can't dupsocket connect to {%s} \n", host);
            return -1;
        }
        bind_local(ch, sk, a.sa.ss_family, local);
        if (connect(sk, reinterpret_cast<const sockaddr*>(&a.sa), a.len) == 0) return 1;
        int err = errno;
        if (err == EINPROGRESS || err == EINTR || err == EAGAIN) return 0;
        failed(sk, err);
        return -1;
    }
};

}  // namespace

int tcp_host_port(const char* host, std::string* name) {
    std::string text = host ? host : "";
    if (!text.empty() && text[0] == '[') {
        size_t end = text.find(']');
        if (end != std::string::npos) {
            *name = text.substr(1, end - 1);
            if (end + 1 < text.size() && text[end + 1] == ':') return port_value(text.c_str() + end + 2);
            return -1;
        }
    }
    size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
        *name = text;  // two colons or more: an IPv6 address, never "name:port"
        return -1;
    }
    *name = text.substr(0, colon);
    return colon == std::string::npos ? -1 : port_value(text.c_str() + colon + 1);
}

bool tcp_is_ip_address(const char* text) {
    if (!text) return false;
    std::string name = text;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    in_addr a4{};
    in6_addr a6{};
    return inet_pton(AF_INET, name.c_str(), &a4) == 1 || inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

int tcp_connect_addresses(tcp_channel* ch, const std::vector<tcp_address>& addrs, const char* host_as_given,
                          int port, const char* local_addr) {
    connector c{ch, host_as_given, port, local_addr ? local_addr : ""};
    const long long started = tcp_millis();
    const long long deadline = ch->connect_timeout > 0 ? started + ch->connect_timeout : -1;
    std::vector<int> pending;  // sockets of the attempts under way
    std::vector<pollfd> polled;
    size_t next = 0;
    long long next_start = started;
    int winner = -1;

    for (;;) {
        long long now = tcp_millis();
        // The next address starts when nothing is pending or its turn came.
        while (winner < 0 && next < addrs.size() && (pending.empty() || now >= next_start)) {
            int sk = -1;
            int got = c.start(addrs[next++], &sk);
            if (got == 1) {
                winner = sk;
            } else if (got == 0) {
                pending.push_back(sk);
                next_start = now + kConnectStaggerMs;
                break;
            }
        }
        if (winner >= 0 || pending.empty()) break;
        if (ch->close_now || (deadline >= 0 && now >= deadline)) break;

        long long wait = kPollSliceMs;
        if (next < addrs.size()) wait = std::min(wait, std::max(next_start - now, 0LL));
        if (deadline >= 0) wait = std::min(wait, deadline - now);
        polled.clear();
        for (int sk : pending) polled.push_back({sk, POLLOUT, 0});
        if (poll(polled.data(), polled.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
            ch->last_error = errno;
            break;
        }
        std::vector<int> still;
        for (size_t i = 0; i < polled.size(); ++i) {
            int sk = polled[i].fd;
            if (winner >= 0 || polled[i].revents == 0) {
                still.push_back(sk);
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(sk, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0) {
                winner = sk;
            } else {
                c.failed(sk, err);
                next_start = tcp_millis();  // a failure hands over to the next address at once
            }
        }
        pending.swap(still);
        if (winner >= 0) break;
    }

    // Attempts that lost the race or ran out of time.
    bool timed_out = winner < 0 && !pending.empty();
    for (int sk : pending) {
        if (winner >= 0)
            close(sk);
        else
            c.failed(sk, ETIMEDOUT);
    }
    if (timed_out) ch->last_error = ETIMEDOUT;
    if (winner < 0) return -1;
    ch->last_error = 0;
    return winner;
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
    char cut[201];
    size_t n = 0;
    for (; n < 200 && host[n]; ++n) {
        char c = host[n];
        cut[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    cut[n] = '\0';
    std::string name;
    int given = tcp_host_port(cut, &name);
    if (given >= 0) port = given;
    // Out of range is port 0, which never connects: cut to 16 bits, 65561
    // would be port 25 and could let another service pass the test.
    if (port < 0 || port > 65535) port = 0;
    if (name.empty()) {
        ch->last_error = EAI_NONAME;
        return false;
    }

    std::vector<tcp_address> addrs;
    if (!resolve(ch, name, port, &addrs)) return false;
    ch->sk = tcp_connect_addresses(ch, addrs, host, port, local_addr);
    // Every attempt is made non-blocking, and the socket stays so.
    ch->sk_blocking = ch->sk != -1 ? 0 : -1;
    return ch->sk != -1;
}
