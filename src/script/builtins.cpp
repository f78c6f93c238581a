// The built-in functions of the script language, the command registry and
// the lookup that turns the first word of a line into a handler.
#include "script/internal.h"
#include "script/script.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Newest first; entries are added before any run and never removed, so
// readers walk it without a lock.
std::atomic<cmd_entry*> cmd_table{nullptr};

int b_equ(script_run&, const scr_args& a) { return a[0] == a[1] ? 1 : 0; }

int b_neq(script_run&, const scr_args& a) {
    int c = a[0].compare(a[1]);  // bytes compared as unsigned values
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int b_lss(script_run&, const scr_args& a) { return lib_read_int64(a[0]) < lib_read_int64(a[1]); }
int b_leq(script_run&, const scr_args& a) { return lib_read_int64(a[0]) <= lib_read_int64(a[1]); }
int b_gtr(script_run&, const scr_args& a) { return lib_read_int64(a[0]) > lib_read_int64(a[1]); }
int b_geq(script_run&, const scr_args& a) { return lib_read_int64(a[0]) >= lib_read_int64(a[1]); }

// Adds step to the variable and stores the result in the locals, where it
// shadows a test variable of the same name.
int add_to_variable(script_run& run, const std::string& name, int step) {
    const std::string* value = scr_lookup(run, name);
    if (!value) return 0;
    // Counters are 32-bit and wrap around.
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(lib_read_int(*value)) + static_cast<uint32_t>(step));
    char text[16];
    snprintf(text, sizeof text, "%d", n);
    return var_set(run.locals, name, text, 0) ? 1 : 0;
}

int b_inc(script_run& run, const scr_args& a) { return add_to_variable(run, a[0], 1); }
int b_dec(script_run& run, const scr_args& a) { return add_to_variable(run, a[0], -1); }

int b_set(script_run& run, const scr_args& a) { return var_set(run.locals, a[0], a[1], 0) ? 1 : 0; }

int b_defined(script_run& run, const scr_args& a) { return scr_lookup(run, a[0]) ? 1 : 0; }

int b_isin(script_run&, const scr_args& a) { return a[0].find(a[1]) != std::string::npos ? 1 : 0; }

int b_regexp(script_run&, const scr_args& a) { return scr_regexp(a[0], a[1]); }

int b_strlen(script_run& run, const scr_args& a) {
    size_t len = a[0].size();
    char text[24];
    snprintf(text, sizeof text, "%zu", len);
    var_set(run.locals, "STRLEN", text, 0);
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

int b_break(script_run&, const scr_args&) { return 1; }

int b_definednz(script_run& run, const scr_args& a) {
    const std::string* value = scr_lookup(run, a[0]);
    if (!value || value->empty()) return 0;
    return lib_read_int(*value);
}

const cmd_entry builtin_table[] = {
    {"EQU", 2, b_equ},         {"NEQ", 2, b_neq},     {"LSS", 2, b_lss},   {"LEQ", 2, b_leq},
    {"GTR", 2, b_gtr},         {"GEQ", 2, b_geq},     {"INC", 1, b_inc},   {"DEC", 1, b_dec},
    {"SET", 2, b_set},         {"DEFINED", 1, b_defined}, {"ISIN", 2, b_isin}, {"REGEXP", 2, b_regexp},
    {"STRLEN", 1, b_strlen},   {"BREAK", 0, b_break}, {"DEFINEDNZ", 1, b_definednz},
};

// Name -> handler, the registry's newest entry winning over older ones and
// the registry over the built-ins: the order a search from the front gives.
// Immutable once published; scr_register publishes a new one. The keys view
// names owned by entries that are never freed and by builtin_table.
using command_index = std::unordered_map<std::string_view, cmd_handler>;

std::atomic<const command_index*> g_index{nullptr};
std::mutex g_index_mutex;                                // serialises registrations
std::vector<std::unique_ptr<command_index>> g_indexes;   // every index published; runs may still read old ones
// Set when a registered name holds a "(": the name then ends at no single
// "(" of a line and only the full search finds it.
std::atomic<bool> g_odd_names{false};

// A new index with every registered command and the built-ins; under g_index_mutex.
void publish_index() {
    auto index = std::make_unique<command_index>();
    for (const cmd_entry* e = cmd_table.load(std::memory_order_relaxed); e; e = e->next)
        index->emplace(e->name, e->handler);  // keeps the first (newest) of equal names
    for (const cmd_entry& e : builtin_table) index->emplace(e.name, e.handler);
    g_index.store(index.get(), std::memory_order_release);
    g_indexes.push_back(std::move(index));
}

const command_index* current_index() {
    const command_index* index = g_index.load(std::memory_order_acquire);
    if (index) return index;
    std::lock_guard<std::mutex> lock(g_index_mutex);
    if (!g_index.load(std::memory_order_relaxed)) publish_index();
    return g_index.load(std::memory_order_relaxed);
}

bool names_command(const char* piece, const std::string& name) {
    return strncmp(piece, name.c_str(), name.size()) == 0 && piece[name.size()] == '(';
}

cmd_handler find_by_search(const char* piece) {
    for (const cmd_entry* e = cmd_table.load(std::memory_order_acquire); e; e = e->next)
        if (names_command(piece, e->name)) return e->handler;
    for (const cmd_entry& e : builtin_table)
        if (names_command(piece, e.name)) return e.handler;
    return nullptr;
}

}  // namespace

int scr_register(std::string_view name, int argc, cmd_handler handler) {
    try {
        auto entry = std::make_unique<cmd_entry>();
        entry->name.assign(name);
        entry->argc = argc;
        entry->handler = handler;
        std::lock_guard<std::mutex> lock(g_index_mutex);
        if (entry->name.find('(') != std::string::npos) g_odd_names.store(true);
        entry->next = cmd_table.load(std::memory_order_relaxed);
        cmd_table.store(entry.release(), std::memory_order_release);
        publish_index();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

cmd_handler scr_find_command(const char* piece) {
    if (!piece) return nullptr;
    if (g_odd_names.load(std::memory_order_relaxed)) return find_by_search(piece);
    // A command matches when its name is followed by "(": the name is the
    // text before the first "(".
    const char* paren = strchr(piece, '(');
    if (!paren) return nullptr;
    const command_index* index = current_index();
    auto it = index->find(std::string_view(piece, static_cast<size_t>(paren - piece)));
    return it == index->end() ? nullptr : it->second;
}
