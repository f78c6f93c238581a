// Creating, cloning, deleting and walking tests, and their rows.
#include "store_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

// A fingerprint's parameters and actions: what follows the order field.
std::string after_order(const std::string& fp) {
    size_t p = 0;
    for (int i = 0; i < 8; ++i) p = fp.find('|', p) + 1;
    return fp.substr(p);
}

TEST_F(StoreTest, NewTestTakesTheNextIdTheTypeDefaultsAndASelectedRow) {
    ASSERT_TRUE(load_text("%41\tRAW\t-1\t300\tNone\t0\n%7\tRAW\t-1\t300\tNone\t0\n"));
    row_handle old_row = tst_find(7)->row;
    screen_.set_row_selected(old_row, true);
    test_rec* t = tst_new(12);  // Disk space: not a line-oriented kind
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, 42);
    EXPECT_EQ(t->status, TST_NEW);
    EXPECT_EQ(t->interval, 300);
    EXPECT_EQ(t->script_kind, 12);
    EXPECT_TRUE(t->enabled());
    EXPECT_EQ(t->log_enabled, 1);
    EXPECT_NE(t->lock, nullptr);
    // Every new test starts with the RAW defaults, whatever its kind.
    EXPECT_EQ(var_get(t->vars, "NOWELCOME"), "0");
    EXPECT_EQ(tst_count(), 3);
    EXPECT_EQ(ids().front(), 42);
    EXPECT_EQ(tst_new(99), nullptr);

    tst_add_row(t, true);
    memory_screen::row r = screen_.row_at(t->row);
    EXPECT_TRUE(r.selected);
    EXPECT_TRUE(r.focused);
    EXPECT_EQ(r.texts[COL_TYPE], "Disk space");
    EXPECT_FALSE(screen_.row_selected(old_row));
}

TEST_F(StoreTest, CloneCopiesWhatItShouldAndNothingElse) {
    ASSERT_TRUE(load_text(
        "%3\tRAW\t-1\t300\tNone\t0\n"
        "%5\tHTTP\t0\t9h30m\t3,8,G\t4\nDESCRIPTION=web\n"
        "@EMAIL\t1\t2\t4\t1\nTO=a@b\n@SOUND\t1\t3\t-3\t0\nFILE=x.wav\n"));
    test_rec* src = tst_find(5);
    src->good_recent = 4;
    src->depends.push_back(77);  // names no test: not copied
    time_t before = time(nullptr);
    test_rec* c = tst_clone(src);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 6);
    EXPECT_EQ(c->status, TST_IDLE);
    EXPECT_GE(c->last_run, before);
    EXPECT_EQ(c->interval, -1);
    EXPECT_EQ(c->schedule_text, "9h30m");
    EXPECT_EQ(c->schedule.tm_hour, 9);
    EXPECT_FALSE(c->enabled());
    EXPECT_EQ(c->depends, std::vector<int>{3});
    EXPECT_EQ(c->gateway, 0);
    EXPECT_EQ(c->order, 0);
    EXPECT_EQ(c->good_recent, 0);
    // Parameters and actions match in content and order.
    EXPECT_EQ(after_order(fingerprint(c)), after_order(fingerprint(src)));
    EXPECT_TRUE(var_find(c->vars, "PORT")->default_flag);
    EXPECT_NE(c->actions->vars.head, src->actions->vars.head);  // a copy, not shared
    EXPECT_TRUE(screen_.row_selected(c->row));
    // The clone is stored at the next save.
    reload();
    ASSERT_NE(tst_find(6), nullptr);
    EXPECT_EQ(after_order(fingerprint(tst_find(6))), after_order(fingerprint(tst_find(5))));
}

TEST_F(StoreTest, CloneOfARunningTestIsRefused) {
    test_rec* src = tst_new(0);
    std::atomic<int> stage{0};
    std::thread worker([&] {
        ASSERT_TRUE(MUTEX_LOCK(src->lock, 1000));
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        mutex_unlock(src->lock);
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(tst_clone(src), nullptr);
    EXPECT_EQ(tst_count(), 1);
    stage = 2;
    worker.join();
    EXPECT_NE(tst_clone(src), nullptr);
}

// A test's lock is made by the first who asks for it, the same one for
// every thread; building the rows of tests that never ran makes none, and a
// temporary record has none at all.
TEST_F(StoreTest, ATestsLockIsMadeOnceOnFirstUse) {
    ASSERT_TRUE(load_text("%1\tRAW\t1\t300\tNone\t0\n%2\tRAW\t1\t300\tNone\t0\n"));
    tst_refresh_rows(true);
    test_rec* t = tst_find(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->lock.made(), nullptr);
    std::atomic<lib_mutex*> seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = t->lock; });
    std::thread b([&] { seen[1] = t->lock; });
    a.join();
    b.join();
    ASSERT_NE(seen[0].load(), nullptr);
    EXPECT_EQ(seen[0].load(), seen[1].load());
    EXPECT_EQ(t->lock.made(), seen[0].load());
    EXPECT_EQ(tst_find(2)->lock.made(), nullptr);

    test_rec temporary;
    EXPECT_EQ(static_cast<lib_mutex*>(temporary.lock), nullptr);
    EXPECT_EQ(temporary.lock.made(), nullptr);
}

TEST_F(StoreTest, DeleteUnlinksRemovesTheRowAndDisablesCommandsWhenEmpty) {
    ASSERT_TRUE(load_text("%1\tRAW\t-1\t300\n%2\tRAW\t-1\t300\n%3\tRAW\t-1\t300\n"));
    screen_.enable_test_commands(true);
    row_handle row2 = tst_find(2)->row;
    tst_delete(tst_find(2), false);
    EXPECT_EQ(ids(), (std::vector<int>{3, 1}));
    EXPECT_EQ(tst_count(), 2);
    EXPECT_EQ(tst_find(2), nullptr);
    EXPECT_EQ(tst_find_row(row2), nullptr);
    EXPECT_EQ(screen_.rows().size(), 2u);
    EXPECT_TRUE(screen_.test_commands_enabled());
    {
        mutex_guard guard(mutex_tvtests, 1000, __FILE__, __LINE__);
        ASSERT_TRUE(guard);
        tst_delete(tst_find(1), true);
        tst_delete(tst_find(3), true);
    }
    EXPECT_EQ(tst_count(), 0);
    EXPECT_EQ(tst_next(nullptr), nullptr);
    EXPECT_TRUE(screen_.rows().empty());
    EXPECT_FALSE(screen_.test_commands_enabled());
    // Ids are not reused.
    EXPECT_EQ(tst_new(0)->id, 4);
}

TEST_F(StoreTest, TestLogWritesToTheOpenFileOnly) {
    test_rec* t = tst_new(0);
    EXPECT_EQ(tst_log(t, "nothing %d\n", 1), 0);
    t->log_file = log_appender::open(tst_log_path(t));
    ASSERT_NE(t->log_file, nullptr);
    EXPECT_GT(tst_log(t, "%d: run %s\n", t->id, "started"), 0);
    tst_log_flush(t);
    char buf[64] = {};
    ASSERT_EQ(pread(t->log_file->fd(), buf, sizeof buf - 1, 0), 15);
    EXPECT_STREQ(buf, "1: run started\n");
    delete t->log_file;
    t->log_file = nullptr;
}

}  // namespace
