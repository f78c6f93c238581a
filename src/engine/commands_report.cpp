// The commands of report scripts: GETTPLLINE, PUTTPLLINE, GETTESTS,
// GETFAILED, OUTPUT and FOPEN. GETTESTS also serves the e-mail notification.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "engine/commands_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

// ---- Template lines ----------------------------------------------------------------

int tst_run_gettplline(script_run& run, const scr_args& args) {
    if (!run.test_vars) return 0;
    const var_entry* found = var_find(*run.test_vars, args[0]);
    if (!found || found->value.empty()) return 0;
    var_entry* source = var_own(*run.test_vars, found);  // the line is taken off its text
    if (!source) return 0;
    std::string& text = source->value;
    size_t end = text.find_first_of("\r\n");
    // The line is stored as written, except that a double quote becomes
    // %qt%: the line travels inside a quoted argument of the generated
    // script, where a quote would end it, and %qt% gives the quote back
    // when the line is output.
    std::string line;
    for (char c : std::string_view(text).substr(0, end)) {
        if (c == '"')
            line += "%qt%";
        else
            line.push_back(c);
    }
    var_set(run.locals, args[1], line, 1);
    // A last line without a line end is stored but not meant to be output.
    if (end == std::string::npos) return 0;
    size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.erase(0, next);
    return 1;
}

int tst_run_puttplline(script_run& run, const scr_args& args) {
    return scr_append(run, "SCRIPTOUT", args[0]) != nullptr;
}

// ---- GETTESTS ------------------------------------------------------------------------

namespace {

constexpr char kInProgress = '#';

// Copies test's variables into the run's locals as T_NAME. Raw form: the
// values are already decoded in the test, and some came from servers.
void publish_test(script_run& run, test_rec* test) {
    var_clear_prefixed(run.locals, "T_");
    // A running test's worker publishes its results meanwhile; it changes the
    // list only under the result lock, so the copy is taken under it too.
    lib_plain_guard guard(result_text_mutex());
    for (const var_entry* e = test->vars.head; e; e = e->next) {
        std::string name = "T_" + e->name;
        if (name.size() > 999) name.resize(999);
        var_set(run.locals, name, e->value, 1);
    }
}

// The ids after the current one, as the iteration state: "#12\n7\n3". The
// mark tells a state in progress from the "0" that starts an iteration,
// whatever the ids are.
std::string join_ids(const std::vector<test_rec*>& tests, size_t from) {
    std::string out(1, kInProgress);
    for (size_t i = from; i < tests.size(); ++i) {
        if (out.size() > 1) out.push_back('\n');
        out += std::to_string(tests[i]->id);
    }
    return out;
}

}  // namespace

namespace {

// The test the iteration in the local name comes to next; the local moves
// on. Null at the end. A test not yet saved from its dialog (status new) is
// copied into the run here, under the list lock, since cancelling the dialog
// removes it whatever else holds it, and it has no statistics yet; any other
// is pinned against deletion (*pinned set) for the caller to copy and unpin.
test_rec* next_test(script_run& run, const std::string& name, bool* pinned) {
    *pinned = false;
    std::string state = var_get(run.locals, name);
    mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
    if (!guard) return nullptr;
    test_rec* current = nullptr;
    if (!state.empty() && state[0] == '0') {
        std::vector<test_rec*> tests;
        // A test marked for deletion is on its way out: it is passed over.
        for (test_rec* t = tst_next(nullptr); t; t = tst_next(t))
            if (!t->delete_mark) tests.push_back(t);
        if (tests.empty()) return nullptr;
        // Descriptions are copied under the result lock: running tests
        // change their variable lists meanwhile.
        std::vector<std::pair<std::string, test_rec*>> keyed;
        keyed.reserve(tests.size());
        for (test_rec* t : tests) keyed.emplace_back(tst_row_state(t).description, t);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) tests[i] = keyed[i].second;
        current = tests[0];
        var_set(run.locals, name, join_ids(tests, 1), 1);
    } else {
        // A test deleted since the iteration began is passed over, so that
        // the tests after it still get their turn. Each step takes one id
        // off the list, so the iteration always ends.
        if (state.empty() || state[0] != kInProgress) return nullptr;
        std::string_view rest = std::string_view(state).substr(1);
        while (!current) {
            if (rest.empty()) return nullptr;
            size_t lf = rest.find('\n');
            int id = lib_read_int(rest.substr(0, lf));
            rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
            current = store_find_locked(id);
            if (current && current->delete_mark) current = nullptr;
        }
        var_set(run.locals, name, std::string(1, kInProgress) + std::string(rest), 1);
    }
    if (current->status == TST_NEW) {
        publish_test(run, current);
    } else {
        ++current->editors;
        *pinned = true;
    }
    return current;
}

}  // namespace

