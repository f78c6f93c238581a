// What a test must be before it is stored, for every front end that edits
// one: the parameters each kind of test takes, the interval, the checks OK
// makes, and the description a test gets when it has none.
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "engine/editing.h"
#include "engine/test_types.h"

namespace {

constexpr int kMinInterval = 60;
constexpr int kTypeHttp = 5;
constexpr int kTypeHttpSpecific = 16;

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

// ---- The values as the test dialog's OK leaves them ----------------------------
// A test made on the command line or imported must behave as the same test
// made in the window, so its values are written the way the dialog writes
// its boxes. Each is set only when it changes: a value that is already what
// the dialog would write keeps its default flag, and the store its bytes.

void put(var_list& vars, const char* name, const std::string& value) { var_set(vars, name, value, 1); }

// A flag as the dialog's check boxes read it: set when not empty and not
// beginning with "0".
bool flag_set(const var_list& vars, const char* name) {
    const std::string& v = var_get(vars, name);
    return !v.empty() && v[0] != '0';
}

// Flags that are there become "1" or "0", as the dialog writes its boxes.
void normalize_flags(var_list& vars, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (var_find(vars, name)) put(vars, name, flag_set(vars, name) ? "1" : "0");
}

// The port box takes a service name as well as a number ("http" is 80).
// A name the system does not know stays as it was, for the check to refuse.
void normalize_port_name(var_list& vars, const char* name) {
    const std::string value = var_get(vars, name);
    if (value.empty() || std::isdigit(static_cast<unsigned char>(value[0]))) return;
    std::string key = value.substr(0, 99);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    servent entry{}, *found = nullptr;
    char buf[4096];
    if (getservbyname_r(key.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found)
        put(vars, name, std::to_string(ntohs(static_cast<uint16_t>(found->s_port))));
}

// A host field that carries its port ("name:8080", "[::1]:8080") is split
// once, here: the port goes to the port field, since it is the one the
// connection uses, and the host keeps its brackets, which the Host header
// needs and CONNECT reads. A bare IPv6 address ("::1") has no port. Empty,
// or the reason the port cannot be one.
std::string split_host_port(var_list& vars, const char* host_name, const char* port_name) {
    const std::string host = var_get(vars, host_name);
    size_t colon = std::string::npos;
    if (!host.empty() && host[0] == '[') {
        size_t end = host.find(']');
        if (end != std::string::npos && end + 1 < host.size() && host[end + 1] == ':') colon = end + 1;
    } else if (host.find(':') == host.rfind(':')) {
        colon = host.find(':');
    }
    if (colon == std::string::npos) return "";
    const std::string port = host.substr(colon + 1);
    const int value = is_number(port) ? std::stoi(port) : 0;
    if (colon == 0 || value < 1 || value > 65535)
        return "bad " + std::string(host_name) + " " + host + ": a host, optionally with a port from 1 to 65535";
    put(vars, host_name, host.substr(0, colon));
    put(vars, port_name, std::to_string(value));
    return "";
}

// The raw kind's radio buttons: the dialog selects "Entire response", then
// "Headers" for HEADONLY, "First N lines" for LINECOUNT, and "Welcome
// message" for ONLYWELCOME unless NOWELCOME disables it; the last one wins,
// and OK writes the three from the one selected.
void normalize_look_for(var_list& vars) {
    enum { entire, headers, first_lines, welcome } selected = entire;
    if (flag_set(vars, "HEADONLY")) selected = headers;
    if (flag_set(vars, "LINECOUNT")) selected = first_lines;
    if (!flag_set(vars, "NOWELCOME") && flag_set(vars, "ONLYWELCOME")) selected = welcome;
    put(vars, "ONLYWELCOME", selected == welcome ? "1" : "0");
    put(vars, "HEADONLY", selected == headers ? "1" : "0");
    if (selected != first_lines) put(vars, "LINECOUNT", "0");
}

std::string normalize(test_edit& edit) {
    var_list& v = edit.vars;
    std::string why;
    switch (edit.script_kind) {
        case 0:
            why = split_host_port(v, "HOST", "PORT");
            normalize_port_name(v, "PORT");
            normalize_flags(v, {"USEREGEXP", "NOWELCOME", "FORMATHTTPQUERY"});
            normalize_look_for(v);
            break;
        case 5: {
            why = split_host_port(v, "HOST", "PORT");
            normalize_port_name(v, "PORT");
            normalize_flags(v, {"ALLOWREDIRECT", "HEADONLY", "USEREGEXP"});
            // The page: "/" for HTTP (Web), and always starting with "/"
            // for a specific page.
            std::string page = var_get(v, "QUERY");
            if (edit.type == kTypeHttp) page = "/";
            else if (edit.type == kTypeHttpSpecific && (page.empty() || page[0] != '/')) page = "/" + page;
            put(v, "QUERY", page);
            break;
        }
        case 10:
            why = split_host_port(v, "HOST", "PORT");
            normalize_port_name(v, "PORT");
            break;
        case 2:
            why = split_host_port(v, "SMTPHOST", "SMTPPORT");
            if (why.empty()) why = split_host_port(v, "POPHOST", "POPPORT");
            normalize_port_name(v, "SMTPPORT");
            normalize_port_name(v, "POPPORT");
            // The dialog shows these ports when they are empty.
            if (var_get(v, "SMTPPORT").empty()) put(v, "SMTPPORT", "25");
            if (var_get(v, "POPPORT").empty()) put(v, "POPPORT", "110");
            normalize_flags(v, {"KILLALLTVMSG"});
            break;
        default: break;
    }
    if (edit.script_kind == 0 || edit.script_kind == 5) normalize_flags(v, {"SSL", "SSLINSECURE"});
    return why;
}

}  // namespace

std::vector<std::string> tst_param_names(int script_kind) {
    std::vector<std::string> names = {"DESCRIPTION"};
    auto add = [&names](std::initializer_list<const char*> more) { names.insert(names.end(), more.begin(), more.end()); };
    switch (script_kind) {
        case 0:
            add({"HOST", "PORT", "QUERY", "CLOSEMSG", "LOOKFOR", "USEREGEXP", "NOWELCOME", "ONLYWELCOME", "HEADONLY",
                 "LINECOUNT", "FORMATHTTPQUERY", "SSL", "SSLINSECURE", "CERTDAYS"});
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

std::string tst_param_name_problem(std::string_view name) {
    if (name.empty() || name.find_first_of(std::string_view("=\r\n\0", 4)) != std::string_view::npos ||
        name[0] == '#' || name[0] == ' ' || name[0] == '\t' || name.size() > TST_PARAM_NAME_MAX)
        return "bad parameter name \"" + std::string(name) + "\"";
    return "";
}

std::string tst_edit_set_param(test_edit& edit, std::string_view name, std::string_view value, bool raw) {
    if (edit.script_kind == TST_CUSTOM_SCRIPT) {
        // A script of the user's own reads whatever variables it likes.
        std::string why = tst_param_name_problem(name);
        if (!why.empty()) return why;
    } else {
        std::vector<std::string> names = tst_param_names(edit.script_kind);
        if (std::find(names.begin(), names.end(), name) == names.end())
            return "unknown parameter " + std::string(name) + " for a " + type_name(edit.type) + " test";
    }
    if (name == TST_SCRIPT_PARAM && value.size() > TST_SCRIPT_MAX) return "the script is longer than 65535 bytes";
    // Search texts are regular expressions: their backslashes stay.
    var_set(edit.vars, name, value, raw || name == "LOOKFOR" || name == TST_SCRIPT_PARAM ? 1 : 0);
    return "";
}

std::string tst_edit_set(test_edit& edit, std::string_view name, std::string_view value) {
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
    return tst_edit_set_param(edit, name, value, false);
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
    std::string why = normalize(edit);
    if (!why.empty()) return why;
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
