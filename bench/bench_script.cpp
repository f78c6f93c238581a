// links: script lib
// Script lines per second of the executor on a counting loop.
#include "script/script.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Six lines per pass: WHILE, INC, IF, SET, ENDIF, WEND.
const char* const loop_script =
    "# counting loop\n"
    "SET(I,0)\n"
    "WHILE LSS(%I%,%PASSES%)\n"
    "  INC(I)\n"
    "  IF EQU(%I%,%MARK%) THEN\n"
    "    SET(HIT,%I%)\n"
    "  ENDIF\n"
    "WEND\n";

constexpr long passes = 100000;
constexpr long lines_per_pass = 6;

void BM_ScriptLoop(benchmark::State& state) {
    var_list vars;
    var_set(vars, "PASSES", std::to_string(passes));
    var_set(vars, "MARK", "500");
    for (auto _ : state) {
        script_run run;
        run.test_vars = &vars;
        run.text = loop_script;
        scr_run(run);
        benchmark::DoNotOptimize(run.running);
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(passes * lines_per_pass) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond);

int bench_command(script_run&, const scr_args&) { return 1; }

// The same loop with 40 commands in the registry, about as many as the
// program registers, which every line's look-up meets before the built-ins.
void BM_ScriptLoopWithRegistry(benchmark::State& state) {
    static const bool registered = [] {
        for (int i = 0; i < 40; ++i) scr_register("BENCHCOMMAND" + std::to_string(i), 1, bench_command);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    BM_ScriptLoop(state);
}
BENCHMARK(BM_ScriptLoopWithRegistry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
