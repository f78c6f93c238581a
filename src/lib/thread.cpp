// Worker threads: detached POSIX threads with a small fixed stack, no pool
// and no join.
#include "lib/lib.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <new>

struct thread_holder {
    pthread_t handle;
};

namespace {

constexpr size_t kStackBytes = 64000;

struct thread_call {
    void (*fn)(void*);
    void* arg;
};

void* thread_entry(void* p) {
    thread_call call = *static_cast<thread_call*>(p);
    delete static_cast<thread_call*>(p);
    call.fn(call.arg);
    return nullptr;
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

}  // namespace

thread_holder* thread_start(void (*fn)(void*), void* arg) {
    if (!fn) return nullptr;
    auto* holder = new (std::nothrow) thread_holder{};
    auto* call = new (std::nothrow) thread_call{fn, arg};
    if (!holder || !call) {
        delete holder;
        delete call;
        return nullptr;
    }
    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, stack_size()) == 0 &&
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
            started = pthread_create(&holder->handle, &attr, thread_entry, call) == 0;
        }
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        delete call;
        delete holder;
        return nullptr;
    }
    return holder;
}

int thread_forget(thread_holder** holder) {
    if (holder) {
        delete *holder;
        *holder = nullptr;
    }
    return 1;
}
