// Many threads at one test list while the engine thread runs: tests made
// through their dialog and deleted again by the thousand, failing tests
// whose e-mail notifications step through the whole list, file reports
// stepping through it, dialogs opened and cancelled by id, and an exit in
// the middle of it all. Meant for the sanitizer builds: it checks that
// everything ends and the list is consistent, and leaves use-after-free and
// data races to ASan and TSan.
#include <random>

#include "engine_fixture.h"
#include "support/loopback_server.h"

namespace {

class LifetimeStressTest : public EngineTest {};

// Creates a test through the New dialog; every third one fails and e-mails
// a notification to port on each failure. 0 when it could not be made.
int create_through_dialog(int n, int port) {
    test_rec* t = tst_new(0);
    if (!t) return 0;
    tst_add_row(t, false);
    test_edit edit;
    if (!tst_edit_open(t, &edit)) return 0;
    const bool failing = n % 3 == 0;
    var_set(edit.vars, "DESCRIPTION", "stress " + std::to_string(n));
    var_set(edit.vars, "HOST", "127.0.0.1");
    var_set(edit.vars, "PORT", "1");
    edit.interval = 60;
    if (failing) {
        auto* mail = new action_rec;
        mail->action = 2;
        mail->after = 1;
        mail->enabled = 1;
        mail->repeat = 1;
        mail->repeat_every = 1;
        var_set(mail->vars, "HOST", "127.0.0.1");
        var_set(mail->vars, "PORT", std::to_string(port));
        var_set(mail->vars, "FROM", "monitor@localhost");
        var_set(mail->vars, "TO", "ops@localhost");
        edit.actions = mail;
    }
    {
        // The script is not a dialog field; a test's own lock keeps a run
        // from reading it half-written.
        mutex_guard own(t->lock, 5000, __FILE__, __LINE__);
        EXPECT_TRUE(own);
        t->script_text = failing ? "FAILURE(\"down\")" : "SUCCESS()";
    }
    int id = t->id;
    bool applied = tst_edit_apply(t, edit, nullptr) == EDIT_APPLIED;
    tst_edit_close(t, edit, applied);
    return applied ? id : 0;
}

TEST_F(LifetimeStressTest, DeletesReportsNotificationsDialogsAndExitTogether) {
    constexpr int kCreated = 1000;
    constexpr size_t kLive = 100;
    cfg_set("TIMEOUT", "1");
    cfg_set("MAXTESTS", "20");
    auto smtp = std::make_shared<smtp_transcript>();
    loopback_server server(smtp_responder(smtp), -1);
    tst_set_clock(nullptr);  // the engine thread runs on the system clock
    ASSERT_TRUE(tst_engine_start());
    ASSERT_TRUE(wait_for([] { return engine().passes.load() > 1; }));

    std::atomic<bool> creating{true}, done{false};
    std::atomic<int> created{0}, deleted{0}, reports{0}, dialogs{0};
    std::mutex ids_mu;
    std::vector<int> live;

    std::thread creator([&] {
        std::vector<int> mine;
        for (int n = 1; n <= kCreated; ++n) {
            if (int id = create_through_dialog(n, server.port())) {
                mine.push_back(id);
                ++created;
            }
            // Half of the new dialogs are cancelled: the engine removes them.
            test_rec* cancelled = tst_new(0);
            if (cancelled) {
                tst_add_row(cancelled, false);
                test_edit edit;
                if (tst_edit_open(cancelled, &edit)) tst_edit_close(cancelled, edit, false);
            }
            // The oldest go first; a running one waits for a later turn.
            for (size_t i = 0; i < mine.size() && mine.size() > kLive;) {
                if (tst_request_delete(mine[i])) {
                    mine.erase(mine.begin() + static_cast<long>(i));
                    ++deleted;
                } else {
                    ++i;
                }
            }
            {
                std::lock_guard<std::mutex> g(ids_mu);
                live = mine;
            }
            tst_wake_engine();
        }
        creating = false;
    });
    std::thread reporter([&] {
        std::string tpl = home_ + "/tpl.txt";
        write_file(tpl, tst_report_template());
        while (!done) {
            // Once Exit has begun a report returns at once.
            if (tst_stop_state() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tst_doreport({tpl, home_ + "/report.txt", REPORT_FILE});
            ++reports;
        }
    });
    std::thread dialog([&] {
        std::mt19937 rng(22);
        while (!done) {
            int id = 0;
            {
                std::lock_guard<std::mutex> g(ids_mu);
                if (!live.empty()) id = live[rng() % live.size()];
            }
            // As the window does it: by id, never waiting on the tests lock;
            // every other dialog is OK'd (a busy OK counts as a cancel).
            test_edit edit;
            if (tst_edit_begin(id, false, &edit, TST_FRONT_WAIT_MS) == OPEN_PINNED) {
                var_set(edit.vars, "DESCRIPTION", "renamed");
                bool applied = dialogs % 2 == 0 && tst_edit_commit(edit, TST_FRONT_WAIT_MS) == EDIT_APPLIED;
                tst_edit_end(edit, applied);
                ++dialogs;
            }
            std::this_thread::yield();
        }
    });

    while (creating) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exit while reports, notifications and dialogs are still going; the
    // second request aborts what runs at once.
    tst_request_stop();
    tst_request_stop();
    EXPECT_TRUE(wait_for([] { return tst_stop_state() == -1 && !engine().thread_running; }, 60000));
    done = true;
    creator.join();
    reporter.join();
    dialog.join();
    server.wait(true);

    EXPECT_EQ(created.load(), kCreated);
    // All but the last few, and those that were running (at most MAXTESTS).
    EXPECT_GE(deleted.load(), kCreated - static_cast<int>(kLive) - 20);
    EXPECT_GT(reports.load(), 0);
    EXPECT_GT(dialogs.load(), 0);
    EXPECT_TRUE(tst_save());
    // Dialogs that let go while the list was taken handed it to the engine;
    // what its last pass did not take, the exit does.
    tst_run_posted();
    EXPECT_EQ(tst_free_all(), 0);
    EXPECT_EQ(tst_count(), 0);
}

// An import links its tests and lets go of the list; deletes by id come
// from another thread meanwhile and the engine frees what they mark. The
// import once added the rows of its tests after letting go, by then freed
// (use after free under AddressSanitizer); every test it touches after
// linking it is touched in the same hold of the lock.
TEST_F(LifetimeStressTest, DeletesOfTheIdsAnImportIsAddingFreeNothingItStillUses) {
    tst_set_clock(nullptr);
    ASSERT_TRUE(tst_engine_start());
    ASSERT_TRUE(wait_for([] { return engine().passes.load() > 1; }));
    constexpr int kTests = 3000;
    std::vector<test_definition> file(kTests);
    for (int i = 0; i < kTests; ++i) {
        file[i].id = i + 1;
        file[i].type = "FTP";
        file[i].enabled = false;
        file[i].params = {{"HOST", "127.0.0.1"}};
    }
    std::atomic<bool> importing{true};
    std::atomic<int> deleted{0};
    std::thread deleter([&] {
        while (importing) {
            for (int id = 1; id <= 3 * kTests && importing; id += 7)
                if (tst_apply_ids(IDS_DELETE, {id}, 1)[0] == ID_DONE) ++deleted;
            tst_wake_engine();
        }
    });
    for (int round = 0; round < 3; ++round) {
        std::vector<int> ids;
        EXPECT_EQ(tst_import(file, false, 10000, &ids), "");
        EXPECT_EQ(ids.size(), static_cast<size_t>(kTests));
    }
    importing = false;
    deleter.join();
    EXPECT_GT(deleted.load(), 0);
    tst_request_stop();
    EXPECT_TRUE(wait_for([] { return !engine().thread_running; }, 60000));
    tst_run_posted();
    EXPECT_EQ(tst_free_all(), 0);
}

}  // namespace
