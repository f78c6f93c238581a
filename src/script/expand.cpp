// Name lookup for running scripts and expansion of %NAME% references.
#include "script/internal.h"
#include "script/script.h"

#include "lib/lib.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

namespace {

// Resolves names for a running script and splices their values into its text. scr_expand goes from
// one percent pair to the next and asks scr_lookup for each value, while scr_append goes through
// scr_find_slot, which yields an entry that may be changed. The date text and the expansion buffer
// live in the run, so calls on the same run must not overlap.
std::string default_date() { return date_text(static_cast<time32>(time(nullptr)), "%#c"); }

std::atomic<scr_date_fn> date_formatter{nullptr};

}  // namespace

void scr_set_date_formatter(scr_date_fn formatter) { date_formatter.store(formatter, std::memory_order_release); }

const std::string* scr_lookup(script_run& run, std::string_view name) {
    if (const std::string* special = scr_special_value(name)) return special;
    // Tested before the lists, so a variable named DATE is never read here.
    if (name == "DATE") {
        scr_date_fn formatter = date_formatter.load(std::memory_order_acquire);
        try {
            run.date = formatter ? formatter() : default_date();
        } catch (const std::bad_alloc&) {
            // Still a non-null result, so scr_expand inserts nothing instead of trying the
            // environment.
            run.date.clear();
        }
        if (run.date.size() > 254) run.date.resize(254);
        return &run.date;
    }
    if (const var_entry* e = var_find(run.locals, name)) return &e->value;
    if (run.test_vars)
        if (const var_entry* e = var_find(*run.test_vars, name)) return &e->value;
    return nullptr;
}

std::string* scr_find_slot(script_run& run, std::string_view name) {
    // The list's own copy is needed because callers write through the result, and a shared tail
    // must not change.
    if (var_entry* e = var_find_own(run.locals, name)) return &e->value;
    if (run.test_vars)
        if (var_entry* e = var_find_own(*run.test_vars, name)) return &e->value;
    return nullptr;
}

void scr_expand(script_run& run, std::string& text) {
    size_t open = text.find('%');
    if (open == std::string::npos) return;
    std::string& out = run.expand_buf;
    std::string env_name;
    size_t done = 0;  // text before this offset has been copied to out
    try {
        out.clear();
        while (open != std::string::npos) {
            // For "a%X%b", open is 1 and close is 3; "a" is copied, X looked up, and done becomes
            // 4.
            size_t close = text.find('%', open + 1);
            if (close == std::string::npos) break;
            out.append(text, done, open - done);
            std::string_view name(text.data() + open + 1, close - open - 1);
            if (name.empty()) {
                out.push_back('%');
            } else if (const std::string* value = scr_lookup(run, name)) {
                out.append(*value);
            } else {
                // getenv needs a terminating NUL, which a view into the middle of text lacks.
                env_name.assign(name);
                if (const char* env = getenv(env_name.c_str())) out.append(env);
            }
            done = close + 1;
            open = text.find('%', done);
        }
        out.append(text, done, std::string::npos);
        // text stays unmodified until here, which keeps the name views valid; the swap leaves its
        // old storage for the next call.
        text.swap(out);
    } catch (const std::bad_alloc&) {
        // Out of memory: the text stays as it was.
    }
}

std::string* scr_append(script_run& run, std::string_view name, std::string_view line) {
    std::string* slot = scr_find_slot(run, name);
    if (!slot) return nullptr;
    try {
        // Reserving first means neither append below can run out of memory and leave a stray LF.
        slot->reserve(slot->size() + line.size() + 2);
        slot->push_back('\n');
        slot->append(line);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return slot;
}