int tst_run_gettests(script_run& run, const scr_args& args) {
    if (tst_count() == 0) return 0;
    bool pinned = false;
    test_rec* current = next_test(run, args[0], &pinned);
    if (!current) return 0;
    if (pinned) {
        // The statistics are read outside the list lock: the summary lock is
        // never taken under another. A running test's worker reads its
        // variables without the result lock and sets its statistics itself
        // as its run begins, so they are set here only for a test that is
        // not running; its lock is only tried.
        {
            mutex_guard own(current->lock, 1, __FILE__, __LINE__);
            if (own) tst_publish_stats_once(current);
        }
        publish_test(run, current);
        --current->editors;
    }
    return 1;
}

// ---- GETFAILED ------------------------------------------------------------------------

namespace {
// Bounds the failure list built from FAILRECORDCNT, so that an absurd setting
// cannot exhaust memory.
constexpr int max_fail_records = 10000;
}  // namespace

int tst_run_getfailed(script_run& run, const scr_args& args) {
    const std::string& name = args[0];
    std::string state = var_get(run.locals, name);
    if (state == "0") {
        int count = std::min(cfg_get_int("FAILRECORDCNT"), max_fail_records);
        state.clear();
        for (int i = 1; i <= count; ++i) {
            const std::string* value = scr_lookup(run, "T_LAST_" + std::to_string(i));
            if (i > 1) state.push_back('\n');
            state += value && !value->empty() ? *value : std::string("No record");
        }
    }
    if (state.empty()) {
        var_set(run.locals, name, "", 1);
        return 0;
    }
    size_t lf = state.find('\n');
    var_set(run.locals, "T_FAILTIME", std::string_view(state).substr(0, lf), 1);
    var_set(run.locals, name, lf == std::string::npos ? std::string() : state.substr(lf + 1), 1);
    return 1;
}

// ---- OUTPUT and FOPEN ------------------------------------------------------------------

namespace {

// SMTP ends a message at a line holding only "."; a line of report text that
// begins with "." gets a second one, which the receiving server removes.
std::string dot_stuffed(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) out.push_back('.');
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

int tst_run_output(script_run& run, const scr_args& args) {
    const std::string& text = args[0];
    const char method = args[1].empty() ? 0 : args[1][0];
    if (method == 'F') {
        const std::string* path = scr_lookup(run, "OUTFILE");
        if (!path) return 0;
        FILE* f = fopen(path->c_str(), "abe");
        if (!f) return 0;
        // One text line, ended the way text files end here.
        bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fputc('\n', f) != EOF;
        return fclose(f) == 0 && ok;
    }
    if (method == 'I') {
        sleep_ms(100);  // spaces out the lines sent to the SMTP server
        scr_args send_args;
        send_args[0] = dot_stuffed(text);
        if (!tst_run_send(run, send_args)) return 0;
        test_rec* test = cmd_test(run);
        return test && test->channel && tcp_printf(test->channel, "\r\n");
    }
    return 1;
}

int tst_run_fopen(script_run&, const scr_args& args) {
    FILE* f = fopen(args[0].c_str(), "wbe");
    if (!f) return 0;
    return fclose(f) == 0;
}
