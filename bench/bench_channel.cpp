// links: channel lib
// 100,000 short lines read through tcp_readline from a peer on 127.0.0.1.
#include "channel/channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

// Times a client reading a fixed burst of lines over loopback TCP. Each iteration builds a server
// whose thread sends the burst, connects a channel to it and counts the lines read; setup and
// teardown stay outside the timer.
constexpr int kLines = 100000;

// Sends kLines lines to the first client, then waits for it to close.
struct line_server {
    int lsk = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    std::thread thread;
    line_server() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the zeroed address lets the kernel pick a free one, which getsockname then
        // reads back.
        bind(lsk, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(lsk, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        // Listening starts before the thread does, so a client can connect before accept runs.
        listen(lsk, 1);
        thread = std::thread([this] {
            int fd = accept(lsk, nullptr, nullptr);
            if (fd < 0) return;
            std::string data;
            for (int i = 0; i < kLines; ++i) data += "250-line " + std::to_string(i) + "\r\n";
            size_t off = 0;
            while (off < data.size()) {
                ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                // send may take only part of the data, so the next call resumes at off.
                off += static_cast<size_t>(n);
            }
            char c;
            (void)!recv(fd, &c, 1, 0);
            close(fd);
        });
    }
    ~line_server() {
        thread.join();
        close(lsk);
    }
};

void BM_ReadlineShortLines(benchmark::State& state) {
    int64_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        line_server server;
        tcp_channel* ch = nullptr;
        tcp_new(&ch);
        ch->read_timeout = 1000;
        if (!tcp_open(ch, "127.0.0.1", server.port, nullptr)) {
            state.SkipWithError("cannot connect to the loopback server");
            tcp_free(&ch);
            break;
        }
        state.ResumeTiming();
        char buf[1024];
        // Counting to kLines ends the loop without another read, which would find no data: the
        // server holds the connection open.
        int got = 0;
        while (got < kLines && tcp_readline(ch, buf, sizeof buf)) ++got;
        state.PauseTiming();
        if (got != kLines) state.SkipWithError("lines lost");
        lines += got;
        // Must precede the end of the scope, where ~line_server joins a thread still waiting for
        // this side to close.
        tcp_free(&ch);
        state.ResumeTiming();
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadlineShortLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
