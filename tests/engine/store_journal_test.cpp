// Changes reported as done survive a crash: the journal beside the store,
// what a load makes of it whole, cut short, damaged or older than the store,
// and the tests a save must leave out. A crash is the list forgotten without
// a save (store_reset_for_tests) followed by a load.
#include "store_fixture.h"

#include <unistd.h>

#include <functional>

namespace {

class JournalTest : public StoreTest {
protected:
    std::string jnl() const { return home_ + "/trevalo.jnl"; }

    // The command line's add: built whole, then added and committed.
    int add(int type, std::vector<std::pair<std::string, std::string>> params) {
        test_edit edit;
        EXPECT_TRUE(tst_edit_prepare_new(type, &edit));
        for (const auto& [name, value] : params) EXPECT_EQ(tst_edit_set(edit, name, value), "");
        EXPECT_EQ(tst_edit_check(edit), "");
        EXPECT_EQ(tst_edit_add(edit, 1000), EDIT_APPLIED);
        commit({edit.id});
        return edit.id;
    }
    // The command line's set.
    void set(int id, const std::string& name, const std::string& value) {
        test_edit edit;
        ASSERT_EQ(tst_edit_begin(id, true, &edit, 1000), OPEN_PINNED);
        ASSERT_EQ(tst_edit_set(edit, name, value), "");
        ASSERT_EQ(tst_edit_check(edit), "");
        ASSERT_EQ(tst_edit_commit(edit, 1000), EDIT_APPLIED);
        tst_edit_end(edit, true);
        commit({id});
    }
    void apply(id_command command, int id) {
        ASSERT_EQ(tst_apply_ids(command, {id}, 1000), std::vector<id_outcome>{ID_DONE});
        commit({id});
    }
    void commit(const std::vector<int>& ids) {
        std::string err;
        EXPECT_TRUE(tst_commit_ids(ids, &err)) << err;
    }
    // A kill -9: whatever was not written is gone; then the next start.
    void crash_and_load() {
        store_reset_for_tests();
        ASSERT_TRUE(tst_load());
    }
    static std::string description(int id) {
        test_rec* t = tst_find(id);
        return t ? var_get(t->vars, "DESCRIPTION") : "(none)";
    }
};

constexpr const char* kThree =
    "%1\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=one\nHOST=127.0.0.1\n"
    "%2\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=two\nHOST=127.0.0.1\n"
    "%3\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=three\nHOST=127.0.0.1\n";

}  // namespace

TEST_F(JournalTest, EveryAcknowledgedChangeSurvivesACrashAndTheNextLoadWritesItIntoTheStore) {
    ASSERT_TRUE(load_text(kThree));
    const std::string store_before = read_file(dat());
    const int added = add(7, {{"HOST", "127.0.0.1"}, {"DESCRIPTION", "pinged"}});
    set(2, "DESCRIPTION", "renamed");
    apply(IDS_DISABLE, 1);
    apply(IDS_DELETE, 3);
    // The store itself was not rewritten for any of them.
    EXPECT_EQ(read_file(dat()), store_before);

    crash_and_load();
    EXPECT_EQ(ids(), (std::vector<int>{added, 2, 1}));
    EXPECT_EQ(description(added), "pinged");
    EXPECT_EQ(description(2), "renamed");
    EXPECT_FALSE(tst_find(1)->enabled());
    EXPECT_EQ(tst_find(3), nullptr);
    // The load wrote it all into the store and started the journal afresh:
    // a second crash finds the same, and an id once given is not given again.
    EXPECT_NE(read_file(dat()).find("DESCRIPTION=pinged"), std::string::npos);
    EXPECT_EQ(read_file(jnl()).find("\nC "), std::string::npos);
    crash_and_load();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, added}));  // a load reverses the list, as ever
    EXPECT_GT(add(7, {{"HOST", "127.0.0.1"}}), added);
}

