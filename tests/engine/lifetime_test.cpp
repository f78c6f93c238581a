// A test record's lifetime as several threads share it: the delete pass
// against report steps and dialogs, the exit against dialogs, late aborts,
// the stop time, and the locks that the dialog's OK and the statistics take.
#include <pthread.h>
#include <signal.h>

#include "commands_fixture.h"
#include "engine_fixture.h"
#include "engine/results_internal.h"

namespace {

class LifetimeTest : public EngineTest {
protected:
    void TearDown() override {
        engine_set_test_hook(nullptr);
        EngineTest::TearDown();
    }

    // The descriptions a report's GETTESTS iteration comes to, in order.
    static std::vector<std::string> gettests_descriptions() {
        direct_run r;
        var_set(r.run.locals, "X", "0");
        std::vector<std::string> seen;
        while (r.call("GETTESTS", {"X"}) == 1) seen.push_back(r.local("T_DESCRIPTION"));
        return seen;
    }

    // Whether another thread could take the list lock at once.
    static bool list_lock_free() {
        bool free = false;
        std::thread probe([&free] {
            free = MUTEX_LOCK(mutex_tvtests, 0);
            if (free) mutex_unlock(mutex_tvtests);
        });
        probe.join();
        return free;
    }
};

using strings = std::vector<std::string>;

// The delete pass once found a marked test, let go of the list lock and only
// then unlinked and freed it: a report step in that gap pinned the test and
// used it after the free.
TEST_F(LifetimeTest, ReportStepNeverFindsATestTheDeletePassIsFreeing) {
    test_rec* kept = add_test("kept", "SUCCESS()");
    test_rec* gone = add_test("gone", "SUCCESS()");
    int gone_id = gone->id;
    screen_.set_row_selected(gone->row, true);
    tst_mark_delete();
    strings during;
    engine_set_test_hook([&during](const char* point) {
        if (std::string(point) == "delete-collected") during = gettests_descriptions();
    });
    pass();
    EXPECT_EQ(during, strings{"kept"});
    EXPECT_EQ(tst_find(gone_id), nullptr);
    EXPECT_EQ(tst_find(kept->id), kept);
}

// A marked test that is not freed yet (a dialog holds it) is passed over by
// report steps, which would otherwise pin and read it.
TEST_F(LifetimeTest, ReportStepPassesOverATestMarkedForDeletion) {
    add_test("kept", "SUCCESS()");
    test_rec* held = add_test("held", "SUCCESS()");
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(held, &edit));
    ASSERT_TRUE(tst_request_delete(held->id));
    pass();
    ASSERT_EQ(tst_find(held->id), held);  // the dialog still has it
    EXPECT_EQ(gettests_descriptions(), strings{"kept"});
    int id = held->id;
    tst_edit_close(held, edit, false);
    pass();
    EXPECT_EQ(tst_find(id), nullptr);
}

// OK replaced the dependency list under the result lock alone, while the
// engine reads it under the list lock.
TEST_F(LifetimeTest, OkWritesTheDependenciesUnderTheListLock) {
    test_rec* other = add_test("other", "SUCCESS()");
    test_rec* t = add_test("edited", "SUCCESS()");
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(t, &edit));
    edit.pending_depends = {other->id};
    edit.pending_valid = true;
    edit.actions = new action_rec;  // its hand-over shows how far OK has got
    const action_rec* handed = edit.actions;
    edit_result result = EDIT_BUSY;
    std::thread ok;
    {
        mutex_guard list(mutex_tvtests, 10000, __FILE__, __LINE__);
        ASSERT_TRUE(list);
        ok = std::thread([&] { result = tst_edit_apply(t, edit, nullptr); });
        ASSERT_TRUE(wait_for([t, handed] {
            lib_plain_guard results(result_text_mutex());
            return t->actions == handed;
        }));
        EXPECT_TRUE(t->depends.empty());  // not while this thread holds the list
    }
    ok.join();
    EXPECT_EQ(result, EDIT_APPLIED);
    EXPECT_EQ(t->depends, std::vector<int>{other->id});
    tst_edit_close(t, edit, true);
}

// At exit every test was freed whatever held it; a dialog still open above
// the test then used freed memory as it unwound.
TEST_F(LifetimeTest, ExitFreesNoTestThatADialogStillHolds) {
    add_test("free", "SUCCESS()");
    test_rec* held = add_test("held", "SUCCESS()");
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(held, &edit));
    EXPECT_EQ(tst_free_all(), 1);
    EXPECT_EQ(tst_count(), 1);
    ASSERT_EQ(tst_find(held->id), held);
    tst_set_gateway(held, true);  // what an unwinding dialog may still do
    tst_request_redraw(held);
    tst_edit_close(held, edit, false);
    EXPECT_EQ(tst_free_all(), 0);
    EXPECT_EQ(tst_count(), 0);
}

