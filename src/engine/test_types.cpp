// The built-in test type table, the New menu's items and the action kinds.
#include "engine/engine_core.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace {

// In the default strings "\r\n" are the CR LF characters a query or closing
// message must carry; regular expressions keep their backslashes.
const test_type types[] = {
    {0, 0, "RAW", "Raw TCP/IP",
     "NOWELCOME=0&ONLYWELCOME=0&LINECOUNT=0&USEREGEXP=0&HEADONLY=0&QUERY=&LOOKFOR=&CLOSEMSG=&FORMATHTTPQUERY=0"},
    {1, 0, "ECHO", "ECHO", "PORT=7&NOWELCOME=1&LINECOUNT=1&QUERY=Test\r\n&LOOKFOR=Test"},
    {3, 0, "FTP", "FTP", "PORT=21&ONLYWELCOME=1&CLOSEMSG=quit\r\n&USEREGEXP=1&LOOKFOR=^220"},
    {4, 0, "HTTPPROXY", "HTTP (Web) Proxy", ""},
    {5, 5, "HTTP", "HTTP (Web)",
     "PORT=80&HEADONLY=1&USEREGEXP=1&QUERY=HEAD / HTTP/1.1\r\nHost: :80\r\n\r\n&LOOKFOR=HTTP/\\d+\\.\\d+\\s200"},
    {6, 0, "NNTP", "NNTP (News)", "PORT=119&ONLYWELCOME=1&CLOSEMSG=quit\r\n&USEREGEXP=1&LOOKFOR=^200"},
    {8, 0, "POP", "POP (E-mail receive)", "PORT=110&ONLYWELCOME=1&CLOSEMSG=quit\r\n&USEREGEXP=1&LOOKFOR=^\\+OK"},
    {9, 0, "SMTP", "SMTP (E-mail send)", "PORT=25&ONLYWELCOME=1&CLOSEMSG=quit\r\n&USEREGEXP=1&LOOKFOR=^220"},
    // Telnet closes with EOT (code 4).
    {11, 0, "TELNET", "Telnet", "PORT=23&NOWELCOME=1&LOOKFOR=ogin&CLOSEMSG=\x04"},
    {15, 0, "IMAP", "IMAP (E-mail receive)",
     "PORT=143&ONLYWELCOME=1&CLOSEMSG=a001 logout\r\n&USEREGEXP=1&LOOKFOR=^\\*\\sOK"},
    {16, 5, "HTTPSPEC", "HTTP (Specific Page)", "PORT=80&LOOKFOR="},
    {10, 10, "CHKPOP", "E-mail check", "PORT=110&MAILCOUNT=0"},
    {2, 2, "EMAILLOOP", "E-mail loop", "KILLALLTVMSG=0"},
    {12, 12, "DISK", "Disk space", ""},
    {7, 7, "PING", "Ping", "COUNT=4&TIMEOUT=1&MINCOUNT=1&MAXTIME=2000"},
    // The user's own script, stored with the test as its SCRIPT parameter.
    {TST_CUSTOM_SCRIPT, TST_CUSTOM_SCRIPT, "SCRIPT", "Custom script", ""},
    // Internal kinds: the e-mail notification and the report generator.
    {13, 13, "", "", "PORT=25&HELO=FIX"},
    {14, 14, "", "", ""},
};

const new_menu_item new_menu[] = {
    {"mnuNewEcho", "Echo", 1, true, false},
    {"mnuNewLoop", "E-mail Loop (SMTP - POP)", 2, true, false},
    {"mnuNewFTP", "FTP", 3, true, false},
    {"mnuNewHTTP", "HTTP (Web)", 5, true, false},
    {"mnuNewHTTPSpecific", "HTTP (Specific Page)", 16, true, false},
    {"mnuNewHTTPProxy", "HTTP (Proxy)", 4, false, false},
    {"mnuNewNNTP", "NNTP", 6, true, false},
    {"mnuNewPing", "Ping", 7, true, false},
    {"mnuNewPOP", "POP", 8, true, false},
    {"mnuNewIMAP", "IMAP", 15, true, false},
    {"mnuNewSMTP", "SMTP", 9, true, false},
    {"mnuNewTelnet", "Telnet", 11, false, false},
    {"mnuNewDiskspace", "Disk Space", 12, true, true},
    {"mnuNewRaw", "Raw TCP/IP Test", 0, true, false},
    {"mnuNewScript", "Custom script", TST_CUSTOM_SCRIPT, true, false},
};

const action_kind action_kinds[] = {
    {0, "TOFRONT", "Bring to front"},
    {1, "SOUND", "Play a sound"},
    {2, "EMAIL", "Send e-mail"},
    {3, "EXEC", "Execute command"},
};

}  // namespace

std::span<const test_type> tst_types() { return types; }

const test_type* tst_type_find(int id) {
    for (const test_type& t : types)
        if (t.id == id) return &t;
    return nullptr;
}

bool tst_type_by_id(int id, int* script_kind, const char** key, const char** name, const char** defaults) {
    const test_type* t = tst_type_find(id);
    if (!t) return false;
    if (script_kind) *script_kind = t->script_kind;
    if (key) *key = t->key;
    if (name) *name = t->name;
    if (defaults) *defaults = t->defaults;
    return true;
}

int tst_type_by_key(const char* key, int* script_kind, const char** defaults, const char** name) {
    if (!key) return -1;
    for (const test_type& t : types) {
        // The internal kinds have no key and are never found by one.
        if (t.key[0] == '\0' || strcmp(t.key, key) != 0) continue;
        if (script_kind) *script_kind = t.script_kind;
        if (defaults) *defaults = t.defaults;
        if (name) *name = t.name;
        return t.id;
    }
    return -1;
}

const var_list& tst_default_vars(int id, bool with_raw) {
    // Every list is built at the first call (thread-safe static) and never
    // changed again: tests read them as the shared tail of their own lists.
    struct default_sets {
        std::vector<var_list> alone, after_raw;
        var_list none;
        default_sets() {
            for (const test_type& t : types) {
                alone.emplace_back();
                var_apply_defaults(alone.back(), t.defaults);
                after_raw.emplace_back();
                var_apply_defaults(after_raw.back(), tst_type_find(0)->defaults);
                var_apply_defaults(after_raw.back(), t.defaults);
            }
        }
    };
    static const default_sets sets;
    for (size_t i = 0; i < std::size(types); ++i)
        if (types[i].id == id) return with_raw ? sets.after_raw[i] : sets.alone[i];
    return sets.none;
}

std::span<const new_menu_item> tst_new_menu() { return new_menu; }

std::span<const action_kind> tst_action_kinds() { return action_kinds; }

const char* tst_action_keyword(int action) {
    for (const action_kind& k : action_kinds)
        if (k.id == action) return k.keyword;
    return "UNKNOWN";
}

int tst_action_by_keyword(const char* keyword) {
    if (!keyword) return -1;
    for (const action_kind& k : action_kinds)
        if (strcmp(k.keyword, keyword) == 0) return k.id;
    return -1;
}
