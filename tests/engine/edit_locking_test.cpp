// OK of the test dialog against the engine's locks: the dependency list that
// the engine walks under the list lock is replaced only under that lock.
#include "engine_fixture.h"

namespace {

class EditLockingTest : public EngineTest {};

}  // namespace

TEST_F(EditLockingTest, OkReplacesDependenciesOnlyUnderTheListLock) {
    test_rec* base = add_test("base", "SUCCESS()");
    test_rec* t = add_test("t", "SUCCESS()");
    {
        mutex_guard list(mutex_tvtests, 1000, __FILE__, __LINE__);
        ASSERT_TRUE(list);
        t->depends = {base->id};
    }
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(t, &edit));
    edit.pending_depends.clear();
    edit.pending_valid = true;

    // While this thread holds the list lock, OK may take the test's lock and
    // the result lock but must not touch the list. A change would show
    // within milliseconds; half a second of nothing is the passing case.
    ASSERT_TRUE(MUTEX_LOCK(mutex_tvtests, 1000));
    std::atomic<int> result{-1};
    std::thread ok([&] { result = tst_edit_apply(t, edit, nullptr); });
    bool changed = false;
    for (int i = 0; i < 50 && !changed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        changed = t->depends.empty();
    }
    EXPECT_FALSE(changed) << "OK replaced the dependencies while another thread held the list lock";
    mutex_unlock(mutex_tvtests);
    ok.join();
    tst_edit_close(t, edit, true);
    EXPECT_EQ(result.load(), EDIT_APPLIED);
    mutex_guard list(mutex_tvtests, 1000, __FILE__, __LINE__);
    ASSERT_TRUE(list);
    EXPECT_TRUE(t->depends.empty());
}
