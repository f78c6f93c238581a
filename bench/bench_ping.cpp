// links: ping lib
// Pings of loopback targets only: 1,022 at once against Debian's fping over
// the same addresses (paced at -i 1), one burst to 10,000 targets against
// fping at its fastest (-c1 -i 0), and the round-trip time reported for
// 127.0.0.1.
#include "ping/ping.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTargets = 1022;  // 127.1.0.0 to 127.1.3.253

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool start_worker(benchmark::State& state) {
    ping_start();
    if (ping_socket_kind() != PING_SOCKET_NONE) return true;
    state.SkipWithError("no ICMP socket (needs CAP_NET_RAW or net.ipv4.ping_group_range)");
    return false;
}

// Time of "fping -q -i 1 -g 127.1.0.0/22"; negative when fping is missing.
double fping_seconds() {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system("fping -q -i 1 -g 127.1.0.0/22 >/dev/null 2>&1");
    double s = seconds_since(start);
    return (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) ? -1 : s;
}

void BM_Ping1022LoopbackTargetsAtOnce(benchmark::State& state) {
    if (!start_worker(state)) return;
    double ours = 0, theirs = 0;
    int lost = 0, rounds = 0;
    for (auto _ : state) {
        std::atomic<int> replies{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        threads.reserve(kTargets);
        for (int i = 0; i < kTargets; ++i) {
            threads.emplace_back([i, &replies] {
                std::string host = "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
                int ttl, rtt;
                int got = ping_host(host.c_str(), 1, 1, &ttl, &rtt);
                if (got > 0) replies += got;
            });
        }
        for (auto& t : threads) t.join();
        double s = seconds_since(start);
        state.SetIterationTime(s);
        ours += s;
        lost += kTargets - replies.load();
        theirs += fping_seconds();
        ++rounds;
    }
    state.counters["ours_s"] = ours / rounds;
    state.counters["fping_s"] = theirs / rounds;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["lost"] = lost;
}
BENCHMARK(BM_Ping1022LoopbackTargetsAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The 10,000 targets of the burst: 127.2.0.1 onwards, skipping .0 and .255.
std::vector<std::string> burst_targets() {
    std::vector<std::string> hosts;
    for (int i = 0; hosts.size() < 10000; ++i)
        if (i % 256 != 0 && i % 256 != 255) hosts.push_back("127.2." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    return hosts;
}

// Time of "fping -q -c1 -i 0" over the hosts; *all_answered from its exit
// status (0: every target answered). Negative when fping is missing.
double fping_burst_seconds(const std::vector<std::string>& hosts, bool* all_answered) {
    const std::string list = "/tmp/trevalo_bench_ping_targets.txt";
    {
        std::ofstream f(list);
        for (const std::string& h : hosts) f << h << "\n";
    }
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(("fping -q -c1 -i 0 -f " + list + " >/dev/null 2>&1").c_str());
    double s = seconds_since(start);
    std::remove(list.c_str());
    *all_answered = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    return (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) ? -1 : s;
}

// One burst to 10,000 targets, each pinged once by a thread of its own as a
// PING test's run does, beside fping at its fastest. lost counts targets that
// did not answer (loopback always answers: any loss is ours).
void BM_PingBurst10000Targets(benchmark::State& state) {
    if (!start_worker(state)) return;
    const std::vector<std::string> hosts = burst_targets();
    double ours = 0, theirs = 0;
    int lost = 0, rounds = 0, fping_all = 1;
    for (auto _ : state) {
        std::atomic<int> replies{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        threads.reserve(hosts.size());
        for (const std::string& host : hosts) {
            try {
                threads.emplace_back([&host, &replies] {
                    int ttl, rtt;
                    if (ping_host(host.c_str(), 1, 5, &ttl, &rtt) > 0) ++replies;
                });
            } catch (const std::system_error&) {
                break;  // out of threads: the missing targets count as lost
            }
        }
        for (auto& t : threads) t.join();
        double s = seconds_since(start);
        state.SetIterationTime(s);
        ours += s;
        lost += static_cast<int>(hosts.size()) - replies.load();
        bool all_answered = false;
        theirs += fping_burst_seconds(hosts, &all_answered);
        if (!all_answered) fping_all = 0;
        ++rounds;
    }
    state.counters["ours_s"] = ours / rounds;
    state.counters["fping_s"] = theirs / rounds;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["lost"] = lost;
    state.counters["fping_all_answered"] = fping_all;
}
BENCHMARK(BM_PingBurst10000Targets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PingLoopbackRoundTrip(benchmark::State& state) {
    if (!start_worker(state)) return;
    int64_t sum_us = 0, pings = 0, lost = 0;
    for (auto _ : state) {
        int ttl = 0, rtt_ms = 0, rtt_us = 0;
        int got = ping_host("127.0.0.1", 4, 1, &ttl, &rtt_ms, &rtt_us);
        if (got != 4) lost += 4 - (got < 0 ? 0 : got);
        sum_us += rtt_us;
        ++pings;
    }
    state.counters["avg_rtt_us"] = pings ? static_cast<double>(sum_us) / static_cast<double>(pings) : 0;
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_PingLoopbackRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
