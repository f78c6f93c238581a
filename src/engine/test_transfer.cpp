// Every test out to a definition and back: the command line's export and
// import. An import goes through the store's own reader, so a definition
// means exactly what the same test in trevalo.dat means, and it is all or
// nothing: every test is checked before the first one changes the list.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine_internal.h"
#include "engine/results_internal.h"
#include "engine/store_internal.h"

namespace {

constexpr int kMinInterval = 60;
// How often a replace looks again for the runs in progress to have ended.
constexpr int kReplaceRetryMs = 50;

// The id of a test that a replace may not take away now (running, queued,
// its run not yet released, or open in a dialog); 0 when there is none.
int busy_test_locked() REQUIRES(mutex_tvtests) {
    for (const test_rec* t = store().head; t; t = t->next)
        if (t->status == TST_RUNNING || t->status == TST_QUEUED || t->editors > 0 || t->thread) return t->id;
    return 0;
}

using param_list = std::vector<std::pair<std::string, std::string>>;

param_list explicit_params(const var_list& vars, bool with_secret = false) {
    param_list out;
    for (const var_entry* e = vars.head; e; e = e->next)
        if (!e->default_flag && (with_secret || e->name != SECRET_NAME)) out.emplace_back(e->name, e->value);
    // By name: an exported file kept under version control changes only
    // where a test did.
    std::sort(out.begin(), out.end());
    return out;
}

test_definition define(const test_rec* t) REQUIRES(mutex_tvtests) {
    test_definition d;
    d.id = t->id;
    const test_type* type = tst_type_find(t->type);
    d.type = type ? type->key : "";
    d.enabled = t->enabled();
    d.interval = t->interval;
    if (t->interval == -1) d.schedule = store_schedule_text(t);
    d.depends = t->depends;
    d.gateway = t->gateway != 0;
    d.order = t->order;
    lib_plain_guard results(result_text_mutex());
    d.params = explicit_params(t->vars);
    d.password_set = !var_get(t->vars, SECRET_NAME).empty();
    for (const action_rec* a = t->actions; a; a = a->next) {
        test_definition::action x;
        x.keyword = tst_action_keyword(a->action);
        x.enabled = a->enabled != 0;
        x.after = a->after;
        x.repeat = a->repeat != 0;
        x.repeat_every = a->repeat_every;
        x.notify_success = a->notify_success != 0;
        x.params = explicit_params(a->vars);
        d.actions.push_back(std::move(x));
    }
    return d;
}

// A value as the store writes it: one line, its escapes written out.
std::string line_value(std::string value) {
    var_encode_escapes(value);
    return value;
}

// A name the store's reader would take for something else, or a value it
// would cut: refused rather than changed on the way in.
std::string check_params(const param_list& params, int type, bool of_action) {
    for (const auto& [name, value] : params) {
        std::string why = tst_param_name_problem(name);
        if (!why.empty()) return why;
        if (value.find('\0') != std::string::npos) return "the value of " + name + " holds a NUL";
        const size_t max = store_max_value(type, of_action, name);
        if (value.size() > max) return "the value of " + name + " is longer than " + std::to_string(max) + " bytes";
    }
    return "";
}

// A parameter line as the store writes it. A name that begins like a header
// or an action line gets a blank before it, which the reader drops.
std::string param_line(const std::string& name, const std::string& value) {
    std::string line = !name.empty() && (name[0] == '%' || name[0] == '@') ? " " : "";
    return line + name + "=" + line_value(value) + "\n";
}

// The definition's reason to be refused, or empty. *params: its parameters
// as the test will have them, written as the test dialog writes them and
// with a default description when it has none.
std::string check(const test_definition& d, param_list* params) {
    int script_kind = 0;
    int type = tst_type_by_key(d.type.c_str(), &script_kind, nullptr, nullptr);
    if (d.type.empty() || type < 0) return "unknown test type " + d.type;
    if (d.interval == -1) {
        if (d.schedule.empty()) return "a schedule is missing";
    } else if (d.interval < kMinInterval) {
        return "bad interval " + std::to_string(d.interval) + ": at least 60 seconds, or -1 with a schedule";
    }
    for (const test_definition::action& a : d.actions) {
        if (tst_action_by_keyword(a.keyword.c_str()) < 0) return "unknown action " + a.keyword;
        if (a.after < 1 || a.repeat_every < 1) return "bad action " + a.keyword + ": after and repeat_every are at least 1";
    }
    std::string why = check_params(d.params, type, false);
    for (const test_definition::action& a : d.actions)
        if (why.empty()) why = check_params(a.params, type, true);
    if (!why.empty()) return why;
    // The names and checks of the command line's add and of the test
    // dialog's OK, on the parameters as the test would have them.
    test_edit edit;
    edit.type = type;
    edit.script_kind = script_kind;
    var_share(edit.vars, tst_default_vars(type, script_kind == 0));  // as the loader gives them
    for (const auto& [name, value] : d.params) {
        why = tst_edit_set_param(edit, name, value, true);
        if (!why.empty()) return why;
    }
    why = tst_edit_check(edit);
    if (why.empty()) *params = explicit_params(edit.vars, true);
    return why;
}

// The definition in the store's format, under its own id, with params as
// its parameters.
std::string store_text(const test_definition& d, const param_list& params) {
    std::string out = "%" + std::to_string(d.id) + "\t" + d.type + "\t" + (d.enabled ? "-1" : "0") + "\t" +
                      (d.interval == -1 ? d.schedule : std::to_string(d.interval)) + "\t";
    std::string deps;
    for (int id : d.depends) deps += (deps.empty() ? "" : ",") + std::to_string(id);
    if (d.gateway) deps += deps.empty() ? "G" : ",G";
    out += (deps.empty() ? "None" : deps) + "\t" + std::to_string(d.order) + "\n";
    for (const auto& [name, value] : params) out += param_line(name, value);
    for (const test_definition::action& a : d.actions) {
        out += "@" + a.keyword + "\t" + (a.enabled ? "1" : "0") + "\t" + std::to_string(a.after) + "\t" +
               std::to_string(a.repeat ? a.repeat_every : -a.repeat_every) + "\t" + (a.notify_success ? "1" : "0") + "\n";
        for (const auto& [name, value] : a.params) out += param_line(name, value);
    }
    return out;
}

void free_all(std::vector<test_rec*>& tests) {
    for (test_rec* t : tests) store_free_test(t);
    tests.clear();
}

}  // namespace

