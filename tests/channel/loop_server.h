// A TCP server on 127.0.0.1 for channel tests: each accepted connection is
// served by fn(fd) on the server's thread, then closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class loop_server {
public:
    loop_server(std::function<void(int fd)> fn, int connections = 1) {
        lsk_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lsk_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(lsk_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        listen(lsk_, 16);
        thread_ = std::thread([this, fn, connections] {
            for (int i = 0; i < connections; ++i) {
                int fd = accept(lsk_, nullptr, nullptr);
                if (fd < 0) return;
                conn_ = fd;
                fn(fd);
                conn_ = -1;
                close(fd);
            }
        });
    }
    ~loop_server() {
        shutdown(lsk_, SHUT_RDWR);  // wakes an accept that never got its client
        int fd = conn_.load();
        if (fd >= 0) shutdown(fd, SHUT_RD);  // wakes a wait for a client still connected
        thread_.join();
        close(lsk_);
    }
    int port() const { return port_; }

    static void send_all(int fd, const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    // Everything the client sends until it closes.
    static std::string read_all(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Blocks until the client closes (or sends something).
    static void wait_for_client(int fd) {
        char c;
        (void)!recv(fd, &c, 1, 0);
    }

private:
    int lsk_ = -1;
    int port_ = 0;
    std::atomic<int> conn_{-1};
    std::thread thread_;
};
