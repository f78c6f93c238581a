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
// Most strings (ids, hosts, "Never") need no escape at all: printable
// ASCII without quote or backslash is written as it stands, exactly as the
// library would; anything else goes through the library.
void append_json_string(std::string& out, std::string_view s) {
    const bool plain = std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        // The library's text brings its own quotes, so this path returns before the ones added
        // below.
        out += dump(json(std::string(s)));
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

std::string listing_json_text(const std::vector<test_snapshot>& tests) {
    // The library writes an empty array as "[]" even when indenting; the frame below would give a
    // bracket on each of two lines.
    if (tests.empty()) return "[]";
    std::string out = "[\n";
    // About 300 bytes a test: one allocation instead of a string grown and
    // copied a dozen times over.
    out.reserve(tests.size() * 320);
    // Four blanks are two levels of the indent of 2: the array, then the object.
    auto name = [&out](const char* field) {
        out += "    \"";
        out += field;
        out += "\": ";
    };
    // Writes value as it stands, so it is for numbers and true or false only; strings must go
    // through text_field to be quoted and escaped. JSON allows no comma after the final field,
    // hence last.
    auto field = [&](const char* field_name, const std::string& value, bool last = false) {
        name(field_name);
        out += value;
        out += last ? "\n" : ",\n";
    };
    auto text_field = [&](const char* field_name, const std::string& value, bool last = false) {
        name(field_name);
        append_json_string(out, value);
        out += last ? "\n" : ",\n";
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    for (size_t i = 0; i < tests.size(); ++i) {
        const test_snapshot& t = tests[i];
        out += "  {\n";
        field("id", std::to_string(t.id));
        text_field("type", t.type_key);
        text_field("description", t.description);
        text_field("host", t.row[COL_HOST]);
        field("enabled", flag(t.enabled));
        text_field("status", t.row[COL_STATUS]);
        text_field("last_tested", t.row[COL_LAST_TESTED]);
        field("passed", std::to_string(t.good_recent));
        field("failed", std::to_string(t.bad_recent));
        text_field("last_result", t.row[COL_LAST_RESULT], true);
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
    // The 2 counts ID and Enabled, which come before the entries of columns; cell() therefore
    // subtracts 2 to find the list column.
    constexpr size_t kCells = 2 + std::size(columns);
    // cell() returns views into these strings, so the vector is filled completely before the first
    // call and must not change while the lines are built.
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
    // Runs one past the last test on purpose: that index is the heading, which has to count
    // towards the widths too.
    for (size_t r = 0; r <= tests.size(); ++r)
        for (size_t i = 0; i < kCells; ++i) width[i] = std::max(width[i], cell(r, i).size());
    size_t line_width = 0;
    for (size_t w : width) line_width += w + 2;
    std::string out;
    // Room for the heading and all tests at full width, with one character more for each newline.
    // Trimming only makes lines shorter, so out does not have to grow.
    out.reserve((tests.size() + 1) * (line_width + 1));
    auto add_line = [&](size_t r) {
        const size_t start = out.size();
        for (size_t i = 0; i < kCells; ++i) {
            std::string_view c = cell(r, i);
            out += c;
            // Pads to the column's width and a gap of two: "no" under "Enabled" gets 7 - 2 + 2 = 7
            // blanks. The last column is not padded.
            if (i + 1 < kCells) out.append(width[i] - c.size() + 2, ' ');
        }
        // Removes the blanks left when the last cells are empty. The comparison with start keeps
        // the search from reaching into the line before, should a row be all blanks.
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
    // Waits at most kCommandWaitMs, 10 seconds; a false result is reported as a busy monitor, with
    // no partial list.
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
    // The outcomes stand in the order of c.ids, so outcomes[i] belongs to c.ids[i].
    std::vector<id_outcome> outcomes = tst_apply_ids(command, c.ids, kCommandWaitMs);
    for (size_t i = 0; i < c.ids.size(); ++i) {
        const std::string test = "test " + std::to_string(c.ids[i]);
        switch (outcomes[i]) {
            case ID_DONE:
                r.changed = true;
                r.changed_ids.push_back(c.ids[i]);
                break;
            case ID_NO_TEST: r.err += "trevalo: no test has the id " + std::to_string(c.ids[i]) + "\n"; break;
            case ID_ACTIVE: r.err += "trevalo: " + test + " is running; try again when it has ended\n"; break;
            case ID_BUSY: r.err += "trevalo: the monitor is busy; " + test + " was left as it was\n"; break;
        }
        // One refused id makes the status 1 without undoing the others. For ids 3 and 99, with no
        // test 99, changed_ids holds 3, the error names 99 and the status is 1.
        if (outcomes[i] != ID_DONE) r.status = 1;
    }
    return r;
}

// The whole of a run's log; empty when the test keeps none.
std::string read_log(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error, which is what a test
    // without a log needs. Binary mode leaves the line ends as they are.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run through the running engine; its log, when the test keeps one, is
// the output, as a run in the foreground prints it.
ui_command_result run_test(const ui_command& c) {
    ui_command_result r;
    // The count is checked here too, since a command read by ui_command_from_json can carry any
    // number of ids.
    if (c.ids.size() != 1) {
        r.status = 64;
        r.err = "trevalo: run needs one test id\n";
        return r;
    }
    const int id = c.ids[0];
    std::string why;
    run_outcome outcome = tst_run_and_wait(id, &why);
    // The outcome itself is the exit status, as in ui_run_once, so the values of run_outcome are
    // part of what scripts see.
    r.status = outcome;
    if (outcome == RUN_NO_TEST) r.err = "Trevalo: no test has the id " + std::to_string(id) + "\n";
    else if (!why.empty()) r.err = "Trevalo: " + why + "\n";
    else r.out = read_log(tst_log_path_id(id));
    return r;
}

// Adds the program's name and the newline, so callers pass the bare reason.
ui_command_result failure(int status, const std::string& text) {
    ui_command_result r;
    r.status = status;
    r.err = "trevalo: " + text + "\n";
    return r;
}

// Serves both show and export. read_definition reads these keys back and test_text prints from
// them, so a key renamed here must be renamed there too.
json definition_json(const test_definition& d) {
    json params = json::object();
    // Values are stored as JSON strings, numbers included; test_text relies on that when it reads
    // them as std::string.
    for (const auto& [name, value] : d.params) params[name] = value;
    json actions = json::array();
    for (const test_definition::action& a : d.actions) {
        json action_params = json::object();
        for (const auto& [name, value] : a.params) action_params[name] = value;
        actions.push_back(json{{"action", a.keyword},
                               {"enabled", a.enabled},
                               {"after", a.after},
                               {"repeat", a.repeat},
                               {"repeat_every", a.repeat_every},
                               {"notify_success", a.notify_success},
                               {"parameters", action_params}});
    }
    json t = json{{"id", d.id}, {"type", d.type}, {"enabled", d.enabled}, {"interval", d.interval}};
    // An interval of -1 means the test runs on a schedule. Otherwise the key is left out, and
    // test_text goes by its presence.
    if (d.interval == -1) t["schedule"] = d.schedule;
    t["parameters"] = params;
    // The POP password never leaves the store: only whether there is one.
    if (d.password_set) t["password_set"] = true;
    t["actions"] = actions;
    t["depends"] = d.depends;
    t["gateway"] = d.gateway;
    t["order"] = d.order;
    return t;
}

// A JSON value as a parameter's text.
bool param_text(const json& v, std::string* out) {
    // The integer 300 becomes "300" and true becomes "1", the form that assignments such as
    // ENABLED=1 use. Fractions, null, arrays and objects are refused.
    if (v.is_string()) *out = v.get<std::string>();
    else if (v.is_number_integer()) *out = std::to_string(v.get<long long>());
    else if (v.is_boolean()) *out = v.get<bool>() ? "1" : "0";
    else return false;
    return true;
}

bool read_params(const json& j, std::vector<std::pair<std::string, std::string>>* out, std::string* why) {
    // Null is what the callers pass when the "parameters" key is absent, so it counts as no
    // parameters.
    if (j.is_null()) return true;
    if (!j.is_object()) {
        *why = "parameters must be an object";
        return false;
    }
    for (const auto& [name, value] : j.items()) {
        std::string text;
        if (!param_text(value, &text)) {
            *why = "the value of " + name + " must be a string or a number";
            return false;
        }
        out->emplace_back(name, text);
    }
    return true;
}

// One test of an import file; false with *why naming what is wrong.
bool read_definition(const json& j, test_definition* d, std::string* why) {
    if (!j.is_object()) {
        *why = "not an object";
        return false;
    }
    try {
        d->id = j.value("id", 0);
        // "type" is required, as is "action" in each action; the other keys have defaults, so a
        // test may be given as little as its type. A missing required key or a value of the wrong
        // kind throws, and the catch below turns that into *why.
        d->type = j.at("type").get<std::string>();
        d->enabled = j.value("enabled", true);
        d->interval = j.value("interval", 300);
        d->schedule = j.value("schedule", "");
        if (!read_params(j.value("parameters", json()), &d->params, why)) return false;
        for (const json& a : j.value("actions", json::array())) {
            test_definition::action x;
            x.keyword = a.at("action").get<std::string>();
            // An action that does not say otherwise is off, whereas a test without "enabled" is
            // on.
            x.enabled = a.value("enabled", false);
            x.after = a.value("after", 3);
            x.repeat = a.value("repeat", false);
            x.repeat_every = a.value("repeat_every", 3);
            x.notify_success = a.value("notify_success", false);
            if (!read_params(a.value("parameters", json()), &x.params, why)) return false;
            d->actions.push_back(std::move(x));
        }
        d->depends = j.value("depends", std::vector<int>{});
        d->gateway = j.value("gateway", false);
        d->order = j.value("order", 0);
    } catch (const json::exception& e) {
        *why = e.what();
        return false;
    }
    return true;
}

// Expects the object made by definition_json. On a const object operator[] needs the key to exist,
// so the optional ones are asked for with contains() or value().
std::string test_text(const json& t) {
    std::string out = "Test " + std::to_string(t["id"].get<int>()) + ": " + t["type"].get<std::string>() + "\n";
    if (t.contains("schedule")) out += "Schedule: " + t["schedule"].get<std::string>() + "\n";
    out += std::string("Enabled: ") + (t["enabled"].get<bool>() ? "yes" : "no") + "\n";
    int interval = t["interval"].get<int>();
    out += interval >= 0 ? "Interval: " + std::to_string(interval) + " s\n" : std::string("Interval: on a schedule\n");
    out += "Parameters:\n";
    for (const auto& [name, value] : t["parameters"].items()) out += "  " + name + "=" + value.get<std::string>() + "\n";
    if (t.value("password_set", false)) out += "  POPPASS is set\n";
    if (!t["actions"].empty()) out += "Actions:\n";
    for (const json& a : t["actions"]) {
        // With enabled false, after 3, repeat true and repeat_every 5, the keyword is followed by
        // " (off), after 3 failures, again every 5".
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

// Only for results other than OPEN_PINNED: a pinned test would fall into the default and be called
// busy.
std::string open_failure(edit_open_result opened, int id) {
    switch (opened) {
        case OPEN_NONE: return "no test has the id " + std::to_string(id);
        case OPEN_ACTIVE: return "test " + std::to_string(id) + " is running; try again when it has ended";
        default: return "the monitor is busy; try again";
    }
}

ui_command_result show_test(const ui_command& c) {
    if (c.ids.size() != 1) return failure(64, "show needs one test id");
    std::vector<test_definition> all;
    // Fetches all definitions and picks the one asked for, so the text matches what an export
    // would hold.
    if (!tst_export(&all, kCommandWaitMs)) return failure(1, "the monitor is busy; try again");
    auto it = std::find_if(all.begin(), all.end(), [&c](const test_definition& d) { return d.id == c.ids[0]; });
    if (it == all.end()) return failure(1, "no test has the id " + std::to_string(c.ids[0]));
    json t = definition_json(*it);
    // The test's statistics, as the window's "Statistics..." shows them.
    std::string stats;
    // This is a second call after the export, and the test may have been deleted in between, so a
    // missing id is handled again.
    switch (tst_stats_text_id(c.ids[0], kCommandWaitMs, &stats)) {
        case ID_DONE: break;
        case ID_NO_TEST: return failure(1, "no test has the id " + std::to_string(c.ids[0]));
        default: return failure(1, "the monitor is busy; try again");
    }
    ui_command_result r;
    if (c.json) {
        t["statistics"] = stats;
        r.out = dump(t, 2) + "\n";
    } else {
        r.out = test_text(t) + "Statistics:\n" + stats;
        // The statistics may be empty or end without a newline. back() always has a character to
        // read, as test_text returns at least its first line.
        if (r.out.back() != '\n') r.out += '\n';
    }
    return r;
}

ui_command_result export_tests() {
    std::vector<test_definition> all;
    if (!tst_export(&all, kCommandWaitMs)) return failure(1, "the monitor is busy; try again");
    json tests = json::array();
    std::string without_password;
    for (const test_definition& d : all) {
        tests.push_back(definition_json(d));
        // Collects the ids for the note on standard error, for example "3, 8", which keeps the
        // note out of the JSON when the output goes to a file.
        if (d.password_set) without_password += (without_password.empty() ? "" : ", ") + std::to_string(d.id);
    }
    ui_command_result r;
    // The tests are wrapped in an object under "tests", the shape import_tests asks for.
    r.out = dump(json{{"tests", tests}}, 2) + "\n";
    if (!without_password.empty())
        r.err = "trevalo: passwords are not exported (tests " + without_password +
                "); give them with trevalo set ID POPPASS=... after an import\n";
    return r;
}

ui_command_result import_tests(const ui_command& c) {
    // The false turns exceptions off: bad text gives a discarded value, tested on the next line.
    json j = json::parse(c.input, nullptr, false);
    if (j.is_discarded()) return failure(1, "the file is not JSON; nothing was imported");
    if (!j.is_object() || !j.contains("tests") || !j["tests"].is_array())
        return failure(1, "the file holds no \"tests\" array; nothing was imported");
    std::vector<test_definition> tests;
    // Every entry is read before tst_import is called, so a bad one anywhere in the file ends the
    // import before a test is touched. Messages count from 1: index 0 is "test 1".
    for (size_t i = 0; i < j["tests"].size(); ++i) {
        test_definition d;
        std::string why;
        if (!read_definition(j["tests"][i], &d, &why))
            return failure(1, "test " + std::to_string(i + 1) + ": " + why + "; nothing was imported");
        tests.push_back(std::move(d));
    }
    std::vector<int> ids;
    std::string why = tst_import(tests, c.replace, kCommandWaitMs, &ids);
    // An empty reason means success. The ending is added only when the reason does not already
    // contain it, so it is not said twice.
    if (!why.empty()) return failure(1, why + (why.find("nothing was imported") == std::string::npos ? "; nothing was imported" : ""));
    ui_command_result r;
    r.changed = true;
    r.changed_ids = ids;
    // After a replacement, ui_command_commit calls tst_commit_all instead of going by changed_ids.
    r.changed_all = c.replace;
    r.err = "trevalo: imported " + std::to_string(ids.size()) + " tests\n";
    return r;
}

// Applies the assignments and OK's checks to edit; empty, or the reason
// naming what was wrong.
std::string edit_with(const ui_command& c, test_edit& edit) {
    for (const auto& [name, value] : c.assignments) {
        // The first refused assignment ends the loop. Earlier ones are already in edit, so a
        // caller that gets a reason must not store it.
        std::string why = tst_edit_set(edit, name, value);
        if (!why.empty()) return why;
    }
    // The check of the whole comes last, when it can see all the new values together.
    return tst_edit_check(edit);
}

// Applies the assignments and OK's checks, then stores the edit; on any
// refusal nothing is stored and the reason names what was wrong.
ui_command_result store_edit(const ui_command& c, test_edit& edit) {
    std::string why = edit_with(c, edit);
    if (!why.empty()) return failure(1, why);
    if (tst_edit_commit(edit, kCommandWaitMs) != EDIT_APPLIED)
        return failure(1, "test " + std::to_string(edit.id) + " is running; try again when it has ended");
    ui_command_result r;
    r.changed = true;
    // ui_command_commit needs the id to know which test to write.
    r.changed_ids = {edit.id};
    return r;
}

ui_command_result set_test(const ui_command& c) {
    if (c.ids.size() != 1) return failure(64, "set needs one test id");
    test_edit edit;
    edit_open_result opened = tst_edit_begin(c.ids[0], true, &edit, kCommandWaitMs);
    // Nothing is pinned on this path, so it leaves without tst_edit_end.
    if (opened != OPEN_PINNED) return failure(1, open_failure(opened, c.ids[0]));
    ui_command_result r = store_edit(c, edit);
    // Ends the edit whether or not store_edit succeeded, and r.changed says which. Nothing between
    // the begin and this line may return early, or the test would stay pinned.
    tst_edit_end(edit, r.changed);
    return r;
}

ui_command_result add_test(const ui_command& c) {
    int type = -1;
    std::string key = c.type;
    // Lets "ping" match the key PING. The cast is needed because toupper is undefined for negative
    // values, which a plain char can hold.
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const new_menu_item& item : tst_new_menu()) {
        const test_type* t = tst_type_find(item.type_id);
        // Types not shown in the menu are treated as unknown, so the command line offers the same
        // types as the menu.
        if (item.shown && t && key == t->key) type = t->id;
    }
    if (type < 0) {
        std::string known;
        for (const new_menu_item& item : tst_new_menu())
            if (item.shown) known += std::string(known.empty() ? "" : ", ") + tst_type_find(item.type_id)->key;
        return failure(1, "unknown test type " + c.type + " (one of " + known + ")");
    }
    // The test is made whole and checked before it is added: a refused one
    // was never in the list.
    test_edit edit;
    if (!tst_edit_prepare_new(type, &edit)) return failure(1, "unknown test type " + c.type);
    // Works on an edit that was not opened with tst_edit_begin, so a refusal can return at once
    // with nothing to end.
    std::string why = edit_with(c, edit);
    if (!why.empty()) return failure(1, why);
    if (tst_edit_add(edit, kCommandWaitMs) != EDIT_APPLIED) return failure(1, "the monitor is busy; try again");
    ui_command_result r;
    r.changed = true;
    r.changed_ids = {edit.id};
    // The id stands alone on standard output, so a script can take it as it is for a later set or
    // run.
    r.out = std::to_string(edit.id) + "\n";
    return r;
}

}  // namespace

// The handlers record what they changed in changed, changed_ids and changed_all; ui_command_commit
// has to be called afterwards with the same result. An unknown name gets status 64, like an
// unreadable command line.
ui_command_result ui_command_execute(const ui_command& c) {
    if (c.name == "run") return run_test(c);
    if (c.name == "show") return show_test(c);
    if (c.name == "export") return export_tests();
    if (c.name == "import") return import_tests(c);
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

void ui_command_commit(ui_command_result* r) {
    if (!r->changed) return;
    std::string err;
    const bool durable = r->changed_all ? tst_commit_all(&err) : tst_commit_ids(r->changed_ids, &err);
    if (durable) return;
    // Only the status and the message change: changed stays true, as the change itself stands. The
    // text is appended, so earlier messages about refused ids are kept.
    r->status = 1;
    r->err += "trevalo: the change was made but could not be written to disk: " + err + "\n";
}

std::string ui_command_to_json(const ui_command& c) {
    // Pairs in an array, not an object, keep the order of the assignments and any name given
    // twice. ui_command_from_json reads them by position.
    json assignments = json::array();
    for (const auto& [name, value] : c.assignments) assignments.push_back(json::array({name, value}));
    return dump(json{{"command", c.name},
                     {"ids", c.ids},
                     {"json", c.json},
                     {"type", c.type},
                     {"assignments", assignments},
                     {"replace", c.replace},
                     {"input", c.input}});
}

bool ui_command_from_json(const std::string& text, ui_command* c) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    try {
        // Only "command" is required; a key left out takes its default. When false is returned, c
        // may be partly filled and must not be used.
        c->name = j.at("command").get<std::string>();
        c->ids = j.value("ids", std::vector<int>{});
        c->json = j.value("json", false);
        c->type = j.value("type", "");
        c->replace = j.value("replace", false);
        c->input = j.value("input", "");
        // The other fields are overwritten, but the assignments are appended one by one, so those
        // of an earlier use have to go first.
        c->assignments.clear();
        for (const json& a : j.value("assignments", json::array()))
            c->assignments.emplace_back(a.at(0).get<std::string>(), a.at(1).get<std::string>());
    } catch (const json::exception&) {
        return false;
    }
    return true;
}

std::string ui_result_header(const ui_command_result& r) {
    // The output is given only as its length in bytes. changed_ids and changed_all are not in the
    // header, so the commit belongs on the side that executed the command.
    return dump(json{{"status", r.status}, {"err", r.err}, {"changed", r.changed}, {"out_bytes", r.out.size()}});
}

bool ui_result_header_read(const std::string& text, ui_command_result* r, size_t* out_bytes) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    try {
        const json& size = j.at("out_bytes");
        // Refuses -1, 1.5 and "12". Without this, a negative count would turn into a huge size_t.
        if (!size.is_number_unsigned()) return false;
        // "status" is required like "out_bytes", while "err" and "changed" may be absent.
        // *out_bytes is set last, so it keeps its old value whenever false is returned.
        r->status = j.at("status").get<int>();
        r->err = j.value("err", "");
        r->changed = j.value("changed", false);
        *out_bytes = size.get<size_t>();
    } catch (const json::exception&) {
        return false;
    }
    return true;
}
