// links: engine script channel ping lib
// Publishing statistics at the size of a large installation: a summary file
// of 10 million records over 1,000 tests. Start-up publishes every test's
// statistics variables (index build included); one result is what a test's
// worker pays in tst_doactions (append, republish, set the result variables).
#include "engine/engine_core.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kTests = 1000;
constexpr int kRecords = 10'000'000;
constexpr time32 kStart = 1'700'000'000;

std::atomic<time32> bench_now{0};
time32 bench_clock() { return bench_now.load(); }

// A home folder with the generated file and 1,000 tests, removed at exit.
struct bench_home {
    std::string path;
    std::vector<test_rec*> tests;
    time32 last = 0;
    bench_home() {
        char tmpl[] = "/tmp/trevalo_results_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
        // One pass of the outer loop is one minute in which every test
        // reports once; every 20th result of a test is a failure.
        int fd = open((path + "/tvtsum.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        std::vector<unsigned char> buf(static_cast<size_t>(kTests) * SUMMARY_RECORD_SIZE);
        for (int minute = 0; minute < kRecords / kTests; ++minute) {
            for (int id = 1; id <= kTests; ++id) {
                last = kStart + minute * 60;
                int32_t run_time = (minute + id) % 20 == 0 ? -1 : (minute * 7 + id) % 9;
                summary_encode(summary_record{id, last, run_time}, &buf[(id - 1) * SUMMARY_RECORD_SIZE]);
            }
            if (write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) std::abort();
        }
        close(fd);

        bench_now = last;
        tst_set_clock(bench_clock);
        tst_store_init();
        cfg_set("HOMEDIR", path.c_str());
        for (int i = 0; i < kTests; ++i) {
            test_rec* t = tst_new(0);
            if (!t) std::abort();
            var_set(t->vars, "DESCRIPTION", "test " + std::to_string(t->id));
            tests.push_back(t);
        }
    }
    ~bench_home() {
        tst_free_all();
        std::filesystem::remove_all(path);
    }
};

bench_home& home() {
    static bench_home h;
    return h;
}

// Start-up: the program's summary layer meets the file for the first time
// (a new folder name makes it drop its index) and every test publishes.
void BM_StartupPublishAllTests(benchmark::State& state) {
    bench_home& h = home();
    bool alias = false;
    for (auto _ : state) {
        state.PauseTiming();
        alias = !alias;
        cfg_set("HOMEDIR", (alias ? h.path + "/." : h.path).c_str());
        state.ResumeTiming();
        for (test_rec* t : h.tests) tst_publish_stats(t);
    }
    benchmark::DoNotOptimize(var_get(h.tests.back()->vars, "UPTIME"));
}
BENCHMARK(BM_StartupPublishAllTests)->Unit(benchmark::kMillisecond)->Iterations(3);

// One result of one test, as its worker records it.
void BM_OneDoactions(benchmark::State& state) {
    bench_home& h = home();
    tst_publish_stats(h.tests.front());  // the index is built outside the timing
    size_t next = 0;
    time32 t = h.last;
    for (auto _ : state) {
        test_rec* test = h.tests[next];
        next = (next + 1) % h.tests.size();
        bench_now = ++t;
        test->run_started = t - 2;
        test->last_run = t;
        script_run run;
        run.test = test;
        run.test_vars = &test->vars;
        tst_doactions(run, t % 20 != 0, "no answer");
    }
    // Drop the appended records so that other runs see the generated file.
    if (truncate((h.path + "/tvtsum.dat").c_str(), static_cast<off_t>(kRecords) * SUMMARY_RECORD_SIZE) != 0)
        std::abort();
}
BENCHMARK(BM_OneDoactions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
