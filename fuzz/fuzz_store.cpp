// Loads a test store from the input, saves it and loads that: whatever loads
// must save and load back to the same tests, and, exported, import into an
// empty list as the same tests. The tests are compared as a
// plain dump of what was loaded (tests by id, parameters by name, passwords
// decrypted), since a load reverses the order of the file's lines and each
// save seals a password afresh. A parameter counts with the value the test
// sees, default or stored: a file that sets a parameter twice, the second
// time back to its type's default, loads it as stored, while the saved file
// with that one line loads it as the default, with the same value.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/store_internal.h"
#include "fuzz_folder.h"

namespace {

std::string folder() {
    static std::string dir = [] {
        std::string d = fuzz_folder("fuzz_store");
        cfg_set_conf_path(d + "/trevalo.ini");
        cfg_set("HOMEDIR", d.c_str());
        return d;
    }();
    return dir;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Set while comparing an export with its import: passwords never leave the
// store.
bool without_passwords = false;

void dump_vars(std::string& out, const var_list& vars) {
    std::map<std::string, std::string> values;
    for (const var_entry* e = vars.head; e; e = e->next)
        if (!without_passwords || e->name != SECRET_NAME) values.emplace(e->name, e->value);
    for (const auto& [name, value] : values) out += "  " + name + "=" + value + "\n";
}

// What the list holds, in an order that does not depend on the file's.
std::string dump() {
    std::map<int, std::string> tests;
    for (test_rec* t = store().head; t; t = t->next) {
        std::string& out = tests[t->id];
        out = "test " + std::to_string(t->id) + " type " + std::to_string(t->type) + " enabled " +
              std::to_string(t->enabled()) + " interval " + std::to_string(t->interval);
        if (t->interval == -1) out += " schedule " + store_schedule_text(t);
        out += " order " + std::to_string(t->order) + " gateway " + std::to_string(t->gateway) + " depends";
        std::vector<int> depends = t->depends;
        std::sort(depends.begin(), depends.end());
        for (int d : depends) out += " " + std::to_string(d);
        out += "\n";
        dump_vars(out, t->vars);
        std::vector<std::string> actions;
        for (const action_rec* a = t->actions; a; a = a->next) {
            std::string one = " action " + std::to_string(a->action) + " " + std::to_string(a->enabled) + " " +
                              std::to_string(a->after) + " " + std::to_string(a->repeat) + " " +
                              std::to_string(a->repeat_every) + " " + std::to_string(a->notify_success) + "\n";
            dump_vars(one, a->vars);
            actions.push_back(one);
        }
        std::sort(actions.begin(), actions.end());
        for (const std::string& a : actions) out += a;
    }
    std::string all;
    for (const auto& [id, text] : tests) all += text;
    return all;
}

// Loads trevalo.dat into an empty list; what it holds.
std::string load() {
    store_reset_for_tests();
    tst_load();
    return dump();
}

// Import writes a test's values as OK does (a default description, a host's
// port in the port field, flags as 1 or 0, ...): with the tests made that
// way first, an export and an import must bring back every field
// (passwords aside, which stay in the store).
void ready_for_export() {
    for (test_rec* t = store().head; t; t = t->next) {
        if (var_get(t->vars, "DESCRIPTION").empty()) var_set(t->vars, "DESCRIPTION", "described", 1);
        test_edit edit;
        edit.type = t->type;
        edit.script_kind = t->script_kind;
        edit.vars = var_copy(t->vars);
        if (tst_edit_check(edit).empty()) t->vars = std::move(edit.vars);
    }
}

// Exports the list and imports it into an empty one: when the import takes
// the tests, it must give back the same list.
void export_import_round_trip() {
    ready_for_export();
    without_passwords = true;
    const std::string exported = dump();
    std::vector<test_definition> tests;
    if (!tst_export(&tests, 1000)) abort();
    store_reset_for_tests();
    std::vector<int> ids;
    if (!tst_import(tests, false, 1000, &ids).empty()) {  // refused: the checks OK makes
        without_passwords = false;
        return;
    }
    std::string imported = dump();
    without_passwords = false;
    if (imported != exported) {
        fprintf(stderr, "tests changed on export and import:\n--- exported\n%s\n--- imported\n%s\n", exported.c_str(),
                imported.c_str());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dat = folder() + "/trevalo.dat";
    write(dat, data, size);
    std::string first = load();
    if (!tst_save()) abort();
    std::string second = load();
    if (first != second) {
        fprintf(stderr, "store changed on its round trip:\n--- loaded\n%s\n--- after a save\n%s\n", first.c_str(),
                second.c_str());
        abort();
    }
    export_import_round_trip();
    store_reset_for_tests();
    return 0;
}
