// The scheduler's view of the list in one pass: which tests are due, which
// runs ended, which queued tests start.
//
// A full walk visits every test. Between full walks a pass costs what is due:
// it looks only at the runs in progress, at the tests whose due time has come
// (kept in a heap of due times), at the tests that depend on others (another
// test's result can free or block them at any moment) and at the queue. A
// full walk comes after every change that can make a test due without a due
// time (an edit, a new or cloned test, a request, the first passes) and at
// least every few seconds, and it rebuilds all of that from the tests' states,
// so nothing kept between walks can drift for long.
#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <queue>
#include <vector>

#include "channel/channel.h"
#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {
constexpr int LIST_WAIT_MS = 10000;
// Tests walked under one hold of the list lock.
constexpr int kWalkChunk = 2048;
// Queued tests started under one hold of the list lock.
constexpr int kStartChunk = 32;

// When a test should be looked at again: a time and its id (never a pointer:
// the test may be deleted meanwhile). Stale entries are harmless; a test is
// checked against its own state when its entry comes up.
struct due_entry {
    int64_t at;
    int id;
    bool operator>(const due_entry& other) const { return at > other.at; }
};

// What passes keep between full walks. Engine thread only.
struct walk_state {
    std::priority_queue<due_entry, std::vector<due_entry>, std::greater<>> due;
    std::vector<int> running;  // engine-started runs, by id
    std::deque<int> queued;    // queued tests by id, in the order they joined (their tickets)
    std::vector<int> depends;  // tests with dependencies, by id
};

walk_state& walks() {
    static walk_state state;
    return state;
}

void worker(void* arg) { tst_run(static_cast<test_rec*>(arg)); }

// A queued test that may no longer start (disabled, or blocked by its
// dependencies) leaves the queue, as it would not have joined it: it is idle
// again, so every command may change it, and it joins anew when it may run.
void leave_queue(test_rec* t) REQUIRES(mutex_tvtests) {
    t->status = TST_IDLE;
    t->queue_pos = 0;
    tst_request_redraw(t);
    std::deque<int>& queued = walks().queued;
    auto it = std::find(queued.begin(), queued.end(), t->id);
    if (it != queued.end()) {
        queued.erase(it);
        engine().queued = static_cast<int>(queued.size());
    }
}

// Starts test's run in a worker; false when it could not start (the test
// keeps its state and is tried again at a later pass).
bool start_locked(test_rec* t, time32 now) REQUIRES(mutex_tvtests) {
    engine_state& e = engine();
    if (t->status != TST_QUEUED) return false;
    if (t->channel) tcp_free(&t->channel);
    if (!tcp_new(&t->channel) || !t->channel) {
        lib_plain_guard text(result_text_mutex());
        t->last_error = "Test initialisation failed";
        return false;
    }
    t->status = TST_RUNNING;
    ++t->run_serial;
    t->queue_pos = 0;
    t->aborted = 0;
    t->overdue = 0;
    t->run_started = now;
    t->on_end = tst_run_end;
    t->thread = thread_start(worker, t);
    if (!t->thread) {
        t->status = TST_QUEUED;
        t->on_end = nullptr;
        tcp_free(&t->channel);
        return false;
    }
    ++e.running;
    walks().running.push_back(t->id);
    return true;
}

