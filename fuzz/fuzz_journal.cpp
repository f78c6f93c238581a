// Replays a journal over a small store: whatever loads must save and load
// back to the same tests. The first byte chooses how the rest is read: as
// the journal's bytes after its header (its framing is fuzzed; a record must
// carry its own hash to count), or as payloads separated by NUL bytes that
// the target frames with their hashes (what a replay does with any records
// is fuzzed).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "engine/engine_core.h"
#include "engine/store_internal.h"
#include "fuzz_folder.h"

namespace {

constexpr const char* kStore =
    "%1\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=one\nHOST=127.0.0.1\n"
    "%2\tHTTP\t0\t9h30m\t1,G\t3\nDESCRIPTION=two\nHOST=::1\n@EMAIL\t1\t2\t4\t1\nTO=a@b\n"
    "%3\tPING\t-1\t600\tNone\t0\nHOST=127.0.0.1\n";

std::string folder() {
    static std::string dir = [] {
        std::string d = fuzz_folder("fuzz_journal");
        cfg_set_conf_path(d + "/trevalo.ini");
        cfg_set("HOMEDIR", d.c_str());
        return d;
    }();
    return dir;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// What the list holds, by id: the fields the store keeps.
std::string dump() {
    std::map<int, std::string> tests;
    for (test_rec* t = store().head; t; t = t->next) {
        std::string& out = tests[t->id];
        out = std::to_string(t->type) + " " + std::to_string(t->enabled()) + " " + std::to_string(t->interval) + " " +
              std::to_string(t->order) + " " + std::to_string(t->gateway) + " deps";
        for (int d : t->depends) out += " " + std::to_string(d);
        std::map<std::string, std::string> values;
        for (const var_entry* e = t->vars.head; e; e = e->next) values.emplace(e->name, e->value);
        for (const auto& [name, value] : values) out += "\n " + name + "=" + value;
        for (const action_rec* a = t->actions; a; a = a->next) out += "\n action " + std::to_string(a->action);
    }
    std::string all;
    for (const auto& [id, text] : tests) all += "test " + std::to_string(id) + " " + text + "\n";
    return all;
}

std::string load() {
    store_reset_for_tests();
    tst_load();
    return dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string dat = folder() + "/trevalo.dat";
    write(dat, kStore);
    struct stat st;
    if (stat(dat.c_str(), &st) != 0) abort();
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string journal = store_journal_header(st);
    if (data[0] & 1) {
        journal += input;
    } else {
        for (size_t at = 0; at <= input.size();) {
            size_t end = input.find('\0', at);
            if (end == std::string::npos) end = input.size();
            journal += store_journal_record(input.substr(at, end - at));
            at = end + 1;
        }
    }
    write(folder() + "/trevalo.jnl", journal);
    const std::string first = load();
    // The load has written what it replayed into the store: a second load
    // finds the same tests and a journal with nothing in it.
    const std::string second = load();
    if (first != second) {
        fprintf(stderr, "tests changed after the journal was folded in:\n--- replayed\n%s\n--- loaded again\n%s\n",
                first.c_str(), second.c_str());
        abort();
    }
    store_reset_for_tests();
    return 0;
}
