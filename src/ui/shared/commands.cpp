// The commands on the tests that the command line gives, run where the tests
// are: inside the running monitor (through the control channel) or on the
// store loaded by the command itself. Output is text for people or JSON for
// scripts; a command that changes nothing it was asked to change says why.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "ui/shared/shared.h"

namespace {

using json = nlohmann::ordered_json;

// How long a command waits for the tests lock of a busy monitor.
constexpr int kCommandWaitMs = 10000;

// Descriptions and results are the user's bytes: text that is not UTF-8
// is replaced, never a reason to fail.
std::string dump(const json& j, int indent = -1) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

// The list in JSON, exactly as dump(array of objects, 2) writes it, one test
// at a time: a tree of tens of thousands of objects cost more than the rest
// of the command. Only the strings go through the library, for their escapes.
std::string listing_json_text(const std::vector<test_snapshot>& tests) {
    if (tests.empty()) return "[]";
    std::string out = "[\n";
    auto field = [&out](const char* name, const std::string& value, bool last = false) {
        out += "    \"";
        out += name;
        out += "\": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    auto text = [](const std::string& s) { return dump(json(s)); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    for (size_t i = 0; i < tests.size(); ++i) {
        const test_snapshot& t = tests[i];
        out += "  {\n";
        field("id", std::to_string(t.id));
        field("type", text(t.type_key));
        field("description", text(t.description));
        field("host", text(t.row[COL_HOST]));
        field("enabled", flag(t.enabled));
        field("status", text(t.row[COL_STATUS]));
        field("last_tested", text(t.row[COL_LAST_TESTED]));
        field("passed", std::to_string(t.good_recent));
        field("failed", std::to_string(t.bad_recent));
        field("last_result", text(t.row[COL_LAST_RESULT]), true);
        out += i + 1 < tests.size() ? "  },\n" : "  }\n";
    }
    out += "]";
    return out;
}

// The list as aligned columns: ID, the window's columns, Enabled. The cells
// are read where they stand in the snapshot: with tens of thousands of tests
// a copy of every cell cost more than the rest of the listing.
std::string listing_text(const std::vector<test_snapshot>& tests) {
    static constexpr int columns[] = {COL_DESCRIPTION, COL_TYPE, COL_STATUS, COL_LAST_TESTED,
                                      COL_PASSED,      COL_FAILED, COL_HOST, COL_LAST_RESULT};
    constexpr size_t kCells = 2 + std::size(columns);
    std::vector<std::string> ids;
    ids.reserve(tests.size());
    for (const test_snapshot& t : tests) ids.push_back(std::to_string(t.id));
    // Cell i of test r, or of the heading when r is tests.size().
    auto cell = [&](size_t r, size_t i) -> std::string_view {
        if (r == tests.size()) return i == 0 ? "ID" : i == 1 ? "Enabled" : ui_column_name(columns[i - 2]);
        if (i == 0) return ids[r];
        if (i == 1) return tests[r].enabled ? "yes" : "no";
        return tests[r].row[columns[i - 2]];
    };
    std::vector<size_t> width(kCells, 0);
    for (size_t r = 0; r <= tests.size(); ++r)
        for (size_t i = 0; i < kCells; ++i) width[i] = std::max(width[i], cell(r, i).size());
    size_t line_width = 0;
    for (size_t w : width) line_width += w + 2;
    std::string out;
    out.reserve((tests.size() + 1) * (line_width + 1));
    auto add_line = [&](size_t r) {
        const size_t start = out.size();
        for (size_t i = 0; i < kCells; ++i) {
            std::string_view c = cell(r, i);
            out += c;
            if (i + 1 < kCells) out.append(width[i] - c.size() + 2, ' ');
        }
        size_t last = out.find_last_not_of(' ');
        out.resize(last == std::string::npos || last < start ? start : last + 1);
        out += '\n';
    };
    add_line(tests.size());
    for (size_t r = 0; r < tests.size(); ++r) add_line(r);
    return out;
}

ui_command_result run_list(const ui_command& c) {
    ui_command_result r;
    engine_snapshot snap;
    if (!tst_snapshot(&snap, kCommandWaitMs, true)) {
        r.status = 1;
        r.err = "trevalo: the monitor is busy; try again\n";
        return r;
    }
    if (c.json) {
        r.out = listing_json_text(snap.tests) + "\n";
    } else {
        r.out = listing_text(snap.tests);
    }
    return r;
}

ui_command_result run_on_ids(const ui_command& c, id_command command) {
    ui_command_result r;
    std::vector<id_outcome> outcomes = tst_apply_ids(command, c.ids, kCommandWaitMs);
    for (size_t i = 0; i < c.ids.size(); ++i) {
        const std::string test = "test " + std::to_string(c.ids[i]);
        switch (outcomes[i]) {
            case ID_DONE: r.changed = true; break;
            case ID_NO_TEST: r.err += "trevalo: no test has the id " + std::to_string(c.ids[i]) + "\n"; break;
            case ID_ACTIVE: r.err += "trevalo: " + test + " is running; try again when it has ended\n"; break;
            case ID_BUSY: r.err += "trevalo: the monitor is busy; " + test + " was left as it was\n"; break;
        }
        if (outcomes[i] != ID_DONE) r.status = 1;
    }
    return r;
}

// The whole of a run's log; empty when the test keeps none.
std::string read_log(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run through the running engine; its log, when the test keeps one, is
// the output, as a run in the foreground prints it.
ui_command_result run_test(const ui_command& c) {
    ui_command_result r;
    if (c.ids.size() != 1) {
        r.status = 64;
        r.err = "trevalo: run needs one test id\n";
        return r;
    }
    const int id = c.ids[0];
    std::string why;
    run_outcome outcome = tst_run_and_wait(id, &why);
    r.status = outcome;
    if (outcome == RUN_NO_TEST) r.err = "Trevalo: no test has the id " + std::to_string(id) + "\n";
    else if (!why.empty()) r.err = "Trevalo: " + why + "\n";
    else r.out = read_log(tst_log_path_id(id));
    return r;
}

ui_command_result failure(int status, const std::string& text) {
    ui_command_result r;
    r.status = status;
    r.err = "trevalo: " + text + "\n";
    return r;
}

// The POP password is never shown: only whether it is set.
bool is_secret(const std::string& name) { return name == "POPPASS"; }

json test_json(const test_edit& e, const std::vector<int>& depends, bool gateway) {
    json params = json::object();
    for (const var_entry* v = e.vars.head; v; v = v->next)
        if (!v->default_flag) params[v->name] = is_secret(v->name) ? json(v->value.empty() ? "(not set)" : "(set)") : json(v->value);
    json actions = json::array();
    for (const action_rec* a = e.actions; a; a = a->next) {
        json action_params = json::object();
        for (const var_entry* v = a->vars.head; v; v = v->next)
            if (!v->default_flag) action_params[v->name] = v->value;
        actions.push_back(json{{"action", tst_action_keyword(a->action)},
                               {"enabled", a->enabled != 0},
                               {"after", a->after},
                               {"repeat", a->repeat != 0},
                               {"repeat_every", a->repeat_every},
                               {"notify_success", a->notify_success != 0},
                               {"parameters", action_params}});
    }
    const test_type* t = tst_type_find(e.type);
    return json{{"id", e.id},
                {"type", t ? t->key : ""},
                {"enabled", e.enabled},
                {"interval", e.interval},
                {"parameters", params},
                {"actions", actions},
                {"depends", depends},
                {"gateway", gateway}};
}

std::string test_text(const json& t) {
    std::string out = "Test " + std::to_string(t["id"].get<int>()) + ": " + t["type"].get<std::string>() + "\n";
    out += std::string("Enabled: ") + (t["enabled"].get<bool>() ? "yes" : "no") + "\n";
    int interval = t["interval"].get<int>();
    out += interval >= 0 ? "Interval: " + std::to_string(interval) + " s\n" : std::string("Interval: on a schedule\n");
    out += "Parameters:\n";
    for (const auto& [name, value] : t["parameters"].items()) out += "  " + name + "=" + value.get<std::string>() + "\n";
    if (!t["actions"].empty()) out += "Actions:\n";
    for (const json& a : t["actions"]) {
        out += "  " + a["action"].get<std::string>() + (a["enabled"].get<bool>() ? "" : " (off)") + ", after " +
               std::to_string(a["after"].get<int>()) + " failures";
        if (a["repeat"].get<bool>()) out += ", again every " + std::to_string(a["repeat_every"].get<int>());
        if (a["notify_success"].get<bool>()) out += ", and on success";
        for (const auto& [name, value] : a["parameters"].items()) out += "; " + name + "=" + value.get<std::string>();
        out += "\n";
    }
    std::string deps;
    for (const json& d : t["depends"]) deps += (deps.empty() ? "" : ", ") + std::to_string(d.get<int>());
    out += "Depends on: " + (deps.empty() ? std::string("none") : deps) +
           (t["gateway"].get<bool>() ? " (gateway check on)" : "") + "\n";
    return out;
}

std::string open_failure(edit_open_result opened, int id) {
    switch (opened) {
        case OPEN_NONE: return "no test has the id " + std::to_string(id);
        case OPEN_ACTIVE: return "test " + std::to_string(id) + " is running; try again when it has ended";
        default: return "the monitor is busy; try again";
    }
}

ui_command_result show_test(const ui_command& c) {
    if (c.ids.size() != 1) return failure(64, "show needs one test id");
    test_edit edit;
    edit_open_result opened = tst_edit_begin(c.ids[0], false, &edit, kCommandWaitMs);
    if (opened != OPEN_PINNED) return failure(1, open_failure(opened, c.ids[0]));
    std::vector<int> depends;
    bool gateway = false;
    tst_depends_choices(edit.id, nullptr, &depends, &gateway, kCommandWaitMs);
    json t = test_json(edit, depends, gateway);
    tst_edit_end(edit, false);
    ui_command_result r;
    r.out = c.json ? dump(t, 2) + "\n" : test_text(t);
    return r;
}

// Applies the assignments and OK's checks, then stores the edit; on any
// refusal nothing is stored and the reason names what was wrong.
ui_command_result store_edit(const ui_command& c, test_edit& edit) {
    for (const auto& [name, value] : c.assignments) {
        std::string why = tst_edit_set(edit, name, value);
        if (!why.empty()) return failure(1, why);
    }
    std::string why = tst_edit_check(edit);
    if (!why.empty()) return failure(1, why);
    if (tst_edit_commit(edit, kCommandWaitMs) != EDIT_APPLIED)
        return failure(1, "test " + std::to_string(edit.id) + " is running; try again when it has ended");
    ui_command_result r;
    r.changed = true;
    return r;
}

ui_command_result set_test(const ui_command& c) {
    if (c.ids.size() != 1) return failure(64, "set needs one test id");
    test_edit edit;
    edit_open_result opened = tst_edit_begin(c.ids[0], true, &edit, kCommandWaitMs);
    if (opened != OPEN_PINNED) return failure(1, open_failure(opened, c.ids[0]));
    ui_command_result r = store_edit(c, edit);
    tst_edit_end(edit, r.changed);
    return r;
}

ui_command_result add_test(const ui_command& c) {
    int type = -1;
    std::string key = c.type;
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const new_menu_item& item : tst_new_menu()) {
        const test_type* t = tst_type_find(item.type_id);
        if (item.shown && t && key == t->key) type = t->id;
    }
    if (type < 0) {
        std::string known;
        for (const new_menu_item& item : tst_new_menu())
            if (item.shown) known += std::string(known.empty() ? "" : ", ") + tst_type_find(item.type_id)->key;
        return failure(1, "unknown test type " + c.type + " (one of " + known + ")");
    }
    test_edit edit;
    edit_open_result opened = tst_edit_begin_new(type, &edit, kCommandWaitMs);
    if (opened != OPEN_PINNED) return failure(1, open_failure(opened, 0));
    ui_command_result r = store_edit(c, edit);
    // A refused new test goes again.
    tst_edit_end(edit, r.changed);
    if (r.changed) r.out = std::to_string(edit.id) + "\n";
    return r;
}

}  // namespace