// Cancel of a new test decided under the lock and freed after it, on the
// window's thread, while the engine's day-change rotation walked the list.
// The dialog now only marks it; the engine frees it.
TEST_F(LifetimeTest, CancelledNewTestIsFreedByTheEngineNotByItsDialog) {
    test_rec* kept = add_test("kept", "SUCCESS()", 3600);
    kept->set_enabled(false);  // no run writes a new log meanwhile
    write_file(tst_log_path_gen(kept->id, 0), "log\n");
    cfg_set("TESTLOGCOUNT", "2");
    pass();  // notes the day
    test_rec* fresh = tst_new(0);
    tst_add_row(fresh, false);
    int id = fresh->id;
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(fresh, &edit));
    tst_edit_close(fresh, edit, false);
    EXPECT_EQ(tst_find(id), fresh);  // still in the list, marked
    EXPECT_EQ(gettests_descriptions(), strings{"kept"});
    test_edit again;
    EXPECT_FALSE(tst_edit_open(fresh, &again));
    EXPECT_EQ(tst_edit_begin(id, false, &again, 10000), OPEN_NONE);

    advance(86400);  // the next pass rotates and deletes
    pass();
    EXPECT_EQ(tst_find(id), nullptr);
    EXPECT_TRUE(exists(tst_log_path_gen(kept->id, 1)));
    EXPECT_FALSE(exists(tst_log_path_gen(kept->id, 0)));
}

// A deadline's abort was queued after the list lock was released; when the
// run ended in between, the abort stopped the test's next run instead.
TEST_F(LifetimeTest, DeadlineAbortThatComesLateDoesNotStopTheNextRun) {
    test_rec* t = add_test("slow", "GATE()\nSUCCESS()", 60);
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    bool ended_in_gap = false;
    engine_set_test_hook([&](const char* point) {
        if (std::string(point) != "walk-scanned" || ended_in_gap) return;
        ended_in_gap = finish(t);
    });
    advance(engine_run_deadline_seconds() + 1);
    pass();
    ASSERT_TRUE(ended_in_gap);
    const int counted = run_count(t);

    advance(61);  // due again; its gate is open
    pass();
    ASSERT_TRUE(wait_for([t] { return status(t) != TST_RUNNING; }));
    pass();
    EXPECT_EQ(run_count(t), counted + 1);
    EXPECT_EQ(t->seq_fail_recent, 0);  // the second run passed
}

std::atomic<int> stop_seen_by_clock{-2};
time32 stop_probing_clock() {
    stop_seen_by_clock = tst_stop_state();
    return 1709287200;  // the fixture's start
}

// The stop state was set before the stop time: a pass in between measured
// the grace period from time 0 and aborted the runs at once.
TEST_F(LifetimeTest, ExitReadsTheStopTimeBeforeItSetsTheStopState) {
    test_rec* t = add_test("long", "GATE()\nSUCCESS()");
    pass();
    pass();
    ASSERT_EQ(status(t), TST_RUNNING);
    tst_set_clock(stop_probing_clock);
    tst_request_stop();
    tst_set_clock(fake_clock);
    EXPECT_EQ(stop_seen_by_clock.load(), 0);
    EXPECT_EQ(engine().stop_at.load(), kStart);

    // The runs get their grace period, and are aborted when it is over.
    EXPECT_TRUE(pass());
    EXPECT_FALSE(tst_abort_pending(t));
    advance(engine_stop_grace_seconds());
    pass();
    EXPECT_TRUE(tst_abort_pending(t));
    EXPECT_TRUE(wait_for([t] { return status(t) == TST_IDLE; }));
    EXPECT_TRUE(wait_for([] { return !pass(); }));
}

// The statistics view took the summary lock under the list lock, against the
// one order of the locks.
TEST_F(LifetimeTest, StatisticsAreReadWithoutTheListLock) {
    static std::atomic<int> reads{0}, reads_under_list{0};
    reads = reads_under_list = 0;
    test_rec* t = add_test("counted", "SUCCESS()");
    tst_summary_add(t->id, kStart - 60, 3);
    screen_.set_row_selected(t->row, true);
    tst_set_clock([] {
        ++reads;
        if (!list_lock_free()) ++reads_under_list;
        return time32{1709287200};
    });
    tst_stats_view();
    tst_set_clock(fake_clock);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(reads_under_list.load(), 0);
    EXPECT_NE(screen_.log_text().find("counted"), std::string::npos);
    EXPECT_NE(screen_.log_text().find("Successes: 1"), std::string::npos);
}

