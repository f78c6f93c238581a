// links: ping lib
// Pings of loopback targets only: 1,022 at once against Debian's fping over
// the same addresses (paced at -i 1), one burst to 10,000 targets against
// fping at its fastest (-c1 -i 0) from parked caller threads, and the
// round-trip time reported for 127.0.0.1.
#include "ping/ping.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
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

// Futex wait and wake on an atomic int: no spinning with 10,000 waiters.
void futex_wait(std::atomic<int>& word, int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<int>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// One caller thread per target, started and parked before the clock runs,
// as the engine's persistent worker threads are waiting when PING tests
// fall due. run() releases them all at once, each makes the same ping_host
// call a PING test's run makes, and run() returns once every call has
// returned: the time of the burst alone, not of making 10,000 threads.
class burst_callers {
public:
    explicit burst_callers(const std::vector<std::string>& hosts) : hosts_(hosts) {
        threads_.reserve(hosts.size());
        for (size_t i = 0; i < hosts.size(); ++i) {
            try {
                threads_.emplace_back([this, i] { serve(i); });
            } catch (const std::system_error&) {
                break;  // out of threads: the missing targets count as lost
            }
        }
    }
    ~burst_callers() {
        stop_.store(true);
        round_.fetch_add(1);
        futex_wake(round_, INT_MAX);
        for (auto& t : threads_) t.join();
    }
    // One burst; the targets answered. With ping false the callers are
    // released and return without pinging: the cost of the threads alone.
    int run(bool ping = true) {
        ping_.store(ping);
        replies_.store(0);
        left_.store(static_cast<int>(threads_.size()));
        round_.fetch_add(1);
        futex_wake(round_, INT_MAX);
        for (int left = left_.load(); left > 0; left = left_.load()) futex_wait(left_, left);
        return replies_.load();
    }

private:
    void serve(size_t i) {
        for (int seen = 0;;) {
            while (round_.load() == seen) futex_wait(round_, seen);
            seen = round_.load();
            if (stop_.load()) return;
            int ttl, rtt;
            if (ping_.load() && ping_host(hosts_[i].c_str(), 1, 5, &ttl, &rtt) > 0) ++replies_;
            if (left_.fetch_sub(1) == 1) futex_wake(left_, 1);
        }
    }

    const std::vector<std::string>& hosts_;
    std::vector<std::thread> threads_;
    std::atomic<int> round_{0};
    std::atomic<int> left_{0};
    std::atomic<int> replies_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ping_{true};
};

// One burst to 10,000 targets, each pinged once (time-out 5 s) by a caller
// thread of its own, beside fping at its fastest. Times from releasing the
// parked callers until the last ping_host call has returned. lost counts
// targets that did not answer (loopback always answers: any loss is ours).
// threads_only_s is the same release of the same callers without the ping:
// the part of ours_s that waking and parking 10,000 threads costs.
void BM_PingBurst10000Targets(benchmark::State& state) {
    if (!start_worker(state)) return;
    const std::vector<std::string> hosts = burst_targets();
    burst_callers callers(hosts);
    double ours = 0, theirs = 0, threads_only = 0;
    int lost = 0, rounds = 0, fping_all = 1;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        callers.run(false);
        threads_only += seconds_since(start);
        start = std::chrono::steady_clock::now();
        int replies = callers.run();
        double s = seconds_since(start);
        state.SetIterationTime(s);
        ours += s;
        lost += static_cast<int>(hosts.size()) - replies;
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
    state.counters["threads_only_s"] = threads_only / rounds;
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
