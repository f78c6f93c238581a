#include "lib/lib.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// A worker's own end state, as the engine's tests keep it.
struct worker_state {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    bool may_exit = false;
    bool exited = false;
    int value = 0;
};

void wait_for(worker_state& s, bool worker_state::*flag) {
    std::unique_lock<std::mutex> lock(s.m);
    s.cv.wait(lock, [&] { return s.*flag; });
}

void set_flag(worker_state& s, bool worker_state::*flag) {
    std::lock_guard<std::mutex> lock(s.m);
    s.*flag = true;
    s.cv.notify_all();
}

TEST(Thread, WorkerRunsFunctionWithArgumentOnItsSmallStack) {
    worker_state s;
    thread_holder* holder = thread_start(
        [](void* arg) {
            auto& s = *static_cast<worker_state*>(arg);
            // Scripts and channels keep a few kilobytes of buffers on the stack.
            volatile char buffers[40000];
            memset(const_cast<char*>(buffers), 7, sizeof buffers);
            s.value = buffers[39999] + 35;
            set_flag(s, &worker_state::finished);
        },
        &s);
    ASSERT_NE(holder, nullptr);
    wait_for(s, &worker_state::finished);
    EXPECT_EQ(s.value, 42);
    EXPECT_EQ(thread_forget(&holder), 1);
}

TEST(Thread, ForgetAfterFinishedStateDoesNotWaitForTheThread) {
    worker_state s;
    thread_holder* holder = thread_start(
        [](void* arg) {
            auto& s = *static_cast<worker_state*>(arg);
            set_flag(s, &worker_state::finished);
            wait_for(s, &worker_state::may_exit);
            set_flag(s, &worker_state::exited);
        },
        &s);
    ASSERT_NE(holder, nullptr);
    wait_for(s, &worker_state::finished);
    // The worker is still running; a waiting forget would hang here.
    EXPECT_EQ(thread_forget(&holder), 1);
    EXPECT_EQ(holder, nullptr);
    set_flag(s, &worker_state::may_exit);
    wait_for(s, &worker_state::exited);
}

TEST(Thread, NoFunctionStartsNoThread) {
    EXPECT_EQ(thread_start(nullptr, nullptr), nullptr);
    thread_holder* none = nullptr;
    EXPECT_EQ(thread_forget(&none), 1);
}

}  // namespace
