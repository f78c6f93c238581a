// What front ends ask by id while another thread holds the tests lock or a
// run holds a test: every call answers busy or hands its work to the
// engine's next pass, and nothing is lost or done twice.
#include <future>

#include "engine/results_internal.h"
#include "engine_fixture.h"

namespace {

const char kHold[] = "GATE()\nSUCCESS()";

// Holds the tests lock on a thread of its own until release() or the end
// of its scope, as a long walk of the engine would.
class list_holder {
public:
    list_holder() {
        std::promise<void> held;
        std::future<void> ready = held.get_future();
        thread_ = std::thread([this, &held] {
            mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
            EXPECT_TRUE(guard);
            held.set_value();
            release_.get_future().wait();
        });
        ready.wait();
    }
    ~list_holder() { release(); }
    void release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

class FrontRequestsTest : public EngineTest {
protected:
    std::string store_file() { return read_text(home_ + "/trevalo.dat"); }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string description(test_rec* t) {
        lib_plain_guard results(result_text_mutex());
        return var_get(t->vars, "DESCRIPTION");
    }
};

}  // namespace

TEST_F(FrontRequestsTest, EditingByIdWaitsForNoLockAndLosesNothing) {
    test_rec* t = add_test("before", "SUCCESS()");
    const int id = t->id;
    test_edit edit;
    {
        list_holder held;
        EXPECT_EQ(tst_edit_begin(id, false, &edit, TST_FRONT_WAIT_MS), OPEN_BUSY);
        test_edit fresh;
        EXPECT_EQ(tst_edit_begin_new(0, &fresh, TST_FRONT_WAIT_MS), OPEN_BUSY);
        EXPECT_EQ(tst_count(), 1) << "a busy New created a test";
    }
    ASSERT_EQ(tst_edit_begin(id, false, &edit, TST_FRONT_WAIT_MS), OPEN_PINNED);
    EXPECT_EQ(tst_edit_begin(id + 100, false, &edit, TST_FRONT_WAIT_MS), OPEN_NONE);
    var_set(edit.vars, "DESCRIPTION", "after");

    {
        list_holder held;
        EXPECT_EQ(tst_edit_commit(edit, TST_FRONT_WAIT_MS), EDIT_BUSY);
    }
    EXPECT_EQ(description(t), "before") << "a busy OK changed the test";
    ASSERT_EQ(tst_edit_commit(edit, TST_FRONT_WAIT_MS), EDIT_APPLIED);
    EXPECT_EQ(description(t), "after");
    // The save is the engine's, at its next pass.
    pass();
    EXPECT_NE(store_file().find("DESCRIPTION=after\n"), std::string::npos);

    // Letting go while the list is held is done by the engine, once.
    {
        list_holder held;
        tst_edit_end(edit, true);
    }
    EXPECT_TRUE(tst_edit_pinned(t));
    pass();
    EXPECT_FALSE(tst_edit_pinned(t));
    pass();
    EXPECT_EQ(tst_find(id), t);
}

TEST_F(FrontRequestsTest, ACancelledNewTestHandedToTheEngineIsDeleted) {
    test_edit edit;
    ASSERT_EQ(tst_edit_begin_new(0, &edit, TST_FRONT_WAIT_MS), OPEN_PINNED);
    ASSERT_NE(tst_find(edit.id), nullptr);
    EXPECT_EQ(screen_.rows().size(), 1u);
    {
        list_holder held;
        tst_edit_end(edit, false);
    }
    pass();  // lets go and marks it
    pass();  // deletes it
    EXPECT_EQ(tst_find(edit.id), nullptr);
    EXPECT_EQ(screen_.rows().size(), 0u);
}

TEST_F(FrontRequestsTest, OkDuringARunIsBusyAtOnceAndAppliesAfterIt) {
    test_rec* t = add_test("busy", kHold, 3600);
    test_edit edit;
    ASSERT_EQ(tst_edit_begin(t->id, false, &edit, TST_FRONT_WAIT_MS), OPEN_PINNED);
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    // Its worker holds the test's lock for the whole run.
    ASSERT_TRUE(wait_for([t] {
        if (!MUTEX_LOCK(t->lock, 0)) return true;
        mutex_unlock(t->lock);
        return false;
    }));
    var_set(edit.vars, "DESCRIPTION", "edited");
    EXPECT_EQ(tst_edit_commit(edit, TST_FRONT_WAIT_MS), EDIT_BUSY);
    ASSERT_TRUE(finish(t));
    EXPECT_EQ(tst_edit_commit(edit, TST_FRONT_WAIT_MS), EDIT_APPLIED);
    EXPECT_EQ(description(t), "edited");
    tst_edit_end(edit, true);
}

TEST_F(FrontRequestsTest, RequestsMadeWhileTheListIsHeldTakeEffectAtThePass) {
    test_rec* a = add_test("a", "SUCCESS()", 3600);
    test_rec* b = add_test("b", "SUCCESS()", 3600);
    a->last_run = b->last_run = kStart;
    a->good_recent = 3;
    const int b_id = b->id;  // b is freed below
    pass();
    {
        list_holder held;
        tst_set_gateway_id(a->id, true);
        tst_set_live_log(a->id, true);
        tst_request_clone(a->id);
        tst_set_orders({{a->row, 7}});
        tst_request_delete(std::vector<int>{b_id});
        tst_request_clear_counters(std::vector<int>{a->id});
        EXPECT_TRUE(tst_posted_pending());
    }
    pass();
    EXPECT_FALSE(tst_posted_pending());
    pass();
    EXPECT_EQ(tst_find(b_id), nullptr) << "Delete did not reach the listed test";
    EXPECT_EQ(tst_count(), 2);  // a and its copy
    mutex_guard list(mutex_tvtests, 1000, __FILE__, __LINE__);
    ASSERT_TRUE(list);
    EXPECT_EQ(a->gateway, 1);
    EXPECT_EQ(a->live_log.load(), 1);
    EXPECT_EQ(a->order, 7);
    EXPECT_EQ(a->good_recent, 0);
}
