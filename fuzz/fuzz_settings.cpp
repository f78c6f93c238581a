// Reads a settings file from the input, saves it and reads that back: every
// key must keep its value and its set/unset state, and the decoded times must
// be the same. Any input must load without a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "settings/settings.h"
#include "fuzz_folder.h"

namespace {

const std::string& conf_path() {
    static std::string path = [] {
        std::string p = fuzz_folder("fuzz_settings") + "/trevalo.ini";
        cfg_set_conf_path(p);
        return p;
    }();
    return path;
}

// Every key as the program sees it, with the decoded daily times.
std::string snapshot() {
    std::string out;
    for (const char* key : cfg_keys())
        out += std::string(key) + (cfg_is_set(key) ? "=" : "~") + cfg_get(key) + "\n";
    cfg_times t = cfg_decoded_times();
    for (const cfg_clock& c : {t.disable_from, t.disable_to, t.report})
        out += "time " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + " " + std::to_string(c.wday) +
               " " + std::to_string(c.mday) + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = conf_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    cfg_load("trevalo.ini");
    std::string first = snapshot();
    std::string err;
    if (!cfg_save(&err)) {
        fprintf(stderr, "settings could not be saved: %s\n", err.c_str());
        abort();
    }
    cfg_load("trevalo.ini");
    std::string second = snapshot();
    if (first != second) {
        fprintf(stderr, "settings changed on their round trip:\n--- read\n%s--- after a save\n%s", first.c_str(),
                second.c_str());
        abort();
    }
    return 0;
}
