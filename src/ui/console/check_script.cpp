// trevalo check-script FILE: the syntax check of a user's script from the
// shell, against the commands the program's tests may call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "ui/console/console.h"

int ui_check_script(const char* path) {
    FILE* f = std::fopen(path, "rbe");
    if (!f) {
        std::fprintf(stderr, "trevalo: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::string text;
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok) {
        std::fprintf(stderr, "trevalo: cannot read %s\n", path);
        return 1;
    }
    std::vector<scr_problem> problems;
    if (tst_check_script(text, &problems)) {
        std::printf("%s: the script loads\n", path);
        return 0;
    }
    for (const scr_problem& p : problems) std::fprintf(stderr, "%s:%d: %s\n", path, p.line, p.text.c_str());
    return 1;
}
