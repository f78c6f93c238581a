// links: engine script channel ping lib
// Loads that once grew with the square of their size: a store of 1,000,000
// header-only tests (each row was looked up by a walk over all rows, and
// each removed by one), and one test with 1,000,000 parameter lines (each
// name was looked up by a walk over the test's parameters: 40,000 took 2.4 s). The test command runs this program with a time
// limit far above a linear load's, so a load that turns quadratic again fails
// there.
#include "engine/engine_core.h"
#include "engine/store_internal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::string folder() {
    static std::string root = [] {
        char tmpl[] = "/tmp/trevalo_bench_scale_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        std::string r = tmpl;
        cfg_set_conf_path(r + "/trevalo.ini");
        cfg_set("HOMEDIR", r.c_str());
        return r;
    }();
    return root;
}

void write_store(const std::string& text) {
    FILE* f = std::fopen((folder() + "/trevalo.dat").c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM), or -1.
long long status_bytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') kb = std::atoll(line + len + 1);
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// Starts a new peak: the kernel's high-water mark drops to the present
// resident size. Returns that size (the resident size when the mark cannot
// be reset).
long long reset_peak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return status_bytes("VmRSS");
}

// Loads the store into an empty list with a fresh memory screen. With
// per_test, the bytes_per_test counter is how far the resident peak rose
// during the load, divided by the tests: what a test costs in memory, list
// and rows included. (Only for the first load of the program: memory freed
// by an earlier one stays resident and would be reused unseen.)
void load(benchmark::State& state, int expected_tests, bool per_test) {
    for (auto _ : state) {
        state.PauseTiming();
        store_reset_for_tests();
        auto screen = std::make_unique<memory_screen>();
        tst_set_screen(screen.get());
        const long long before = reset_peak();
        state.ResumeTiming();
        if (!tst_load() || tst_count() != expected_tests) state.SkipWithError("load failed");
        state.PauseTiming();
        const long long peak = status_bytes("VmHWM");
        if (per_test && before >= 0 && peak >= before)
            state.counters["bytes_per_test"] = static_cast<double>(peak - before) / expected_tests;
        store_reset_for_tests();
        tst_set_screen(nullptr);
        screen.reset();
        state.ResumeTiming();
    }
}

void BM_LoadHeaderOnlyTests(benchmark::State& state) {
    const int tests = static_cast<int>(state.range(0));
    std::string text;
    for (int id = 1; id <= tests; ++id) text += "%" + std::to_string(id) + "\tFTP\t1\t300\tNone\t0\n";
    write_store(text);
    load(state, tests, true);
    state.SetItemsProcessed(state.iterations() * tests);
}
BENCHMARK(BM_LoadHeaderOnlyTests)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadOneTestWithManyParameters(benchmark::State& state) {
    const int params = static_cast<int>(state.range(0));
    std::string text = "%1\tFTP\t1\t300\tNone\t0\n";
    for (int i = 0; i < params; ++i) text += "NAME" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    write_store(text);
    load(state, 1, false);
    state.SetItemsProcessed(state.iterations() * params);
}
BENCHMARK(BM_LoadOneTestWithManyParameters)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder());
    return 0;
}