ui_command_result ui_command_execute(const ui_command& c) {
    if (c.name == "run") return run_test(c);
    if (c.name == "show") return show_test(c);
    if (c.name == "set") return set_test(c);
    if (c.name == "add") return add_test(c);
    if (c.name == "list") return run_list(c);
    if (c.name == "enable") return run_on_ids(c, IDS_ENABLE);
    if (c.name == "disable") return run_on_ids(c, IDS_DISABLE);
    if (c.name == "delete") return run_on_ids(c, IDS_DELETE);
    if (c.name == "clear") return run_on_ids(c, IDS_CLEAR);
    ui_command_result r;
    r.status = 64;
    r.err = "trevalo: unknown command " + c.name + "\n";
    return r;
}

std::string ui_command_to_json(const ui_command& c) {
    json assignments = json::array();
    for (const auto& [name, value] : c.assignments) assignments.push_back(json::array({name, value}));
    return dump(json{{"command", c.name}, {"ids", c.ids}, {"json", c.json}, {"type", c.type}, {"assignments", assignments}});
}

bool ui_command_from_json(const std::string& text, ui_command* c) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    try {
        c->name = j.at("command").get<std::string>();
        c->ids = j.value("ids", std::vector<int>{});
        c->json = j.value("json", false);
        c->type = j.value("type", "");
        c->assignments.clear();
        for (const json& a : j.value("assignments", json::array()))
            c->assignments.emplace_back(a.at(0).get<std::string>(), a.at(1).get<std::string>());
    } catch (const json::exception&) {
        return false;
    }
    return true;
}

std::string ui_result_to_json(const ui_command_result& r) {
    return dump(json{{"status", r.status}, {"out", r.out}, {"err", r.err}, {"changed", r.changed}});
}

bool ui_result_from_json(const std::string& text, ui_command_result* r) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    try {
        r->status = j.at("status").get<int>();
        r->out = j.value("out", "");
        r->err = j.value("err", "");
        r->changed = j.value("changed", false);
    } catch (const json::exception&) {
        return false;
    }
    return true;
}
