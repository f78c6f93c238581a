// TCP servers on 127.0.0.1 (or another loopback address, "::1" for IPv6) for
// the tests of the channel and the engine: each accepted connection is
// served by fn(fd) on the server's own thread, then closed. With
// connections < 0 the server keeps accepting until it is destroyed.
//
// Also: a port on which nothing listens, line helpers, and an SMTP responder
// that answers a mail dialogue and records what the client sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class loopback_server {
public:
    // address: a numeric loopback address; port: 0 for any free one.
    explicit loopback_server(std::function<void(int fd)> fn, int connections = 1, const char* address = "127.0.0.1",
                             int port = 0, int backlog = 16) {
        sockaddr_storage sa{};
        socklen_t len = make_address(address, port, &sa);
        lsk_ = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lsk_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(lsk_, reinterpret_cast<sockaddr*>(&sa), len);
        getsockname(lsk_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
        listen(lsk_, backlog);
        thread_ = std::thread([this, fn, connections] {
            for (int i = 0; connections < 0 || i < connections; ++i) {
                // Close-on-exec: a child the test spawns later must not keep the
                // connection open, or closing it here would send nothing.
                int fd = accept4(lsk_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                accepted_.fetch_add(1);
                conn_ = fd;
                fn(fd);
                conn_ = -1;
                close(fd);
            }
        });
    }
    ~loopback_server() { wait(true); }
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    int port() const { return port_; }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

    // Joins the server thread: after all connections were served, or at once
    // (waking a pending accept, and a handler waiting on a client that is
    // still connected) when stop is set.
    void wait(bool stop = false) {
        if (stop && lsk_ >= 0) shutdown(lsk_, SHUT_RDWR);
        if (stop) {
            int fd = conn_.load();
            if (fd >= 0) shutdown(fd, SHUT_RD);
        }
        if (thread_.joinable()) thread_.join();
        if (lsk_ >= 0) close(lsk_);
        lsk_ = -1;
    }

    // The socket address of a numeric address and a port.
    static socklen_t make_address(const char* address, int port, sockaddr_storage* out) {
        *out = sockaddr_storage{};
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
        if (inet_pton(AF_INET6, address, &sin6->sin6_addr) == 1) {
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(static_cast<uint16_t>(port));
            return sizeof *sin6;
        }
        auto* sin = reinterpret_cast<sockaddr_in*>(out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &sin->sin_addr);
        return sizeof *sin;
    }

    // A loopback port that refuses connections (bound, never listening).
    // The returned socket keeps the port reserved; close it when done.
    static int refused_port(int* keep_fd) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        *keep_fd = fd;
        return ntohs(sa.sin_port);
    }

    static void send_all(int fd, const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    // One line without its LF (a CR before it kept); false when the client
    // closed before a full line or nothing came within timeout_ms.
    static bool read_line(int fd, std::string* line, int timeout_ms = 10000) {
        line->clear();
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return false;
            char c;
            if (recv(fd, &c, 1, 0) != 1) return false;
            if (c == '\n') return true;
            line->push_back(c);
        }
    }
    // Everything the client sends until it closes (or timeout_ms of silence).
    static std::string read_all(int fd, int timeout_ms = 10000) {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Blocks until the client closes or sends something (or timeout_ms).
    static void wait_for_client(int fd, int timeout_ms = 30000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) > 0) {
            char c;
            (void)!recv(fd, &c, 1, 0);
        }
    }

private:
    int lsk_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> conn_{-1};
    std::thread thread_;
};

// What an SMTP client sent: every command line and the message text between
// DATA and the lone ".". Filled by the server thread; read it after the
// server's wait() (or under mu).
struct smtp_transcript {
    std::mutex mu;
    std::string commands;  // each command line followed by LF, CR removed
    std::string data;      // message lines as received, each followed by LF
    int messages = 0;      // messages ended by "."
};

// Serves one SMTP session: greets with 220, answers HELO/EHLO, MAIL, RCPT,
// RSET and NOOP with 250, DATA with 354 and the end of the message with 250,
// QUIT with 221 (then closes). Unknown commands get 500.
inline std::function<void(int)> smtp_responder(std::shared_ptr<smtp_transcript> t) {
    return [t](int fd) {
        loopback_server::send_all(fd, "220 loopback ESMTP ready\r\n");
        std::string line;
        bool in_data = false;
        while (loopback_server::read_line(fd, &line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> g(t->mu);
            if (in_data) {
                if (line == ".") {
                    in_data = false;
                    ++t->messages;
                    loopback_server::send_all(fd, "250 queued\r\n");
                } else {
                    t->data += line + "\n";
                }
                continue;
            }
            t->commands += line + "\n";
            std::string verb = line.substr(0, 4);
            for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            if (verb == "HELO" || verb == "EHLO" || verb == "MAIL" || verb == "RCPT" || verb == "RSET" ||
                verb == "NOOP") {
                loopback_server::send_all(fd, "250 ok\r\n");
            } else if (verb == "DATA") {
                in_data = true;
                loopback_server::send_all(fd, "354 go ahead\r\n");
            } else if (verb == "QUIT") {
                loopback_server::send_all(fd, "221 bye\r\n");
                return;
            } else {
                loopback_server::send_all(fd, "500 what\r\n");
            }
        }
    };
}
