// Dependencies between tests and the gateway check.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {
constexpr int LIST_WAIT_MS = 10000;
constexpr int PING_SCRIPT = 7;

test_rec* find_locked(int id) REQUIRES(mutex_tvtests) { return store_find_locked(id); }

// Whether test can be reached from the test with id through dependencies,
// so that depending on id would close a cycle (a test that depends on itself
// included). Caller holds mutex_tvtests.
bool closes_cycle(const test_rec* test, int id) REQUIRES(mutex_tvtests) {
    std::unordered_set<int> seen{id};
    std::vector<int> frontier{id};
    while (!frontier.empty()) {
        int member = frontier.back();
        frontier.pop_back();
        if (member == test->id) return true;
        const test_rec* t = find_locked(member);
        if (!t) continue;
        for (int d : t->depends)
            if (seen.insert(d).second) frontier.push_back(d);
    }
    return false;
}
}  // namespace

bool tst_depends_ok(test_rec* test) {
    if (!test) return true;
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return test->depends_ok != 0;  // keep the last verdict
    if (test->depends.empty()) return true;
    bool need_pass = cfg_get_int("REQPASSDEPENDS") != 0;
    for (int id : test->depends) {
        const test_rec* other = find_locked(id);
        if (!other) continue;
        // A hand-edited store can make tests wait for each other for ever:
        // the dependency that closes the cycle does not count.
        if (closes_cycle(test, id)) {
            if (!test->cycle_logged) {
                test->cycle_logged = 1;
                lib_message(LIB_ERR, "Test %d: its dependency on test %d closes a cycle and is ignored", test->id, id);
            }
            continue;
        }
        int seq_fail, runs;
        {
            // The other test's worker changes these while it records a result.
            lib_plain_guard counters(result_text_mutex());
            seq_fail = other->seq_fail_recent;
            runs = other->run_count;
        }
        if (seq_fail != 0 || !other->depends_ok) return false;
        if (need_pass && runs <= 0) return false;
    }
    return true;
}

int tst_depends_relation(const std::vector<int>& list, int id) {
    int result = std::find(list.begin(), list.end(), id) != list.end() ? 1 : 0;
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return result;
    // Every id reachable through the dependencies of the listed tests; the
    // set stops the walk on a cycle.
    std::unordered_set<int> closure;
    std::vector<int> frontier = list;
    while (!frontier.empty()) {
        std::vector<int> next;
        for (int member : frontier) {
            const test_rec* t = find_locked(member);
            if (!t) continue;
            for (int d : t->depends)
                if (closure.insert(d).second) next.push_back(d);
        }
        frontier = std::move(next);
    }
    return closure.count(id) ? -1 : result;
}

void tst_remove_depends(test_rec* test) {
    if (!test) return;
    mutex_guard guard(mutex_tvtests, LIST_WAIT_MS, __FILE__, __LINE__);
    if (!guard) return;
    for (test_rec* t = store().head; t; t = t->next) std::erase(t->depends, test->id);
    test->depends.clear();
}

bool tst_gateway_ok() {
    test_rec gateway;
    gateway.type = PING_SCRIPT;
    gateway.script_kind = PING_SCRIPT;
    var_set(gateway.vars, "HOST", cfg_get("GWDEPENDHOST"), 1);
    var_set(gateway.vars, "COUNT", "1");
    var_set(gateway.vars, "MINCOUNT", "1");
    var_set(gateway.vars, "TIMEOUT", "2");
    var_set(gateway.vars, "MAXTIME", "2500");
    tst_run(&gateway);
    return gateway.good_recent == 1;
}
