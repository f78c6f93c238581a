// The configuration table: defaults, accessors, and trevalo.ini.
#include "settings/settings.h"
#include "settings/settings_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <strings.h>

namespace {

struct cfg_entry {
    const char* key;
    const char* default_value;  // null: unset
};

// The table in file order. Addresses are placeholders from the reserved
// example domains; the gateway host is the local machine, which answers on
// any fresh install, until the operator names the real gateway.
constexpr cfg_entry kTable[] = {
    {"HOMEDIR", nullptr},
    {"EMAIL", "operator@example.com"},
    {"FROM", "trevalo@example.net"},
    {"SERVER", nullptr},
    {"REPORTLAST", nullptr},
    {"DISABLEALLFROM", "0000"},
    {"DISABLEALLTO", "0000"},
    {"SOUNDON", "1"},
    {"REPORTAT", nullptr},
    {"REPORTPERIOD", "7"},
    {"TIMEOUT", "30"},
    {"USECURRENT", nullptr},
    {"RECCLEAR", nullptr},
    {"LOGROTATE", nullptr},
    {"DOHIDE", nullptr},
    {"COM", nullptr},
    {"MAXTESTS", "10"},
    {"DELAYSTART", "1"},
    {"DISABLEBYTIME", nullptr},
    {"BACKUPSERVER", nullptr},
    {"DATEFORMAT", "%#c"},
    {"FAILRECORDCNT", "5"},
    {"REPORTINTERVAL", "1"},
    {"REPORTTIME", "0000"},
    {"PORT", "25"},
    {"REPORTTEMPLATE", nullptr},
    {"REPORTOUTFILE", nullptr},
    {"KEEPSTATS", "65"},
    {"AUTOSORT", nullptr},
    {"SORTBY", "0"},
    {"SORTDIR", "-1"},
    {"ALWAYSONTOP", "0"},
    {"COLOURFAILURE", nullptr},
    {"COLWIDTHS", nullptr},
    {"HIGHLIGHTPERIOD", "24"},
    {"REQPASSDEPENDS", "0"},
    {"TESTLOGCOUNT", "5"},
    {"REPORTATDAY", "0"},
    {"GWDEPENDHOST", "127.0.0.1"},
    {"RUNDEADLINE", nullptr},
    // The metrics endpoint: unset means off and 127.0.0.1, and an unset key
    // is never written, so files of users who never turn it on stay as they are.
    {"METRICSPORT", nullptr},
    {"METRICSBIND", nullptr},
    // File of trusted CA certificates for TLS tests; unset: the system's store.
    {"CAFILE", nullptr},
};
constexpr size_t kKeys = sizeof kTable / sizeof kTable[0];

// key_index looks keys up by their first letter.
constexpr bool keys_begin_with_capitals() {
    for (const cfg_entry& e : kTable)
        if (e.key[0] < 'A' || e.key[0] > 'Z') return false;
    return true;
}
static_assert(keys_begin_with_capitals());

constexpr std::array<const char*, kKeys> make_key_names() {
    std::array<const char*, kKeys> names{};
    for (size_t i = 0; i < kKeys; ++i) names[i] = kTable[i].key;
    return names;
}
constexpr std::array<const char*, kKeys> kKeyNames = make_key_names();

// A line holds at most this many characters before its line end. Reading and
// writing share the one limit, so a line that was read whole is written back
// whole and a save never shortens a value it loaded.
constexpr size_t kLine = 1023;

using cfg_values = std::array<std::optional<std::string>, kKeys>;

std::mutex g_save_mutex;  // one save at a time: they share the temporary file

int key_index(const char* name) {
    if (!name) return -1;
    // The accessors are called with every test result: only the keys that
    // begin with the name's letter are compared in full. Every key begins
    // with a capital letter, so a name that begins otherwise matches none.
    char first = name[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    if (first < 'A' || first > 'Z') return -1;
    for (size_t i = 0; i < kKeys; ++i)
        if (kTable[i].key[0] == first && strcasecmp(kTable[i].key, name) == 0) return static_cast<int>(i);
    return -1;
}

cfg_values defaults() {
    cfg_values values;
    for (size_t i = 0; i < kKeys; ++i)
        if (kTable[i].default_value) values[i] = kTable[i].default_value;
    return values;
}

int value_int(const cfg_values& values, const char* key) {
    int i = key_index(key);
    return i >= 0 && values[i] ? lib_read_int(*values[i]) : 0;
}

cfg_times decode(const cfg_values& values) {
    auto text = [&](const char* key) {
        int i = key_index(key);
        return values[i] ? *values[i] : std::string();
    };
    cfg_times t;
    t.disable_from = cfg_decode_hhmm(text("DISABLEALLFROM").c_str());
    t.disable_to = cfg_decode_hhmm(text("DISABLEALLTO").c_str());
    t.report = cfg_decode_hhmm(text("REPORTTIME").c_str());
    int interval = value_int(values, "REPORTINTERVAL");
    int day = value_int(values, "REPORTATDAY");
    if (interval == 1) t.report.wday = day;
    // The largest day stays as it is (the calendar takes it for the month's
    // last day) instead of overflowing into a negative one.
    else if (interval == 2) t.report.mday = day < INT_MAX ? day + 1 : day;
    return t;
}

// The table holds the defaults from the first use on, before any load.
struct cfg_state {
    std::mutex mutex;  // guards values and times
    cfg_values values = defaults();
    cfg_times times = decode(values);
};

cfg_state& state() {
    static cfg_state s;
    return s;
}

// Applies one line of the file: cut at its first CR, LF (or NUL), split at
// its first "=", key compared without regard to case, value verbatim.
void apply_line(cfg_values& values, std::string_view line) {
    size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
    if (end != std::string_view::npos) line = line.substr(0, end);
    if (line.size() > kLine) line = line.substr(0, kLine);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string key(line.substr(0, eq));
    int i = key_index(key.c_str());
    if (i >= 0) values[i] = std::string(line.substr(eq + 1));
}

void read_file(cfg_values& values, const lib_folder& folder, const std::string& name) {
    int fd = folder.open_at(name, O_RDONLY);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    // Whole lines are read, so the tail of an over-long line is dropped
    // rather than taken for a line of its own.
    while ((n = getline(&line, &capacity, f)) >= 0) apply_line(values, std::string_view(line, n));
    free(line);
    fclose(f);
}

// The file's text: "KEY=value\n" for every set key in table order. A value is
// cut at a line end, so that it cannot add lines of its own, and so that the
// line fits the reader.
std::string file_text(const cfg_values& values) {
    std::string text;
    for (size_t i = 0; i < kKeys; ++i) {
        if (!values[i]) continue;
        std::string line = std::string(kTable[i].key) + "=" + *values[i];
        size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
        if (end != std::string::npos) line.resize(end);
        if (line.size() > kLine) line.resize(kLine);
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace

std::span<const char* const> cfg_keys() { return kKeyNames; }

const char* cfg_find_key(const char* name) {
    int i = key_index(name);
    return i >= 0 ? kTable[i].key : nullptr;
}

std::string cfg_get(const char* key) {
    int i = key_index(key);
    if (i < 0) return std::string();
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.values[i] ? *st.values[i] : std::string();
}

bool cfg_is_set(const char* key) {
    int i = key_index(key);
    if (i < 0) return false;
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.values[i].has_value();
}

int cfg_get_int(const char* key) {
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return value_int(st.values, key);
}

void cfg_set(const char* key, const char* text) {
    int i = key_index(key);
    if (i < 0) return;
    std::optional<std::string> value;
    if (text) value = text;
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.values[i] = std::move(value);
}

cfg_clock cfg_decode_hhmm(const char* text) {
    int v = text ? lib_read_int(text) : 0;
    cfg_clock c;
    c.hour = (v / 100) % 3600;
    c.minute = (v % 100) % 60;
    return c;
}

void cfg_decode_times() {
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.times = decode(st.values);
}

cfg_times cfg_decoded_times() {
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.times;
}

std::string cfg_date_text(time32 t) { return date_text(t, cfg_get("DATEFORMAT").c_str()); }

void cfg_reset() {
    cfg_values values = defaults();
    cfg_times times = decode(values);
    cfg_state& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.values = std::move(values);
    st.times = times;
}

bool cfg_load(const char* file_name) {
    cfg_remember_file_name(file_name);
    std::string path = cfg_file_path();
    cfg_values values = defaults();
    lib_folder folder;
    std::string name;
    lib_path_refusal refusal;
    bool trusted = cfg_open_settings(&folder, &name, &refusal);
    if (trusted) read_file(values, folder, name);
    cfg_times times = decode(values);
    {
        cfg_state& st = state();
        std::lock_guard<std::mutex> lock(st.mutex);
        st.values = std::move(values);
        st.times = times;
    }
    return !path.empty() && (trusted || refusal.error != 0);
}

bool cfg_save(std::string* err) {
    std::lock_guard<std::mutex> save_lock(g_save_mutex);
    std::string path = cfg_file_path();
    auto fail = [&](const char* why) {
        if (err) *err = "The settings could not be saved to " + (path.empty() ? std::string("trevalo.ini") : path) + ": " + why;
        return false;
    };
    if (path.empty()) return fail("no settings folder is known");
    // Written only into a folder that passed its checks, never through a
    // link: a settings folder another user could change must not receive
    // root's settings.
    lib_folder folder;
    std::string name;
    lib_path_refusal refusal;
    if (!cfg_open_settings(&folder, &name, &refusal))
        return fail(refusal.error ? refusal.why.c_str() : refusal.text().c_str());
    std::string temp = cfg_temp_path(name);
    std::string text;
    {
        cfg_state& st = state();
        std::lock_guard<std::mutex> lock(st.mutex);
        text = file_text(st.values);
    }
    // rename replaces the old file in one step: a reader sees the old or the
    // new settings, never none.
    if (!folder.write_file_synced(temp, text, LIB_PRIVATE_MODE) || !folder.rename_at(temp, name)) {
        int saved = errno;
        folder.unlink_at(temp);
        return fail(strerror(saved));
    }
    return true;
}

bool cfg_startup(int argc, char** argv, bool service, std::string* refused) {
    if (refused) refused->clear();
    cfg_parse_args(argc, argv);
    cfg_remember_file_name("trevalo.ini");
    const bool strict = lib_trust_strict();
    // Nothing is read from settings, nor made for a home folder, that
    // another user could have placed or could change.
    lib_folder folder;
    std::string name;
    lib_path_refusal refusal;
    if (!cfg_open_settings(&folder, &name, &refusal) && refusal.error == 0) {
        cfg_reset();
        if (refused) *refused = refusal.text();
        return false;
    }
    bool ok = cfg_load("trevalo.ini");
    std::string home = cfg_get("HOMEDIR");
    if (home.empty()) {
        home = cfg_default_home(service);
        // Links first: a folder made through another user's link would be
        // made where that user chose.
        if (lib_check_path(home, false, &refusal)) cfg_make_folder(home);
        cfg_set("HOMEDIR", home.c_str());
    }
    if (!lib_check_path(home, strict, &refusal)) {
        if (refused) *refused = refusal.text();
        return false;
    }
    return ok;
}