bool start_run(test_rec* t, time32 now) {
    mutex_guard start(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    return start && start_locked(t, now);
}

// When an idle test that may run falls due next: its interval's end (not
// before its start-up spread), or the next minute for a schedule.
int64_t next_due_time(const test_rec* t, time32 now) {
    if (t->interval >= 1)
        return std::max<int64_t>(static_cast<int64_t>(t->last_run) + t->interval, t->first_due);
    if (t->interval == -1) return (static_cast<int64_t>(now) / 60 + 1) * 60;
    return std::numeric_limits<time32>::max();
}

// What one pass collects while it looks at tests.
struct pass_scan {
    std::vector<test_rec*> queue;
    std::vector<std::pair<int, int>> overdue;  // id and run_serial of each run past its deadline
    int running = 0;
};

// One test's share of a pass, under the list lock: frees what its ended run
// left, counts it when running, evaluates its dependencies and queues it
// when it is due. With note_due, an idle test that is not due yet gets an
// entry for when it will be.
void visit(test_rec* t, time32 now, const struct tm& local, pass_scan& scan, bool note_due) REQUIRES(mutex_tvtests) {
    engine_state& e = engine();
    ++e.visits;
    engine_release_run(t);
    if (engine_run_active(t)) {
        ++scan.running;
        if (engine_check_deadline(t, now)) scan.overdue.emplace_back(t->id, t->run_serial.load());
    }

    bool ok = tst_depends_ok(t);
    if (ok != (t->depends_ok != 0) || e.first_pass) tst_request_redraw(t);
    t->depends_ok = ok;
    if (e.first_pass || t->status == TST_NEW) return;
    if (t->status == TST_QUEUED && (!t->enabled() || !ok)) {
        leave_queue(t);
        return;
    }
    if (t->status == TST_IDLE && ok && t->enabled()) {
        // A running test's last_run belongs to its worker; it is not due anyway.
        bool due = engine_due(t, now, local);
        if (due || t->run_now) {
            t->run_now = 0;
            t->status = TST_QUEUED;
            t->queue_ticket = ++e.next_ticket;
            t->queued_at = now;
            t->queue_pos = 0;
        } else if (note_due) {
            int64_t at = next_due_time(t, now);
            if (at < std::numeric_limits<time32>::max()) walks().due.push({at, t->id});
        }
    }
    if (t->status == TST_QUEUED) scan.queue.push_back(t);
}

// Whether test asks for the gateway ping before its run. The dependencies
// dialog changes the flag at any time under the list lock; without the
// lock the ping is done, which only costs a ping.
bool wants_gateway(const test_rec* t) {
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    return !guard || t->gateway;
}

// Aborts the runs that passed their deadline: a run against a server that
// never stops sending would keep its worker and a slot for ever. The list
// lock is no longer held, so a run may have ended meanwhile: each abort
// names its run, and one that comes too late stops nothing.
void abort_overdue(const std::vector<std::pair<int, int>>& overdue) {
    if (!overdue.empty()) engine_test_hook("walk-scanned");
    for (auto [id, run] : overdue) {
        lib_message(LIB_INFO, "Test %d: its run passed its deadline and is aborted", id);
        tst_abort_run(id, run);
    }
}

// Whether t, waiting in the queue, takes a free slot now: its dependencies
// allow it and its gateway answers. Called without the list lock.
bool try_start(test_rec* t, time32 now) {
    if (!t->depends_ok) return false;
    // The gateway ping blocks for up to seconds: not under the lock.
    return (!wants_gateway(t) || tst_gateway_ok()) && start_run(t, now);
}

// Marks t as waiting in the queue. The row shows "Queued", not the place:
// it is redrawn when the test joins the queue, not each time the queue
// moves on. Caller holds the list lock.
void note_waiting(test_rec* t) REQUIRES(mutex_tvtests) {
    if (t->queue_pos == 0) tst_request_redraw(t);
    t->queue_pos = 1;
}

// Puts queued tests in the order they joined the queue, each once.
void order_by_ticket(std::vector<test_rec*>& tests) {
    std::sort(tests.begin(), tests.end(),
              [](const test_rec* a, const test_rec* b) { return a->queue_ticket < b->queue_ticket; });
    tests.erase(std::unique(tests.begin(), tests.end()), tests.end());
}

// After a walk of the whole list: gives the free slots to the first queued
// tests that can start; the others keep their places, and the queue is kept
// in the order of their tickets for the passes that do not walk the list.
void start_queued(std::vector<test_rec*>& queue, time32 now) {
    engine_state& e = engine();
    order_by_ticket(queue);
    std::deque<int>& kept = walks().queued;
    kept.clear();
    if (e.first_pass) return;
    const int limit = engine_max_tests();
    auto keep_waiting = [&](test_rec* t) REQUIRES(mutex_tvtests) {
        if (t->status != TST_QUEUED) return;
        kept.push_back(t->id);
        note_waiting(t);
    };
    for (size_t i = 0; i < queue.size(); ++i) {
        test_rec* t = queue[i];
        if (e.running >= limit) {
            // Every slot is taken: the rest of the queue keeps its order,
            // under one hold of the lock rather than one each.
            mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
            if (guard)
                for (; i < queue.size(); ++i) keep_waiting(queue[i]);
            break;
        }
        if (try_start(t, now)) continue;
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (guard) keep_waiting(t);
    }
    e.queued = static_cast<int>(kept.size());
}

// Between walks: the tests that joined the queue in this pass go to its end
// (their tickets are the newest), and the free slots go to the first tests
// that can start. Only the head of the queue is looked at, as far as slots
// are free: a burst of thousands of due tests costs each pass what it
// starts, not the length of the queue. A test that left the queue (deleted,
// disabled, started by a request) drops out when the head reaches it; every
// walk of the whole list rebuilds the queue from the tests' own states.
void start_queued_due(std::vector<test_rec*>& joined, time32 now) {
    engine_state& e = engine();
    std::deque<int>& queue = walks().queued;
    if (e.first_pass) return;
    order_by_ticket(joined);
    if (!joined.empty()) {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (guard) {
            for (test_rec* t : joined) {
                // Already waiting: a test with dependencies is looked at every pass.
                if (t->status != TST_QUEUED || t->queue_pos != 0) continue;
                queue.push_back(t->id);
                note_waiting(t);
            }
        }
    }
    const int limit = engine_max_tests();
    std::vector<int> blocked;  // waiting at the head for their gateway, or a run that could not start
    while (!queue.empty() && e.running < limit) {
        // Tests start a chunk at a time under one hold of the list lock: in
        // a burst the runs that end take the same lock, and every hold less
        // is a wait less on either side. A test that asks for the gateway
        // ends the chunk, since its ping must not hold the lock.
        test_rec* gateway_test = nullptr;
        {
            // The workers are woken once the lock is let go: a wake is a
            // system call, and the runs that end meanwhile wait for the lock.
            thread_wake_batch wake_after_unlock;
            mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
            if (!guard) break;
            for (int n = 0; n < kStartChunk && !queue.empty() && e.running < limit; ++n) {
                const int id = queue.front();
                queue.pop_front();
                test_rec* t = store_find_locked(id);
                if (!t || t->status != TST_QUEUED) continue;
                if (!t->enabled() || !t->depends_ok) {
                    leave_queue(t);  // already off the queue it was taken from
                    continue;
                }
                if (t->gateway) {
                    gateway_test = t;
                    break;
                }
                if (!start_locked(t, now)) blocked.push_back(id);
            }
        }
        // The test cannot be deleted meanwhile: only this thread deletes tests.
        if (gateway_test && !(tst_gateway_ok() && start_run(gateway_test, now))) blocked.push_back(gateway_test->id);
    }
    queue.insert(queue.begin(), blocked.begin(), blocked.end());
    e.queued = static_cast<int>(queue.size());
}

// Visits the tests of ids that still exist, dropping the others from ids.
// Caller holds the list lock.
template <typename Fn>
void visit_ids(std::vector<int>& ids, Fn fn) REQUIRES(mutex_tvtests) {
    std::erase_if(ids, [&](int id) REQUIRES(mutex_tvtests) {
        test_rec* t = store_find_locked(id);
        return !t || !fn(t);
    });
}

}  // namespace

