// Worker threads: detached POSIX threads with a small fixed stack, no join.
//
// A thread whose function has returned waits a while for the next function
// before it ends. Thousands of short test runs a minute would otherwise each
// pay for a new thread (its stack mapped, its kernel task made and torn
// down), which costs more than the probe itself.
#include "lib/lib.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

struct thread_holder {
    int unused = 0;
};

namespace {

constexpr size_t kStackBytes = 64000;
// How long a thread without work waits for more before it ends, and how
// many may wait at once; the rest end at once.
constexpr auto kIdleWait = std::chrono::seconds(30);
constexpr int kMaxIdle = 512;

struct thread_call {
    void (*fn)(void*);
    void* arg;
};

// A thread waiting for its next function, one per thread (thread-local).
// Whoever takes it from the pool's list writes the call, marks it given and
// wakes that thread alone through its own futex word, so a woken thread
// never meets the giver or the other threads on a lock. (A mutex and
// condition variable here cost a third system call per hand-over: the
// woken thread's lock comes back marked contended, so its unlock always
// enters the kernel.)
//
// The giver's wake may reach the word after the thread has seen the call
// and moved on, even after it has begun to wait for its next one. The word
// belongs to that thread for its whole life, so such a wake is at worst a
// spurious one, and the wait looks at the word again.
struct waiting_thread {
    std::atomic<int> given{0};
    thread_call call{};
};

// The threads waiting for a function, the latest first: its stack and cache
// are the warmest, and the ones at the bottom are those left to time out.
// Never destroyed: threads may still wait in it while the program exits.
struct thread_pool {
    std::mutex m;
    std::vector<waiting_thread*> waiting;
};

thread_pool* g_pool = nullptr;

// Sleeps while word still holds value, for at most wait (none: no limit).
// Returns on a wake, a time-out, a signal or a changed word alike; the
// caller looks at the word again.
void futex_wait(std::atomic<int>& word, int value, const timespec* wait) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, wait, nullptr, 0);
}

void futex_wake_one(std::atomic<int>& word) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Waits until self is given a call or, with a limit, until it passes.
bool wait_given(waiting_thread& self, const std::chrono::steady_clock::time_point* limit = nullptr) {
    for (;;) {
        if (self.given.load(std::memory_order_acquire)) return true;
        if (!limit) {
            futex_wait(self.given, 0, nullptr);
            continue;
        }
        auto left = *limit - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        futex_wait(self.given, 0, &wait);
    }
}

// A child of fork has none of the parent's waiting threads: it starts with
// a pool of its own (the old one, whose lock the fork held, is left alone).
void before_fork() { g_pool->m.lock(); }
void after_fork_parent() { g_pool->m.unlock(); }
void after_fork_child() { g_pool = new thread_pool; }

thread_pool& pool() {
    static bool made = [] {
        g_pool = new thread_pool;
        g_pool->waiting.reserve(kMaxIdle);
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        return true;
    }();
    (void)made;
    return *g_pool;
}

// The next call for a thread that has finished one; false when none came
// within the wait or enough threads already wait.
bool next_call(thread_call* call) {
    thread_pool& p = pool();
    thread_local waiting_thread self;
    self.given.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(p.m);
        if (static_cast<int>(p.waiting.size()) >= kMaxIdle) return false;
        p.waiting.push_back(&self);
    }
    const auto limit = std::chrono::steady_clock::now() + kIdleWait;
    if (!wait_given(self, &limit)) {
        std::lock_guard<std::mutex> lock(p.m);
        auto it = std::find(p.waiting.begin(), p.waiting.end(), &self);
        if (it != p.waiting.end()) {
            p.waiting.erase(it);
            return false;
        }
        // Taken just as the wait ended: the call is on its way.
    }
    wait_given(self);
    *call = self.call;
    return true;
}

void* thread_entry(void* p) {
    thread_call call = *static_cast<thread_call*>(p);
    delete static_cast<thread_call*>(p);
    do {
        call.fn(call.arg);
    } while (next_call(&call));
    return nullptr;
}

// Inside a thread_wake_batch on this thread: the words of the threads given
// a call, to wake when it ends.
thread_local bool t_batching = false;
thread_local std::vector<std::atomic<int>*> t_deferred_wakes;

// Hands call to a waiting thread; false when no thread waits.
bool give_to_waiting(const thread_call& call) {
    thread_pool& p = pool();
    waiting_thread* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.m);
        if (p.waiting.empty()) return false;
        t = p.waiting.back();
        p.waiting.pop_back();
    }
    t->call = call;
    t->given.store(1, std::memory_order_release);
    if (t_batching) {
        try {
            t_deferred_wakes.push_back(&t->given);
            return true;
        } catch (const std::bad_alloc&) {
            // Woken now instead.
        }
    }
    futex_wake_one(t->given);
    return true;
}

size_t stack_size() {
    size_t size = kStackBytes;
#ifdef TREVALO_SANITIZED
    // The sanitizers multiply stack use; the workers would overflow 64 KB.
    size *= 16;
#endif
    long min = sysconf(_SC_THREAD_STACK_MIN);
    if (min > 0 && size < static_cast<size_t>(min)) size = static_cast<size_t>(min);
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) size = (size + page - 1) / page * page;
    return size;
}

bool start_new(const thread_call& first) {
    auto* call = new (std::nothrow) thread_call(first);
    if (!call) return false;
    pthread_attr_t attr;
    pthread_t handle;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, stack_size()) == 0 &&
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
            started = pthread_create(&handle, &attr, thread_entry, call) == 0;
        }
        pthread_attr_destroy(&attr);
    }
    if (!started) delete call;
    return started;
}

}  // namespace

thread_holder* thread_start(void (*fn)(void*), void* arg) {
    if (!fn) return nullptr;
    auto* holder = new (std::nothrow) thread_holder{};
    if (!holder) return nullptr;
    const thread_call call{fn, arg};
    if (!give_to_waiting(call) && !start_new(call)) {
        delete holder;
        return nullptr;
    }
    return holder;
}

thread_wake_batch::thread_wake_batch() {
    if (!t_batching) t_batching = owner_ = true;
}

thread_wake_batch::~thread_wake_batch() {
    if (!owner_) return;
    t_batching = false;
    for (std::atomic<int>* word : t_deferred_wakes) futex_wake_one(*word);
    t_deferred_wakes.clear();
}

int thread_forget(thread_holder** holder) {
    if (holder) {
        delete *holder;
        *holder = nullptr;
    }
    return 1;
}
