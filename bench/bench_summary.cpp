// links: summary lib
// The summary file at the size of a large installation: 10,000 test ids with
// 1,000 results each (10 million records, one result a minute per test), and
// a statistics period covering the newest 500 minutes. Start-up publishes
// every test's statistics; one result costs an append and a scan of its test
// with a period start that moves with the clock. The memory figures are the
// bytes the layer holds from the heap once every test has been published.
#include "summary/summary.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kIds = 10'000;
constexpr int kPerId = 1'000;
constexpr int64_t kRecords = static_cast<int64_t>(kIds) * kPerId;
constexpr time32 kStart = 1'700'000'000;
constexpr int kFailTimes = 5;        // FAILRECORDCNT's default
constexpr time32 kPeriod = 500 * 60;  // the newest half of the file

// A temporary folder holding the generated file, removed at exit.
struct bench_folder {
    std::string path;
    time32 now = 0;
    bench_folder() {
        char tmpl[] = "/tmp/tvtsum_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
        // Each pass of the outer loop is one minute in which every test
        // reports once; every 20th result of a test is a failure, and a few
        // tests fail for an hour now and then.
        int fd = open((path + "/tvtsum.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        std::vector<unsigned char> buf(static_cast<size_t>(kIds) * SUMMARY_RECORD_SIZE);
        for (int minute = 0; minute < kPerId; ++minute) {
            time32 t = kStart + minute * 60;
            for (int id = 1; id <= kIds; ++id) {
                bool outage = id % 50 == 0 && (minute / 60) % 5 == id % 5;
                int32_t run_time = outage || (minute + id) % 20 == 0 ? -1 : (minute * 7 + id) % 9;
                summary_encode(summary_record{id, t, run_time}, &buf[(id - 1) * SUMMARY_RECORD_SIZE]);
            }
            now = t;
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

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void publish_one(summary_file* file, int32_t id, time32 now) {
    summary_stats stats;
    time32 times[kFailTimes];
    int result = summary_scan(file, id, now - kPeriod, &stats, kFailTimes, times, nullptr);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(stats);
}

// What start-up pays: a fresh layer reads the file, then every test
// publishes. bytes_held is what the layer keeps afterwards.
void BM_StartupPublishAllTests(benchmark::State& state) {
    bench_folder& f = folder();
    size_t held = 0;
    for (auto _ : state) {
        size_t before = heap_in_use();
        summary_file* file = summary_new(f.path, nullptr);
        for (int id = 1; id <= kIds; ++id) publish_one(file, id, f.now);
        state.PauseTiming();
        held = heap_in_use() - before;
        summary_free(file);
        state.ResumeTiming();
    }
    state.counters["bytes_held"] = static_cast<double>(held);
    state.counters["bytes_per_test"] = static_cast<double>(held) / kIds;
}
BENCHMARK(BM_StartupPublishAllTests)->Unit(benchmark::kMillisecond)->Iterations(3);

// What one result pays in tst_doactions: append its record, republish its
// test. The clock moves as 10,000 tests reporting once a minute move it, and
// the period start with it.
void BM_OneResultAppendAndPublish(benchmark::State& state) {
    bench_folder& f = folder();
    summary_file* file = summary_new(f.path, nullptr);
    publish_one(file, 1, f.now);  // the file read outside the timing
    int32_t id = 1;
    int64_t results = 0;
    for (auto _ : state) {
        time32 t = f.now + 60 + static_cast<time32>(results * 60 / kIds);
        ++results;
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

// A user's Statistics request: one test's figures and every record of it.
void BM_StatisticsListOfOneTest(benchmark::State& state) {
    bench_folder& f = folder();
    summary_file* file = summary_new(f.path, nullptr);
    publish_one(file, 1, f.now);
    for (auto _ : state) {
        summary_stats stats;
        std::vector<summary_node> list;
        summary_scan(file, 500, f.now - kPeriod, &stats, 0, nullptr, &list);
        benchmark::DoNotOptimize(list.data());
    }
    summary_free(file);
}
BENCHMARK(BM_StatisticsListOfOneTest)->Unit(benchmark::kMillisecond)->Iterations(5);

// For comparison: one test's figures by reading the whole file, as a scan
// without the layer's memory would.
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
