#include "lib/lib.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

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

// A worker that only marks its state finished.
void finish(void* arg) { set_flag(*static_cast<worker_state*>(arg), &worker_state::finished); }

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

TEST(Thread, FunctionStartedWhileEveryThreadIsBusyGetsAThreadOfItsOwn) {
    // The first waits for the second: handing the second to a thread that is
    // still busy would never let either finish.
    worker_state first, second;
    struct pair {
        worker_state* first;
        worker_state* second;
    } p{&first, &second};
    thread_holder* a = thread_start(
        [](void* arg) {
            auto& p = *static_cast<pair*>(arg);
            wait_for(*p.second, &worker_state::finished);
            set_flag(*p.first, &worker_state::finished);
        },
        &p);
    thread_holder* b = thread_start(finish, &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    wait_for(first, &worker_state::finished);
    thread_forget(&a);
    thread_forget(&b);
}

TEST(Thread, FinishedThreadsTakeTheNextFunctions) {
    // Functions run on one thread count up its own counter; a thread made
    // for each function would leave every count at 1.
    static thread_local int runs_here = 0;
    int most = 0;
    for (int i = 0; i < 20; ++i) {
        worker_state s;
        thread_holder* h = thread_start(
            [](void* arg) {
                auto& s = *static_cast<worker_state*>(arg);
                s.value = ++runs_here;
                set_flag(s, &worker_state::finished);
            },
            &s);
        ASSERT_NE(h, nullptr);
        wait_for(s, &worker_state::finished);
        thread_forget(&h);
        most = std::max(most, s.value);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the thread goes back to waiting
    }
    EXPECT_GT(most, 5);
}

TEST(Thread, EveryFunctionHandedOverUnderConcurrentStartsRunsExactlyOnce) {
    // Two starters hand short functions to whichever threads wait, so most
    // go to a thread that has just finished one; the second wakes them a
    // batch at a time, as the engine does under its lock. A hand-over whose
    // wake-up was lost would leave its function unrun and the count short;
    // one handed out twice would push it past the total.
    constexpr int kPerStarter = 3000;
    // Never freed, not even at exit: a function run late, after a failed
    // wait, or one still leaving its notify when the test has seen the
    // count, must still find it.
    struct tally {
        std::atomic<int> runs{0};
        std::mutex m;
        std::condition_variable cv;
    };
    static tally& t = *new tally;
    t.runs = 0;
    auto count = [](void* arg) {
        auto& t = *static_cast<tally*>(arg);
        if (t.runs.fetch_add(1) + 1 == 2 * kPerStarter) {
            std::lock_guard<std::mutex> lock(t.m);
            t.cv.notify_all();
        }
    };
    auto starter = [&](bool batched) {
        for (int i = 0; i < kPerStarter; i += 32) {
            std::optional<thread_wake_batch> batch;
            if (batched) batch.emplace();
            for (int n = i; n < i + 32 && n < kPerStarter; ++n) {
                thread_holder* h = thread_start(count, &t);
                ASSERT_NE(h, nullptr);
                thread_forget(&h);
            }
            batch.reset();
            if (i % 64 == 32) std::this_thread::yield();
        }
    };
    std::thread a(starter, false), b(starter, true);
    a.join();
    b.join();
    {
        // Shorter than the 30 s a waiting thread waits for its next function,
        // after which it would find a call given without a wake-up anyway.
        std::unique_lock<std::mutex> lock(t.m);
        t.cv.wait_for(lock, std::chrono::seconds(20), [&] { return t.runs.load() >= 2 * kPerStarter; });
    }
    // Any second run of a function would show up by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.runs.load(), 2 * kPerStarter);
}

TEST(Thread, ChildOfForkStartsThreadsOfItsOwn) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a fork with threads";
#endif
    // A waiting thread of the parent, which the child does not have.
    worker_state s;
    thread_holder* h = thread_start(finish, &s);
    ASSERT_NE(h, nullptr);
    wait_for(s, &worker_state::finished);
    thread_forget(&h);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);  // a function handed to a thread that is not there never runs
        worker_state c;
        thread_holder* ch = thread_start(finish, &c);
        if (!ch) _exit(2);
        wait_for(c, &worker_state::finished);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Thread, NoFunctionStartsNoThread) {
    EXPECT_EQ(thread_start(nullptr, nullptr), nullptr);
    thread_holder* none = nullptr;
    EXPECT_EQ(thread_forget(&none), 1);
}

}  // namespace
