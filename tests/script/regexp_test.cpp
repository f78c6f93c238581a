// REGEXP inside a worker thread's 64,000-byte stack, and its pattern cache.
#include "lib/lib.h"
#include "script/internal.h"
#include "script/script.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Uses up about kb kilobytes of the stack, then calls fn(arg) at that depth.
__attribute__((noinline)) void at_depth(int kb, void (*fn)(void*), void* arg) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(kb);
    if (kb > 1)
        at_depth(kb - 1, fn, arg);
    else
        fn(arg);
    frame[1023] = frame[0];
}

struct deep_run {
    int depth_kb;
    std::string script;
    std::string subject;
    std::string result;  // the variable R after the run
    std::atomic<bool> done{false};
};

__attribute__((noinline)) void run_script(void* p) {
    auto* job = static_cast<deep_run*>(p);
    script_run run;
    var_list vars;
    var_set(vars, "SUBJECT", job->subject, 1);
    var_set(vars, "PATTERN", "^(?:(a|b)(?:c|d)*)+x", 1);
    run.test_vars = &vars;
    run.text = job->script;
    scr_run(run, nullptr);
    job->result = var_get(vars, "R");
}

void run_deep(void* p) {
    auto* job = static_cast<deep_run*>(p);
    at_depth(job->depth_kb, run_script, job);
    job->done.store(true);
}

// Runs script in a thread of the project's worker kind (64,000-byte stack)
// after using depth_kb of its stack; the script's variable R afterwards.
std::string run_in_worker(const std::string& script, const std::string& subject, int depth_kb) {
    deep_run job{depth_kb, script, subject, {}, {}};
    thread_holder* h = thread_start(run_deep, &job);
    if (!h) return "<no thread>";
    thread_forget(&h);
    while (!job.done.load()) sleep_ms(5);
    return job.result;
}

// A pattern whose JIT match backtracks through many nested groups.
const char* const kNested =
    "IF REGEXP(%SUBJECT%,%PATTERN%) THEN\n"
    "  TSETR(matched)\n"
    "ELSE\n"
    "  TSETR(no match)\n"
    "ENDIF\n";

int t_setr(script_run& run, const scr_args& a) { return var_set(*run.test_vars, "R", a[0], 0) ? 1 : 0; }

class Regexp : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = scr_register("TSETR", 1, t_setr);
        (void)registered;
    }
};

TEST_F(Regexp, NestedRegexpRunsDeepInAWorkersStack) {
    std::string subject;
    for (int i = 0; i < 150; ++i) subject += "acdbdc";
    // In a child process: a stack overflow must fail this test, not end the test program.
    EXPECT_EXIT(
        {
            bool ok = run_in_worker(kNested, subject, 40) == "no match" &&
                      run_in_worker(kNested, subject + "x", 40) == "matched";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RegexpCache, EachPatternIsCompiledOnceAndSharedByConcurrentRuns) {
    const std::string patterns[] = {"^220\\s+mail", "HTTP/\\d+\\.\\d+ \\s 200 \\s OK", "(unclosed", "ok!$"};
    size_t before = scr_regexp_cache_size();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (scr_regexp("220 mail ready", patterns[0]) != 1) ++wrong;
                if (scr_regexp("HTTP/1.1 200 OK", patterns[1]) != 1) ++wrong;
                if (scr_regexp("anything", patterns[2]) != 0) ++wrong;  // does not compile: no match
                if (scr_regexp("not OK", patterns[3]) != 0) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(scr_regexp_cache_size(), before + 4) << "one entry per distinct pattern, a failed one included";
}

TEST(RegexpCache, ManyDistinctPatternsKeepTheCacheBounded) {
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(scr_regexp("x" + std::to_string(i), "^x" + std::to_string(i) + "$"), 1);
    EXPECT_LE(scr_regexp_cache_size(), 256u);
    EXPECT_EQ(scr_regexp("x5", "^x5$"), 1);
}

}  // namespace
