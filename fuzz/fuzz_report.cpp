// Writes a file report from a template made of the input. Any template must
// give a report without a crash or a hang; a template without "%" (so with
// no references and no marker lines) must come out line by line exactly as
// written: backslashes, quotes and long lines included, the last line
// without a line end left out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine_core.h"
#include "engine/store_internal.h"
#include "settings/settings.h"
#include "fuzz_folder.h"

namespace {

const std::string& folder() {
    static std::string dir = [] {
        std::string d = fuzz_folder("fuzz_report");
        cfg_set_conf_path(d + "/trevalo.ini");
        cfg_set("HOMEDIR", d.c_str());
        store_reset_for_tests();
        tst_register_commands();
        // One test, so that the test markers repeat their block once.
        test_rec* t = tst_new(0);
        if (!t) abort();
        var_set(t->vars, "DESCRIPTION", "Fuzzed \"one\"");
        return d;
    }();
    return dir;
}

// The lines of text, each ended by LF, CR LF or a lone CR, each given an LF;
// a last line without its end is left out.
std::string as_written(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) break;
        out.append(text, start, end - start).push_back('\n');
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = folder();
    const std::string tpl_path = dir + "/template.txt", out_path = dir + "/report.txt";
    std::string tpl(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(tpl_path, std::ios::binary | std::ios::trunc);
        out << tpl;
    }
    tst_doreport({tpl_path, out_path, REPORT_FILE});
    if (tpl.find('%') != std::string::npos || tpl.find('\0') != std::string::npos) return 0;
    std::ifstream in(out_path, std::ios::binary);
    std::ostringstream report;
    report << in.rdbuf();
    if (report.str() != as_written(tpl)) {
        fprintf(stderr, "report differs from its template:\n--- template\n%s\n--- report\n%s\n", tpl.c_str(),
                report.str().c_str());
        abort();
    }
    return 0;
}
