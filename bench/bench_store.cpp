// links: engine script channel ping lib
// The test store at 10,000 tests: each with a description, a host, a few
// changed parameters and one e-mail action; every tenth is an E-mail loop
// test whose POP password is stored protected. Save includes the flush to
// disk and the rename; load includes adding every row to a memory screen.
#include "engine/engine_core.h"
#include "engine/store_internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int TESTS = 10000;

struct store_setup {
    std::string root;
    memory_screen screen;

    store_setup() {
        char tmpl[] = "/tmp/trevalo_bench_store_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        std::filesystem::create_directories(root + "/home");
        cfg_set_conf_path(root + "/trevalo.ini");
        cfg_set("HOMEDIR", (root + "/home").c_str());
        tst_set_screen(&screen);
        store_reset_for_tests();
        for (int i = 0; i < TESTS; ++i) {
            test_rec* t = tst_new(i % 10 == 0 ? 2 : 5);
            var_set(t->vars, "DESCRIPTION", "Web server number " + std::to_string(i));
            var_set(t->vars, "HOST", "host" + std::to_string(i) + ".example");
            var_set(t->vars, "QUERY", "/status/page\\r\\n");
            if (i % 10 == 0) var_set(t->vars, "POPPASS", "password" + std::to_string(i));
            t->depends = {i, i + 1};
            auto* a = new action_rec;
            a->action = 2;
            a->after = 3;
            a->repeat_every = 3;
            var_set(a->vars, "TO", "ops@example");
            var_set(a->vars, "PRIORITY", "2");
            t->actions = a;
        }
        if (!tst_save()) std::abort();
    }
    ~store_setup() {
        store_reset_for_tests();
        tst_set_screen(nullptr);
        std::filesystem::remove_all(root);
    }
};

store_setup& setup() {
    static store_setup s;
    return s;
}

void BM_StoreSave(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        if (!tst_save()) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * TESTS);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(setup().root + "/home/trevalo.dat"));
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);

void BM_StoreLoad(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        state.PauseTiming();
        store_reset_for_tests();
        auto fresh = std::make_unique<memory_screen>();
        tst_set_screen(fresh.get());
        state.ResumeTiming();
        if (!tst_load() || tst_count() != TESTS) state.SkipWithError("load failed");
        state.PauseTiming();
        tst_set_screen(&setup().screen);
        fresh.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * TESTS);
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
