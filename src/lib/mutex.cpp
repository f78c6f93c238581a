// Mutexes with a time-out on every lock. A robust recursive POSIX mutex gives
// the semantics the callers rely on: the owner may lock again, and a mutex
// left locked by a thread that ended is handed to the next locker.
#include "lib/lib.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

struct lib_mutex {
    const char* name;
    // Written by every locker, whether or not it gets the mutex; never read
    // by the program, kept for a debugger.
    std::atomic<const char*> file;
    std::atomic<int> line;
    pthread_mutex_t mutex;
};

lib_mutex* mutex_new(const char* name, const char* file, int line) {
    auto* m = new (std::nothrow) lib_mutex;
    if (!m) return nullptr;
    m->name = name;
    m->file.store(file);
    m->line.store(line);
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
             pthread_mutex_init(&m->mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        delete m;
        return nullptr;
    }
    return m;
}

namespace {
// A lock that waits up to timeout_ms; the pthread result.
int timed_lock(lib_mutex* mutex, int timeout_ms) NO_THREAD_SAFETY_ANALYSIS {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer does not see pthread_mutex_clocklock and would then
    // report every unlock; it does see timedlock, whose clock is the wall clock.
    constexpr clockid_t kClock = CLOCK_REALTIME;
#else
    // The monotonic clock keeps time-outs right when the wall clock is set.
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec deadline;
    clock_gettime(kClock, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
#ifdef __SANITIZE_THREAD__
    return pthread_mutex_timedlock(&mutex->mutex, &deadline);
#else
    return pthread_mutex_clocklock(&mutex->mutex, kClock, &deadline);
#endif
}
}  // namespace

// The lock and unlock below are what the capability attributes of lib.h
// describe; the analysis cannot see a pthread mutex, so it does not check
// their bodies.
bool mutex_lock(lib_mutex* mutex, int timeout_ms, const char* file, int line) NO_THREAD_SAFETY_ANALYSIS {
    if (!mutex) return false;
    // No wait is only a try: a timed lock whose deadline has passed may
    // still sleep in the kernel before it gives up.
    int rc = timeout_ms <= 0 ? pthread_mutex_trylock(&mutex->mutex) : timed_lock(mutex, timeout_ms);
    if (rc == EOWNERDEAD) {
        // The previous owner ended while holding it: we own it now.
        pthread_mutex_consistent(&mutex->mutex);
        rc = 0;
    }
    mutex->file.store(file);
    mutex->line.store(line);
    return rc == 0;
}

bool mutex_unlock(lib_mutex* mutex) NO_THREAD_SAFETY_ANALYSIS {
    if (mutex && pthread_mutex_unlock(&mutex->mutex) == 0) return true;
    lib_message(LIB_ERR, "Releaseing mutex failed\n");
    return false;
}

mutex_guard::~mutex_guard() NO_THREAD_SAFETY_ANALYSIS {
#ifdef TREVALO_SANITIZED
    // A guard whose outcome nobody read may have been followed by work on
    // the state it guards, with or without the mutex: a fault of the caller
    // that the analysis cannot see where the state carries no attribute.
    if (!checked_) {
        std::fprintf(stderr, "mutex_guard at %s:%d ended without a test of whether it holds the mutex\n", file_, line_);
        std::abort();
    }
#endif
    if (mutex_) mutex_unlock(mutex_);
}

void mutex_guard::release() NO_THREAD_SAFETY_ANALYSIS {
    if (mutex_) mutex_unlock(mutex_);
    mutex_ = nullptr;
}

void mutex_free(lib_mutex* mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
}
