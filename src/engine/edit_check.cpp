// What a test must be before it is stored, for every front end that edits
// one: the parameters each kind of test takes, the interval, the checks OK
// makes, and the description a test gets when it has none.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "engine/editing.h"
#include "engine/test_types.h"

namespace {

constexpr int kMinInterval = 60;

bool is_number(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string type_name(int type) {
    const test_type* t = tst_type_find(type);
    return t && *t->key ? t->key : "unknown";
}

// The hosts a kind of test must have.
std::vector<const char*> required_hosts(int script_kind) {
    switch (script_kind) {
        case 0: case 5: case 7: case 10: return {"HOST"};
        case 2: return {"SMTPHOST", "POPHOST", "TO"};
        default: return {};
    }
}

}  // namespace

std::vector<std::string> tst_param_names(int script_kind) {
    std::vector<std::string> names = {"DESCRIPTION"};
    auto add = [&names](std::initializer_list<const char*> more) { names.insert(names.end(), more.begin(), more.end()); };
    switch (script_kind) {
        case 0:
            add({"HOST", "PORT", "QUERY", "CLOSEMSG", "LOOKFOR", "USEREGEXP", "NOWELCOME", "ONLYWELCOME", "HEADONLY",
                 "LINECOUNT", "SSL", "SSLINSECURE", "CERTDAYS"});
            break;
        case 5:
            add({"HOST", "PORT", "QUERY", "LOOKFOR", "ALLOWREDIRECT", "HEADONLY", "USEREGEXP", "SSL", "SSLINSECURE",
                 "CERTDAYS"});
            break;
        case 7: add({"HOST", "COUNT", "MINCOUNT", "TIMEOUT", "MAXTIME"}); break;
        case 2:
            add({"TO", "FROM", "SMTPHOST", "SMTPPORT", "POPHOST", "POPPORT", "POPUSER", "POPPASS", "TRYCOUNT",
                 "RETRYINTERVAL", "KILLALLTVMSG"});
            break;
        case 10: add({"HOST", "PORT", "MAILCOUNT", "POPUSER", "POPPASS"}); break;
        case 12: add({"DISK", "DISKMIN"}); break;
        case TST_CUSTOM_SCRIPT: add({TST_SCRIPT_PARAM, "HOST", "PORT"}); break;
        default: break;
    }
    return names;
}

std::string tst_edit_set(test_edit& edit, std::string_view name, std::string_view value) {
    const std::string shown = std::string(name) + "=" + std::string(value);
    if (name == "ENABLED") {
        if (value != "0" && value != "1") return "bad ENABLED " + std::string(value) + ": 0 or 1";
        edit.enabled = value == "1";
        return "";
    }
    if (name == "INTERVAL") {
        // Seconds, or a number with s, m, h, d or w.
        std::string_view digits = value;
        int64_t unit = 1;
        if (!digits.empty() && !std::isdigit(static_cast<unsigned char>(digits.back()))) {
            switch (std::tolower(static_cast<unsigned char>(digits.back()))) {
                case 's': unit = 1; break;
                case 'm': unit = 60; break;
                case 'h': unit = 3600; break;
                case 'd': unit = 86400; break;
                case 'w': unit = 604800; break;
                default: unit = 0; break;
            }
            digits.remove_suffix(1);
        }
        if (unit == 0 || !is_number(digits)) return "bad INTERVAL " + std::string(value) + ": seconds, or a number with s, m, h, d or w";
        int64_t seconds = std::stoll(std::string(digits)) * unit;
        if (seconds < kMinInterval || seconds > INT_MAX)
            return "bad INTERVAL " + std::string(value) + ": at least 60 seconds";
        edit.interval = static_cast<int>(seconds);
        return "";
    }
    std::vector<std::string> names = tst_param_names(edit.script_kind);
    if (std::find(names.begin(), names.end(), name) == names.end())
        return "unknown parameter " + std::string(name) + " for a " + type_name(edit.type) + " test";
    if (name == TST_SCRIPT_PARAM && value.size() > TST_SCRIPT_MAX) return "the script is longer than 65535 bytes";
    // Search texts are regular expressions: their backslashes stay.
    var_set(edit.vars, name, value, name == "LOOKFOR" || name == TST_SCRIPT_PARAM ? 1 : 0);
    return "";
}

std::string tst_default_description(const test_edit& edit) {
    const test_type* t = tst_type_find(edit.type);
    const std::string name = t ? t->name : "";
    auto get = [&edit](const char* n) { return var_get(edit.vars, n); };
    auto cut = [](std::string text) { return text.substr(0, 1023); };
    switch (edit.script_kind) {
        case 0:
        case 5: return name + " " + cut(get("HOST")) + ":" + std::to_string(lib_read_int(get("PORT")));
        case 2:
            return "E-mail Loop " + cut(get("SMTPHOST")) + ":" + std::to_string(lib_read_int(get("SMTPPORT"))) + " -> " +
                   cut(get("POPHOST")) + ":" + std::to_string(lib_read_int(get("POPPORT")));
        case 7: return "Ping " + get("HOST");
        case 12: return "Disk space " + get("DISK").substr(0, 1) + ":";
        case TST_CUSTOM_SCRIPT: {
            std::string text = name;
            if (!get("HOST").empty()) text += " " + get("HOST") + ":" + std::to_string(lib_read_int(get("PORT")));
            return text;
        }
        default: return "";
    }
}

std::string tst_edit_check(test_edit& edit) {
    for (const char* host : required_hosts(edit.script_kind))
        if (var_get(edit.vars, host).empty()) return std::string(host) + " is missing";
    // A script of the user's own may use PORT for anything.
    const std::vector<const char*> ports =
        edit.script_kind == TST_CUSTOM_SCRIPT ? std::vector<const char*>{} : std::vector<const char*>{"PORT", "SMTPPORT", "POPPORT"};
    for (const char* port : ports) {
        const var_entry* e = var_find(edit.vars, port);
        if (!e || e->default_flag) continue;
        int value = is_number(e->value) ? std::stoi(e->value) : 0;
        if (value < 1 || value > 65535) return "bad " + std::string(port) + " " + e->value + ": a number from 1 to 65535";
    }
    if (edit.script_kind == TST_CUSTOM_SCRIPT) {
        std::vector<scr_problem> problems;
        if (!tst_check_script(var_get(edit.vars, TST_SCRIPT_PARAM), &problems)) {
            std::string text = "the script does not load";
            for (const scr_problem& p : problems) text += "\nline " + std::to_string(p.line) + ": " + p.text;
            return text;
        }
    }
    if (var_get(edit.vars, "DESCRIPTION").empty()) var_set(edit.vars, "DESCRIPTION", tst_default_description(edit), 1);
    return "";
}
