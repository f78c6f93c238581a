// trevalo: the monitor program. For now it sets up the crash record and the
// settings and says where they live; the test engine's front end comes later.
#include "engine/engine.h"

#include <cstdio>
#include <cstring>

namespace {

void print_usage() {
    std::puts(
        "usage: trevalo [-conf=PATH]\n"
        "  -conf=PATH  read and save the settings in PATH instead of trevalo.ini\n"
        "              in the settings folder");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    crash_install_handler();
    bool loaded = cfg_startup(argc, argv);
    crash_set_folder(cfg_get("HOMEDIR"));

    std::string path = cfg_file_path();
    if (loaded && !path.empty()) std::printf("Settings file: %s\n", path.c_str());
    else std::puts("Settings file: none (no settings folder is known; defaults apply)");
    std::printf("Home folder: %s\n", cfg_get("HOMEDIR").c_str());
    std::puts("The test engine is not built yet: there is nothing to monitor.");
    return 0;
}