bool engine_walk_all(time32 now, const struct tm& local) {
    engine_state& e = engine();
    walk_state& w = walks();
    pass_scan scan;
    std::vector<int> running, depends;
    bool complete = true;
    // The due times are rebuilt from the tests themselves.
    w.due = {};
    // The list lock is taken once for a chunk of tests, not once per test:
    // with many tests the locking was most of a walk. Between chunks the
    // walk resumes at the next test by its id, which a test deleted
    // meanwhile (a cancelled new test) cannot leave dangling; when that test
    // is gone the walk ends early and the next pass walks again.
    bool started = false;
    int resume_id = 0;
    for (;;) {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (!guard) {
            complete = false;
            break;
        }
        test_rec* t = started ? store_find_locked(resume_id) : store().head;
        if (started && !t) {
            complete = false;
            break;
        }
        started = true;
        for (int steps = 0; t && steps < kWalkChunk; t = t->next, ++steps) {
            visit(t, now, local, scan, true);
            if (engine_run_active(t)) running.push_back(t->id);
            if (!t->depends.empty()) depends.push_back(t->id);
        }
        if (!t) break;
        resume_id = t->id;
    }
    if (complete) {
        e.running = scan.running;
        w.running = std::move(running);
        w.depends = std::move(depends);
    }
    abort_overdue(scan.overdue);
    start_queued(scan.queue, now);
    // The first pass queues nothing, so the second one walks again; so does
    // the pass after a walk that was cut short.
    if (e.first_pass || !complete) e.wake = true;
    return complete;
}

void engine_walk_due(time32 now, const struct tm& local) {
    engine_state& e = engine();
    walk_state& w = walks();
    pass_scan scan;
    {
        mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
        if (!guard) return;
        // Runs in progress: an ended one is freed at once (its thread
        // record and channel), and its test falls due again an interval on.
        visit_ids(w.running, [&](test_rec* t) REQUIRES(mutex_tvtests) {
            visit(t, now, local, scan, true);
            return engine_run_active(t);
        });
        e.running = scan.running;
        // Tests whose time has come. An entry that is stale (the test ran,
        // was edited or is running) only costs a look.
        while (!w.due.empty() && w.due.top().at <= now) {
            int id = w.due.top().id;
            w.due.pop();
            test_rec* t = store_find_locked(id);
            if (t && t->status == TST_IDLE) visit(t, now, local, scan, true);
        }
        // Another test's result may have freed or blocked these at any time.
        visit_ids(w.depends, [&](test_rec* t) REQUIRES(mutex_tvtests) {
            visit(t, now, local, scan, false);
            return !t->depends.empty();
        });
    }
    abort_overdue(scan.overdue);
    start_queued_due(scan.queue, now);
}

void engine_walk_reset() {
    walks() = walk_state{};
    engine_slot_wait_reset();
}

int engine_queue_place(int id) {
    const std::deque<int>& queue = walks().queued;
    auto it = std::find(queue.begin(), queue.end(), id);
    return it == queue.end() ? 0 : static_cast<int>(it - queue.begin()) + 1;
}

int64_t engine_queue_oldest_join() {
    // The queue is in the order of arrival; entries of tests that left it
    // stay until the head reaches them.
    for (int id : walks().queued) {
        const test_rec* t = store_find_locked(id);
        if (t && t->status == TST_QUEUED) return t->queued_at;
    }
    return -1;
}
