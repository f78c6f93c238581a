#include "lib/lib.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// ThreadSanitizer cannot follow a mutex whose owner died, and it reports an
// unlock by a thread that does not own the mutex even when that is the point.
#ifdef __SANITIZE_THREAD__
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "outside what ThreadSanitizer models"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

// True when another thread can take m at once (and it then lets go again).
bool free_for_others(lib_mutex* m) {
    bool got = false;
    std::thread([&] {
        got = MUTEX_LOCK(m, 0);
        if (got) mutex_unlock(m);
    }).join();
    return got;
}

TEST(Mutex, NullMutexIsNeverObtained) {
    // A long time-out: if the call waited, the test would hang.
    EXPECT_FALSE(MUTEX_LOCK(nullptr, 600000));
}

TEST(Mutex, OwnerRelocksAndOthersWaitUntilEveryUnlock) {
    lib_mutex* m = MUTEX_NEW("recursive");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(MUTEX_LOCK(m, 0));
    ASSERT_TRUE(MUTEX_LOCK(m, 0));
    EXPECT_FALSE(free_for_others(m));
    ASSERT_TRUE(mutex_unlock(m));
    EXPECT_FALSE(free_for_others(m));
    ASSERT_TRUE(mutex_unlock(m));
    EXPECT_TRUE(free_for_others(m));
    mutex_free(m);
}

TEST(Mutex, MutexAbandonedByEndedThreadCountsAsObtained) {
    SKIP_UNDER_TSAN();
    for (int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        lib_mutex* m = MUTEX_NEW("abandoned");
        std::thread([&] {
            for (int i = 0; i < depth; ++i) ASSERT_TRUE(MUTEX_LOCK(m, 0));
        }).join();
        ASSERT_TRUE(MUTEX_LOCK(m, 1000));
        // The new owner holds it once, whatever depth the old owner left.
        EXPECT_FALSE(free_for_others(m));
        ASSERT_TRUE(mutex_unlock(m));
        EXPECT_TRUE(free_for_others(m));
        mutex_free(m);
    }
}

TEST(Mutex, LockTimesOutWhileAnotherThreadHolds) {
    lib_mutex* m = MUTEX_NEW("held");
    ASSERT_TRUE(MUTEX_LOCK(m, 0));
    bool got = true;
    int64_t waited = 0;
    std::thread([&] {
        int64_t start = tick_ms();
        got = MUTEX_LOCK(m, 100);
        waited = tick_ms() - start;
    }).join();
    EXPECT_FALSE(got);
    EXPECT_GE(waited, 90);  // it did wait, not give up at once
    mutex_unlock(m);
    mutex_free(m);
}

TEST(Mutex, WaiterGetsMutexReleasedWithinItsTimeOut) {
    lib_mutex* m = MUTEX_NEW("handover");
    ASSERT_TRUE(MUTEX_LOCK(m, 0));
    bool got = false;
    std::thread waiter([&] {
        got = MUTEX_LOCK(m, 60000);
        if (got) mutex_unlock(m);
    });
    sleep_ms(20);
    mutex_unlock(m);
    waiter.join();
    EXPECT_TRUE(got);
    mutex_free(m);
}

std::vector<std::string> g_messages;
void record_message(int level, const char* text) {
    g_messages.push_back(std::string(lib_level_tag(level)) + ":" + text);
}

TEST(Mutex, UnlockWithoutOwningFailsAndReportsAnError) {
    SKIP_UNDER_TSAN();
    lib_mutex* m = MUTEX_NEW("unowned");
    g_messages.clear();
    lib_set_message_hook(record_message);
    EXPECT_FALSE(mutex_unlock(m));
    EXPECT_FALSE(mutex_unlock(nullptr));
    lib_set_message_hook(nullptr);
    EXPECT_EQ(g_messages, (std::vector<std::string>{"Err:Releaseing mutex failed\n",
                                                     "Err:Releaseing mutex failed\n"}));
    mutex_free(m);
}

TEST(Mutex, GuardReleasesOnlyWhatItObtained) {
    lib_mutex* m = MUTEX_NEW("guarded");
    {
        mutex_guard guard(m, 0, __FILE__, __LINE__);
        ASSERT_TRUE(guard);
        EXPECT_FALSE(free_for_others(m));
    }
    EXPECT_TRUE(free_for_others(m));
    mutex_guard none(nullptr, 0, __FILE__, __LINE__);
    EXPECT_FALSE(none);
    mutex_free(m);
}

}  // namespace
