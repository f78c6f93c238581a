// REGEXP's matcher: compiled patterns cached per pattern text, and a JIT
// stack on the heap for each thread that matches.
//
// Workers run with a 64,000-byte stack. Without a stack of its own, PCRE2's
// JIT takes 32 KB of the machine stack for every match, which a run that is
// already deep does not have; the heap stack also lets a pattern backtrack
// further than 32 KB would allow.
#define PCRE2_CODE_UNIT_WIDTH 8

#include "script/internal.h"

#include <pcre2.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

constexpr size_t kCacheLimit = 256;            // distinct patterns kept
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;   // reserved, used as needed

// A compiled pattern; null code for a pattern that does not compile, so that
// it is not compiled again either. Shared by every thread: PCRE2's compiled
// code, JIT code included, is read-only while matching.
struct compiled_pattern {
    pcre2_code* code = nullptr;
    compiled_pattern() = default;
    compiled_pattern(const compiled_pattern&) = delete;
    compiled_pattern& operator=(const compiled_pattern&) = delete;
    ~compiled_pattern() { pcre2_code_free(code); }
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, std::shared_ptr<const compiled_pattern>> g_cache;  // under g_cache_mutex

void compile_into(compiled_pattern* made, const std::string* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    made->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(),
                               PCRE2_CASELESS | PCRE2_EXTENDED, &error, &offset, nullptr);
    // JIT where the platform has it; the interpreter matches otherwise.
    if (made->code) pcre2_jit_compile(made->code, PCRE2_JIT_COMPLETE);
}

// Compiling and JIT-compiling take some 20 KB of stack, a third of a
// worker's; it happens once per pattern, on a short-lived thread with a
// normal stack (here, in the caller, only when no thread can be started).
std::shared_ptr<const compiled_pattern> compile(const std::string& pattern) {
    auto made = std::make_shared<compiled_pattern>();
    try {
        std::thread(compile_into, made.get(), &pattern).join();
    } catch (const std::system_error&) {
        compile_into(made.get(), &pattern);
    }
    return made;
}

// The compiled form of pattern, compiled on first use. Compiling happens
// outside the lock; two threads meeting a new pattern at once may both
// compile it, and the first to store it wins.
std::shared_ptr<const compiled_pattern> cached(const std::string& pattern) {
    {
        std::lock_guard<std::mutex> lock(g_cache_mutex);
        auto it = g_cache.find(pattern);
        if (it != g_cache.end()) return it->second;
    }
    std::shared_ptr<const compiled_pattern> made = compile(pattern);
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    // Scripts use a handful of patterns; a script that builds patterns from
    // what it reads must not grow the cache without end. Entries in use
    // elsewhere live on through their shared owners.
    if (g_cache.size() >= kCacheLimit) g_cache.clear();
    return g_cache.emplace(pattern, made).first->second;
}

// One thread's matching state: the match data and the match context that
// carries the thread's JIT stack. Only pointers live in thread-local storage,
// which glibc carves out of each thread's own (small) stack.
struct thread_matcher {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    bool ready = false;

    thread_matcher() = default;
    thread_matcher(const thread_matcher&) = delete;
    thread_matcher& operator=(const thread_matcher&) = delete;
    ~thread_matcher() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jit_stack);
    }
    bool prepare() {
        if (ready) return true;
        if (!data) data = pcre2_match_data_create(1, nullptr);
        if (!context) context = pcre2_match_context_create(nullptr);
        if (!jit_stack) jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (!data || !context || !jit_stack) return false;
        pcre2_jit_stack_assign(context, nullptr, jit_stack);
        ready = true;
        return true;
    }
};

thread_local thread_matcher t_matcher;

}  // namespace

int scr_regexp(const std::string& subject, const std::string& pattern) {
    std::shared_ptr<const compiled_pattern> p;
    try {
        p = cached(pattern);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!p->code || !t_matcher.prepare()) return 0;
    int rc = pcre2_match(p->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, t_matcher.data,
                         t_matcher.context);
    return rc >= 0 ? 1 : 0;
}

size_t scr_regexp_cache_size() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    return g_cache.size();
}
