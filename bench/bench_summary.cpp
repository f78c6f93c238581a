// links: engine script channel ping lib
// The summary file at the size of a large installation: 10 million records
// over 1,000 test ids (about ten days of one result a minute per test).
// Start-up publishes every test's statistics (index build plus 1,000 scans);
// one result costs an append and a scan of that test's records.
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kIds = 1000;
constexpr int kRecords = 10'000'000;
constexpr time32 kStart = 1'700'000'000;
constexpr int kFailTimes = 5;                  // FAILRECORDCNT's default
constexpr time32 kPeriod = 7 * 86400;          // REPORTPERIOD's default

// A temporary folder holding the generated file, removed at exit.
struct bench_folder {
    std::string path;
    time32 now = 0;
    bench_folder() {
        char tmpl[] = "/tmp/tvtsum_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
        // Each pass of the outer loop is one minute in which every test
        // reports once; every 20th result of a test is a failure.
        int fd = open((path + "/tvtsum.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        std::vector<unsigned char> buf(static_cast<size_t>(kIds) * SUMMARY_RECORD_SIZE);
        for (int minute = 0; minute < kRecords / kIds; ++minute) {
            for (int id = 1; id <= kIds; ++id) {
                time32 t = kStart + minute * 60;
                int32_t run_time = (minute + id) % 20 == 0 ? -1 : (minute * 7 + id) % 9;
                summary_encode(summary_record{id, t, run_time}, &buf[(id - 1) * SUMMARY_RECORD_SIZE]);
                now = t;
            }
            if (write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) std::abort();
        }
        close(fd);
    }
    ~bench_folder() { std::filesystem::remove_all(path); }
};

bench_folder& folder() {
    static bench_folder f;
    return f;
}

void publish_one(summary_file* file, int32_t id, time32 now) {
    summary_stats stats;
    time32 times[kFailTimes];
    int result = summary_scan(file, id, now - kPeriod, &stats, kFailTimes, times, nullptr);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(stats);
}

// What start-up pays: a fresh layer builds its index, then every test publishes.
void BM_StartupPublishAllTests(benchmark::State& state) {
    bench_folder& f = folder();
    for (auto _ : state) {
        summary_file* file = summary_new(f.path, nullptr);
        for (int id = 1; id <= kIds; ++id) publish_one(file, id, f.now);
        state.PauseTiming();
        summary_free(file);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupPublishAllTests)->Unit(benchmark::kMillisecond)->Iterations(3);

// What one result pays in tst_doactions: append its record, republish its test.
void BM_OneResultAppendAndPublish(benchmark::State& state) {
    bench_folder& f = folder();
    summary_file* file = summary_new(f.path, nullptr);
    publish_one(file, 1, f.now);  // index built outside the timing
    int32_t id = 1;
    time32 t = f.now;
    for (auto _ : state) {
        ++t;
        summary_add(file, id, t, 2);
        publish_one(file, id, t);
        id = id % kIds + 1;
    }
    summary_free(file);
    // Drop the appended records so that other runs see the generated file.
    if (truncate((f.path + "/tvtsum.dat").c_str(), static_cast<off_t>(kRecords) * SUMMARY_RECORD_SIZE) != 0)
        std::abort();
}
BENCHMARK(BM_OneResultAppendAndPublish)->Unit(benchmark::kMicrosecond);

// For comparison: one test's figures by reading the whole file, as a scan
// without the index would.
void BM_OneTestByReadingTheWholeFile(benchmark::State& state) {
    bench_folder& f = folder();
    std::unique_ptr<unsigned char[]> buf(new unsigned char[1 << 20]);
    for (auto _ : state) {
        int fd = open((f.path + "/tvtsum.dat").c_str(), O_RDONLY);
        int64_t found = 0;
        ssize_t got;
        size_t pending = 0;
        while ((got = read(fd, buf.get() + pending, (1 << 20) - (1 << 20) % 12 - pending)) > 0) {
            size_t have = pending + got, whole = have - have % 12;
            for (size_t at = 0; at < whole; at += 12) {
                summary_record r = summary_decode(&buf[at]);
                if (r.id == 500 && r.time >= f.now - kPeriod) found += r.run_time;
            }
            pending = have - whole;
            std::copy(buf.get() + whole, buf.get() + have, buf.get());
        }
        close(fd);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_OneTestByReadingTheWholeFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
