// Loads and runs a script text through the executor, with a stub command in
// the registry. A stop check ends the run after a bounded number of lines or
// once its variables grow past 1 MB, so loops and doubling SETs end.
#include "script/script.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int kMaxLines = 2000;
constexpr size_t kMaxVariableBytes = 1 << 20;

struct fuzz_run {
    script_run run;
    int lines = 0;
};

int stub_command(script_run& run, const scr_args& a) { return a[0].empty() ? 0 : static_cast<int>(run.argc); }
int stub_end(script_run& run, const scr_args&) {
    run.running = 0;
    return 1;
}

bool stop_check(void* test) {
    auto* f = static_cast<fuzz_run*>(test);
    if (++f->lines > kMaxLines) return true;
    size_t bytes = 0;
    for (const var_list* list : {&f->run.locals, f->run.test_vars})
        for (const var_entry* e = list->head; e; e = e->next) bytes += e->name.size() + e->value.size();
    return bytes > kMaxVariableBytes;
}

int fail_callback(script_run& run, const char*) {
    run.running = 0;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        scr_register("CMD", 2, stub_command);
        scr_register("SUCCESS", 1, stub_end);
        scr_register("FAILURE", 1, stub_end);
        scr_set_stop_check(stop_check);
        return true;
    }();
    (void)ready;
    var_list vars;
    var_set(vars, "HOST", "127.0.0.1");
    var_set(vars, "COUNT", "3");
    fuzz_run f;
    f.run.test = &f;
    f.run.test_vars = &vars;
    f.run.fail = fail_callback;
    f.run.text.assign(reinterpret_cast<const char*>(data), size);
    scr_run(f.run);
    return 0;
}