bool tst_export(std::vector<test_definition>* out, int wait_ms) {
    tst_store_init();
    out->clear();
    mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
    if (!guard) return false;
    for (const test_rec* t = store().head; t; t = t->next)
        if (!t->delete_mark) out->push_back(define(t));
    std::sort(out->begin(), out->end(), [](const test_definition& a, const test_definition& b) { return a.id < b.id; });
    return true;
}

std::string tst_import(const std::vector<test_definition>& tests, bool replace, int wait_ms, std::vector<int>* ids) {
    tst_store_init();
    if (ids) ids->clear();
    std::string text;
    std::unordered_set<int> seen;
    for (size_t i = 0; i < tests.size(); ++i) {
        const test_definition& d = tests[i];
        const std::string which = "test " + std::to_string(i + 1) + " (id " + std::to_string(d.id) + ")";
        param_list params;
        std::string why = check(d, &params);
        if (!why.empty()) return which + ": " + why;
        if (d.id > 0 && !seen.insert(d.id).second) return which + ": the id is given twice";
        text += store_text(d, params);
    }
    int highest = 0;
    std::vector<test_rec*> parsed = store_parse_text(text, &highest);
    if (parsed.size() != tests.size()) {
        free_all(parsed);
        return "the tests could not be read back";
    }
    std::vector<test_rec*> replaced;
    // A replace waits a while for the runs in progress to end: on a busy
    // monitor some test is nearly always running.
    const int64_t give_up = tick_ms() + wait_ms;
    for (;;) {
        mutex_guard guard(mutex_tvtests, wait_ms, __FILE__, __LINE__);
        if (!guard) {
            free_all(parsed);
            return "the monitor is busy; nothing was imported";
        }
        store_state& s = store();
        if (replace) {
            const int busy = busy_test_locked();
            if (busy != 0) {
                if (tick_ms() < give_up) {
                    guard.release();
                    sleep_ms(kReplaceRetryMs);
                    continue;
                }
                free_all(parsed);
                return "test " + std::to_string(busy) + " is running or open; nothing was imported";
            }
            while (s.head) {
                test_rec* t = s.head;
                store_unlink_locked(t);
                replaced.push_back(t);
            }
        }
        // Ids are kept where free; the others get new ones, and the
        // dependencies on them follow.
        std::unordered_map<int, int> renamed;
        for (test_rec* t : parsed) {
            int wanted = t->id;
            if (wanted <= 0 || s.by_id.count(wanted)) t->id = store_new_id();
            if (wanted > s.highest_id) s.highest_id = wanted;
            renamed[wanted] = t->id;
            s.by_id[t->id] = t;
            if (t->id > s.highest_id) s.highest_id = t->id;
        }
        for (test_rec* t : parsed) {
            for (int& dep : t->depends) {
                auto it = renamed.find(dep);
                if (it != renamed.end()) dep = it->second;
            }
            t->status = TST_IDLE;
        }
        for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
            (*it)->next = s.head;
            s.head = *it;
        }
        std::unordered_set<int> present = store_ids();
        for (test_rec* t : parsed) store_drop_missing_depends(t, present);
        int count = 0;
        for (test_rec* t = s.head; t; t = t->next) ++count;
        s.count = count;
        // Once the lock goes the tests are the list's: a delete may free
        // them at any moment. Their rows and ids are taken now.
        for (test_rec* t : parsed) {
            tst_add_row(t, false);
            if (ids) ids->push_back(t->id);
        }
        break;
    }
    tst_free_unlinked(replaced);
    tst_request_save();
    tst_wake_engine();
    return "";
}
