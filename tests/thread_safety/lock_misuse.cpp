// Compiled, never run, by scripts/check_thread_safety.sh with clang's
// thread-safety analysis as errors. MISUSE=0 is correct locking and must
// compile; each other MISUSE value forgets or misuses a lock in one way and
// must fail to compile. Without this, attributes that quietly expanded to
// nothing would leave the analysis build passing and checking nothing.
#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

#ifndef MISUSE
#define MISUSE 0
#endif

int list_lock_held(test_rec* t) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    if (!guard) return 0;
    t->delete_mark = 1;
    return static_cast<int>(t->depends.size()) + (store_find_locked(t->id) != nullptr);
}

int timed_lock_taken(test_rec* t) {
    if (!mutex_lock(mutex_tvtests, 10, __FILE__, __LINE__)) return 0;
    int mark = t->delete_mark;
    mutex_unlock(mutex_tvtests);
    return mark;
}

bool result_lock_held(test_rec* t) {
    lib_plain_guard guard(result_text_mutex());
    return t->last_error.has_value();
}

// A bounded wait tried again until it succeeds, and a guard tested the
// other way round.
int timed_guard_retried(test_rec* t) {
    for (;;) {
        mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
        if (!guard) continue;
        return t->queue_pos;
    }
}

int timed_guard_branch(test_rec* t) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    if (guard) return t->queue_pos;
    return -1;
}

void always_lock_held(test_rec* t) {
    tests_lock_always guard(__FILE__, __LINE__);
    t->queue_pos = 0;
}

#if MISUSE == 1
// A guarded field without its lock.
int misuse(test_rec* t) { return t->delete_mark; }
#elif MISUSE == 2
// A function that needs the list lock, called without it.
test_rec* misuse(int id) { return store_find_locked(id); }
#elif MISUSE == 3
// The timed lock's result read the wrong way round: the field is used when
// the lock was not obtained.
int misuse(test_rec* t) {
    if (mutex_lock(mutex_tvtests, 10, __FILE__, __LINE__)) {
        mutex_unlock(mutex_tvtests);
        return 0;
    }
    return t->delete_mark;
}
#elif MISUSE == 4
// A field used after the guard let go early.
int misuse(test_rec* t) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    if (!guard) return 0;
    guard.release();
    return t->queue_pos;
}
#elif MISUSE == 5
// A field of the result lock under the list lock only.
bool misuse(test_rec* t) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    if (!guard) return false;
    return t->last_error.has_value();
}
#elif MISUSE == 6
// The result lock is not recursive: a function that takes it, called with
// it held, would deadlock.
test_row_state misuse(test_rec* t) {
    lib_plain_guard guard(result_text_mutex());
    return tst_row_state(t);
}
#elif MISUSE == 7
// A lock taken and never released.
bool misuse() {
    if (!mutex_lock(mutex_tvtests, 10, __FILE__, __LINE__)) return false;
    return true;
}
#elif MISUSE == 8
// A field touched after a timed guard whose wait may have run out, without
// a test of the guard.
int misuse(test_rec* t) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    return t->queue_pos;
}
#elif MISUSE == 9
// A field touched on the branch where the timed guard's wait ran out.
int misuse(test_rec* t) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    if (!guard) return t->queue_pos;
    return 0;
}
#elif MISUSE == 10
// A function that needs the list lock, called after an unchecked timed
// guard.
test_rec* misuse(int id) {
    mutex_guard guard(mutex_tvtests, 10, __FILE__, __LINE__);
    return store_find_locked(id);
}
#endif
