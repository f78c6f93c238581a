/*
 * Compares the ids that tst_snapshot copies from a list of 10000 tests with those that should be
 * there. A hook, called between chunks, is given the id at which the copy will resume; two of the
 * cases delete that very test there, once or at every call. The copy must still succeed and hold
 * the tests that are left.
 */
#include "engine/snapshot.h"

#include <algorithm>
#include <vector>

#include "engine/engine_internal.h"
#include "results_fixture.h"

namespace {

class SnapshotTest : public ResultsTest {
protected:
    // count tests without rows; their ids in creation order.
    static std::vector<int> make_tests(int count) {
        std::vector<int> ids;
        for (int i = 0; i < count; ++i) {
            test_rec* t = tst_new(0);
            // Stops at the first failure, so callers check the size before they rely on the ids.
            if (!t) break;
            ids.push_back(t->id);
        }
        return ids;
    }
    static std::vector<int> ids_of(const engine_snapshot& snap) {
        std::vector<int> ids;
        for (const test_snapshot& s : snap.tests) ids.push_back(s.id);
        return ids;
    }
};

TEST_F(SnapshotTest, CopiesEveryTestInIdOrderAcrossChunks) {
    std::vector<int> ids = make_tests(10000);
    ASSERT_EQ(ids.size(), 10000u);
    engine_snapshot snap;
    ASSERT_TRUE(tst_snapshot(&snap, 1000));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids_of(snap), ids);
}

TEST_F(SnapshotTest, TestDeletedWhereACopyResumesCostsTheOthersNothing) {
    std::vector<int> ids = make_tests(10000);
    ASSERT_EQ(ids.size(), 10000u);
    // Between the first two chunks the test the copy resumes at goes, as a
    // cancelled new test does; later chunks meet no deletion.
    int deleted = 0;
    snapshot_set_between_chunks_hook([&deleted](int resume_id) {
        // deleted doubles as the marker that the one deletion was made; 0 means not yet.
        if (deleted) return;
        deleted = resume_id;
        if (test_rec* t = tst_find(resume_id)) tst_delete(t, false);
    });
    engine_snapshot snap;
    bool copied = tst_snapshot(&snap, 1000);
    // The hook refers to a local variable, so it is cleared before an assertion can leave the
    // function.
    snapshot_set_between_chunks_hook(nullptr);
    ASSERT_TRUE(copied);
    ASSERT_NE(deleted, 0);
    ids.erase(std::find(ids.begin(), ids.end(), deleted));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids_of(snap), ids);
}

TEST_F(SnapshotTest, CopyThatKeepsLosingItsPlaceTakesTheWholeListAtOnce) {
    std::vector<int> ids = make_tests(10000);
    int deletions = 0;
    snapshot_set_between_chunks_hook([&deletions](int resume_id) {
        if (test_rec* t = tst_find(resume_id)) tst_delete(t, false);
        ++deletions;
    });
    engine_snapshot snap;
    bool copied = tst_snapshot(&snap, 1000);
    snapshot_set_between_chunks_hook(nullptr);
    ASSERT_TRUE(copied);
    // Each deletion must cost the copy exactly one test, whichever chunk it fell after.
    EXPECT_EQ(snap.tests.size(), ids.size() - static_cast<size_t>(deletions));
    EXPECT_EQ(static_cast<int>(snap.tests.size()), tst_count());
}

}  // namespace