// ---- Exit ends every kind of work --------------------------------------------------

TEST_F(LifetimeTest, NoReportStartsOnceExitHasBegun) {
    std::string tpl = home_ + "/tpl.txt", out = home_ + "/out.txt";
    write_file(tpl, "line\n");
    tst_request_stop();
    tst_doreport({tpl, out, REPORT_FILE});
    EXPECT_FALSE(exists(out));
}

// A report run and a notification (temporary records, id 0) had no abort:
// Exit could not end them, and a notification went on after its test's run
// was aborted.
TEST_F(LifetimeTest, ReportAndNotificationRunsStopBetweenLines) {
    test_rec* parent = add_test("parent", "SUCCESS()");
    struct temporary {
        const char* name;
        std::function<void()> abort;
        bool with_parent;
    };
    const temporary cases[] = {
        {"exit aborts everything", [] { engine().abort_all = true; }, false},
        {"the test's abort", [parent] { tst_abort(parent->id); }, true},
    };
    for (const temporary& c : cases) {
        SCOPED_TRACE(c.name);
        engine_reset_for_tests();
        test_rec rec;  // as a report or notification builds it: no lock, id 0
        rec.script_text = "GATE()\nSET(AFTER,1)\nSUCCESS()";
        if (c.with_parent) rec.parent = parent;
        std::thread run([&rec] { tst_run(&rec); });
        c.abort();
        run.join();
        EXPECT_EQ(rec.run_count, 0);
        EXPECT_EQ(rec.aborted, 1);
        EXPECT_EQ(var_find(rec.vars, "AFTER"), nullptr);
        delete rec.run;
        rec.run = nullptr;
    }
    // The test's own run still takes its abort.
    EXPECT_TRUE(tst_abort_take(parent));
}

// An EXEC command waited for without end; it now runs in a process group of
// its own that an abort ends, with what it started.
TEST_F(LifetimeTest, AbortEndsAnExecCommandAndWhatItStarted) {
    test_rec* t = add_test("exec", "SUCCESS()");
    std::string pidfile = home_ + "/child.pid";
    action_rec action;
    action.action = 3;
    var_set(action.vars, "COMMAND", "sleep 1000 & echo $! > " + pidfile + "; wait");
    std::thread exec([&] { tst_action_exec(t, &action); });
    ASSERT_TRUE(wait_for([&] { return read_file(pidfile).find('\n') != std::string::npos; }));
    pid_t child = static_cast<pid_t>(std::stol(read_file(pidfile)));
    tst_abort(t->id);
    exec.join();
    // Gone, or a zombie left to whoever reaps orphans here.
    auto alive = [child] {
        std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
        size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
    };
    EXPECT_TRUE(wait_for([&] { return !alive(); }, 5000));
    EXPECT_TRUE(tst_abort_take(t));
}

// The front ends block SIGINT, SIGTERM and SIGHUP in every thread; a spawned
// command kept that mask (and any ignored signal) and could not be stopped.
TEST_F(LifetimeTest, ExecCommandStartsWithNoBlockedOrIgnoredSignalsInItsOwnGroup) {
    test_rec* t = add_test("exec", "SUCCESS()");
    std::string status_file = home_ + "/status", stat_file = home_ + "/stat";
    action_rec action;
    action.action = 3;
    var_set(action.vars, "COMMAND", "cat /proc/self/status > " + status_file + "; cat /proc/self/stat > " + stat_file);
    std::thread exec([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        tst_action_exec(t, &action);
    });
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &before);
    exec.join();
    sigaction(SIGUSR2, &before, nullptr);
    std::string status = read_file(status_file);
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    // Signals 1 to 31; the C library keeps two real-time signals of its own
    // (32 and 33) out of reach.
    size_t ign = status.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    EXPECT_EQ(std::stoull(status.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u) << status;
    // Field 5 of stat is the process group: not ours.
    std::istringstream stat(read_file(stat_file).substr(read_file(stat_file).rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    stat >> state >> ppid >> pgrp;
    EXPECT_GT(pgrp, 0);
    EXPECT_NE(pgrp, static_cast<long>(getpgrp()));
}

}  // namespace
