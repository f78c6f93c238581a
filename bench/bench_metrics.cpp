// links: metrics engine script channel ping lib
// A scrape of the metrics endpoint at 10,000 tests: the snapshot under the
// tests lock plus the formatting (what each scrape costs the program), and a
// whole scrape through a loopback socket as Prometheus makes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/engine_core.h"
#include "metrics/metrics.h"

namespace {

constexpr int kTests = 10'000;

// 10,000 tests with descriptions of a usual length and some results.
struct bench_tests {
    bench_tests() {
        tst_store_init();
        for (int i = 0; i < kTests; ++i) {
            test_rec* t = tst_new(i % 2 ? 9 : 5);  // SMTP and HTTP
            if (!t) std::abort();
            var_set(t->vars, "DESCRIPTION", "Mail server \"mx" + std::to_string(i) + "\" of the branch office");
            t->run_count = 1 + i % 7;
            t->good_recent = i % 50;
            t->bad_recent = i % 3;
            t->seq_fail_recent = i % 3;
            if (i % 3) t->last_error = "connection refused";
            t->last_run = 1'700'000'000 + i;
            t->last_duration_ms = 30 + i % 400;
        }
    }
    ~bench_tests() { tst_free_all(); }
};

void setup() { static bench_tests tests; }

// The part of a scrape that holds the tests lock, and so can hold up the engine.
void BM_Snapshot10000Tests(benchmark::State& state) {
    setup();
    engine_snapshot snap;
    for (auto _ : state) {
        if (!tst_snapshot(&snap, 100)) std::abort();
        benchmark::DoNotOptimize(snap.tests.data());
    }
}
BENCHMARK(BM_Snapshot10000Tests)->Unit(benchmark::kMillisecond);

void BM_SnapshotAndFormat10000Tests(benchmark::State& state) {
    setup();
    std::string body;
    for (auto _ : state) {
        if (!metrics_render(&body, 100)) std::abort();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_SnapshotAndFormat10000Tests)->Unit(benchmark::kMillisecond);

// Connect, send the request, read the whole answer until the server closes.
size_t scrape(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    static char buf[1 << 16];
    size_t total = 0;
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) total += static_cast<size_t>(n);
    close(fd);
    return total;
}

void BM_ScrapeThroughLoopback10000Tests(benchmark::State& state) {
    setup();
    std::string err;
    if (!metrics_start_at("127.0.0.1", 0, &err)) std::abort();
    size_t bytes = 0;
    for (auto _ : state) bytes = scrape(metrics_port());
    metrics_stop();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeThroughLoopback10000Tests)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