// A deletion reported done stays done even when a save comes before the
// engine frees the test.
TEST_F(JournalTest, ASaveLeavesOutTestsReportedDeleted) {
    ASSERT_TRUE(load_text(kThree));
    apply(IDS_DELETE, 2);
    ASSERT_TRUE(tst_save());
    const std::string text = read_file(dat());
    EXPECT_EQ(text.find("%2\t"), std::string::npos) << text;
    crash_and_load();
    EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
}

// Only whole records that match their hash are replayed; a crash in the
// middle of an append leaves the records before it, which is all that was
// acknowledged. The load then starts the journal afresh.
TEST_F(JournalTest, ADamagedJournalGivesBackItsWholeRecordsBeforeTheDamage) {
    const std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
        {"last record cut short", [](std::string& j) { j.pop_back(); }},
        {"a byte of the second record changed", [](std::string& j) { j[j.find("second") + 2] ^= 0x20; }},
        {"a length that runs past the end", [](std::string& j) {
             size_t at = j.rfind("\nC ") + 3;
             j.replace(at, j.find(' ', at) - at, "999999");
         }},
        {"noise after the records", [](std::string& j) { j += "C x y\nrubbish"; }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(load_text(kThree));
        set(1, "DESCRIPTION", "first");
        set(2, "DESCRIPTION", "second");
        set(3, "DESCRIPTION", "third");
        std::string journal = read_file(jnl());
        damage(journal);
        write_file(jnl(), journal);
        crash_and_load();
        EXPECT_EQ(description(1), "first");
        const bool second_kept = std::string(what) != "a byte of the second record changed";
        EXPECT_EQ(description(2), second_kept ? "second" : "two");
        const bool third_kept = std::string(what) == "noise after the records";
        EXPECT_EQ(description(3), third_kept ? "third" : "three");
        EXPECT_EQ(read_file(jnl()).find("\nC "), std::string::npos);
    }
}

// A crash between the store's replacement and the journal's new start
// leaves a journal of the store before: everything in it is in the new
// store already, and replaying it would undo what came after.
TEST_F(JournalTest, AJournalOfAnEarlierStoreIsIgnored) {
    ASSERT_TRUE(load_text(kThree));
    set(2, "DESCRIPTION", "journaled");
    const std::string older_journal = read_file(jnl());
    var_set(tst_find(2)->vars, "DESCRIPTION", "saved later", 1);
    ASSERT_TRUE(tst_save());
    write_file(jnl(), older_journal);
    crash_and_load();
    EXPECT_EQ(description(2), "saved later");
}

// Without a store on disk there is no journal to add to: the first commit
// writes the whole store.
TEST_F(JournalTest, ACommitWithoutAStoreWritesTheWholeStore) {
    ASSERT_FALSE(std::filesystem::exists(dat()));
    const int id = add(7, {{"HOST", "127.0.0.1"}});
    EXPECT_NE(read_file(dat()).find("%" + std::to_string(id) + "\tPING\t"), std::string::npos);
    crash_and_load();
    EXPECT_EQ(ids(), std::vector<int>{id});
}

// The window asks the engine's pass to make its OK and its deletes durable
// and waits for the ticket, never for the disk itself.
TEST_F(JournalTest, ACommitAskedOfTheEnginesPassIsDoneThereAndTicketed) {
    ASSERT_TRUE(load_text(kThree));
    var_set(tst_find(1)->vars, "DESCRIPTION", "from the window", 1);
    tst_request_delete(std::vector<int>{2});  // the window's Delete
    const uint64_t first = tst_request_commit({1});
    const uint64_t second = tst_request_commit({3});
    EXPECT_FALSE(tst_commit_done(first));
    tst_run_posted();
    tst_run_commits();
    EXPECT_TRUE(tst_commit_done(first));
    EXPECT_TRUE(tst_commit_done(second));
    crash_and_load();
    EXPECT_EQ(description(1), "from the window");
    EXPECT_EQ(tst_find(2), nullptr);
}
