// The script executor: reads one line at a time into the run's fixed line
// buffer, cuts it into arguments and words, keeps the IF/ELSE/ENDIF and
// WHILE/WEND state in four counters and calls the commands. Loops are
// repeated by searching backwards for the WHILE line; the script text is
// never split into an array of lines.
#include "script/internal.h"
#include "script/script.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>

namespace {

std::atomic<scr_stop_fn> stop_check{nullptr};

enum keyword { KW_NONE, KW_IF, KW_ELSE, KW_ENDIF, KW_WHILE, KW_WEND };

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies the line starting at pos into run.line: at most line_limit - 1
// characters, and never past the LF that ends it (trimming would cut there
// anyway).
void load_line(script_run& run, size_t pos) {
    const char* start = run.text.data() + pos;
    size_t n = run.text.size() - pos;
    if (n > run.line_limit - 1) n = run.line_limit - 1;
    if (const void* lf = memchr(start, '\n', n)) n = static_cast<const char*>(lf) - start;
    memcpy(run.line, start, n);
    run.line[n] = '\0';
}

// Moves to the next line; false at the end of the script.
bool next_line(script_run& run) {
    if (run.repeat_line) return true;
    const std::string& text = run.text;
    size_t p = text.find('\n', run.pos);
    if (p == std::string::npos) return false;
    while (p < text.size() && (text[p] == '\r' || text[p] == '\n')) ++p;
    if (p == text.size()) return false;
    run.pos = p;
    load_line(run, p);
    return true;
}

keyword line_keyword(const char* first_piece) {
    switch (first_piece[0]) {
    case 'I': return strcmp(first_piece, "IF") == 0 ? KW_IF : KW_NONE;
    case 'E':
        if (strcmp(first_piece, "ELSE") == 0) return KW_ELSE;
        return strcmp(first_piece, "ENDIF") == 0 ? KW_ENDIF : KW_NONE;
    case 'W':
        if (strcmp(first_piece, "WHILE") == 0) return KW_WHILE;
        return strcmp(first_piece, "WEND") == 0 ? KW_WEND : KW_NONE;
    default: return KW_NONE;
    }
}

// Walks the pieces of an IF or WHILE line: NOT toggles the negation, THEN
// (IF only) opens the level, the first command call is the condition.
int eval_line(script_run& run, bool is_while) {
    const int entry_executing = run.executing;
    bool negate = false;
    cmd_handler condition = nullptr;
    bool first = true;
    for (int p = 0; p < run.line_len;) {
        const char* piece = run.line + p;
        p += static_cast<int>(strlen(piece)) + 1;
        while (is_blank(*piece)) ++piece;
        if (first) {
            first = false;
            if (is_while) {
                if (entry_executing) run.active_depth = run.depth;
                ++run.depth;
            }
            continue;
        }
        if (is_while && *piece == '\0') break;
        if (strcmp(piece, "NOT") == 0) {
            negate = !negate;
        } else if (!is_while && strcmp(piece, "THEN") == 0) {
            if (entry_executing) run.active_depth = run.depth;
            ++run.depth;
        } else if (entry_executing && !condition) {
            condition = scr_find_command(piece);
        }
    }
    if (!condition) return 0;
    int result = condition(run, run.args);
    if (negate) return result == 0 ? 1 : 0;
    return result;
}

void remember_while(script_run& run, int result) {
    for (auto& seen : run.while_results)
        if (seen.first == run.pos) {
            seen.second = result;
            return;
        }
    try {
        run.while_results.emplace_back(run.pos, result);
    } catch (const std::bad_alloc&) {
    }
}

// A loop repeats only while its WHILE's latest condition was true; this
// keeps unbalanced IF/ENDIF lines inside a loop from repeating it forever.
bool while_was_true(const script_run& run, size_t while_pos) {
    for (const auto& seen : run.while_results)
        if (seen.first == while_pos) return seen.second != 0;
    return false;
}

void wend_jump(script_run& run) {
    const size_t wend_pos = run.pos;
    if (!scr_find_while(run)) {
        scr_trace(run, 0, "WEND without WHILE at %d, script ended\n", static_cast<int>(wend_pos));
        run.running = 0;
        run.pos = wend_pos;
        return;
    }
    if (!while_was_true(run, run.pos)) {
        scr_trace(run, 0, "WHILE at %d is not true, WEND at %d goes on\n", static_cast<int>(run.pos),
                  static_cast<int>(wend_pos));
        run.pos = wend_pos;
        run.repeat_line = 0;
    }
}

// Applies the line's keyword to the counters; true when the line runs as a
// command.
bool scr_control(script_run& run) {
    switch (line_keyword(run.line)) {
    case KW_NONE: return run.executing != 0;
    case KW_IF:
        run.executing = scr_eval(run);
        // Any IF counts, not only a true one: otherwise the ELSE of a false
        // IF nested right inside an ELSE branch would be taken for a second
        // ELSE of the outer IF and ignored, and its branch would never run.
        run.last_keyword = 1;
        scr_trace(run, 0, "scr_eval - %d\n", run.executing);
        return false;
    case KW_WHILE:
        run.executing = scr_evalwhile(run);
        remember_while(run, run.executing);
        if (run.executing) run.last_keyword = 4;
        scr_trace(run, 0, "scr_evalwhile - %d\n", run.executing);
        return false;
    case KW_ELSE:
        if (run.last_keyword == 2) return false;
        if (run.executing == 0 && run.depth - 1 == run.active_depth)
            run.executing = 1;
        else if (run.executing != 0 && run.active_depth <= run.depth)
            run.executing = 0;
        if (run.active_depth == run.depth) --run.active_depth;
        run.last_keyword = 2;
        return false;
    case KW_ENDIF:
        --run.depth;
        if (run.depth == run.active_depth) run.executing = 1;
        if (run.depth < run.active_depth) run.active_depth = run.depth;
        run.last_keyword = 3;
        return false;
    case KW_WEND:
        --run.depth;
        if (run.executing) wend_jump(run);
        if (run.depth < run.active_depth) run.active_depth = run.depth;
        if (run.depth == run.active_depth) run.executing = 1;
        run.last_keyword = 3;
        return false;
    }
    return false;
}

void run_output_line(script_run& run) {
    if (!run.executing) return;
    try {
        std::string out(run.line + 1);
        scr_expand(run, out);
        scr_append(run, "SCRIPTOUT", out);
        scr_trace(run, 0, "Script Out: %s\n", out.c_str());
    } catch (const std::bad_alloc&) {
    }
}

void run_line(script_run& run) {
    run.repeat_line = 0;
    int len = scr_trim(run.line);
    if (run.line[0] == '#') return;
    if (run.line[0] == '!') {
        run_output_line(run);
        return;
    }
    const int pos = static_cast<int>(run.pos);
    run.line_len = len;
    scr_trace(run, 0, "%d %10d %d: %s\n", run.executing, pos, run.depth, run.line);
    scr_parse_args(run);
    for (int k = 0; k < run.argc; ++k) {
        scr_expand(run, run.args[k]);
        scr_trace(run, 0, "%d %10d: Param %d %s\n", run.executing, pos, k, run.args[k].c_str());
    }
    scr_split_words(run);
    run.handler = scr_find_command(run.line);
    if (scr_control(run) && run.handler) run.handler(run, run.args);
}

bool read_script_file(const char* path, std::string& text) {
    FILE* f = fopen(path, "rbe");  // close-on-exec: EXEC must not inherit it
    if (!f) return false;
    bool ok = true;
    try {
        text.clear();
        char chunk[8192];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        ok = !ferror(f);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    fclose(f);
    return ok;
}

}  // namespace

void scr_set_stop_check(scr_stop_fn check) { stop_check.store(check, std::memory_order_release); }

void scr_trace(script_run& run, int level, const char* fmt, ...) {
    (void)level;
    if (!run.trace) return;
    char buf[2000];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fputs(buf, run.trace);
}

int scr_trim(char* line) {
    size_t start = 0;
    while (is_blank(line[start])) ++start;
    size_t len = strlen(line + start);
    if (start) memmove(line, line + start, len + 1);
    if (char* lf = static_cast<char*>(memchr(line, '\n', len))) len = lf - line;
    while (len > 0 && (is_blank(line[len - 1]) || line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
    line[len] = '\0';
    return static_cast<int>(len);
}

void scr_parse_args(script_run& run) {
    char* line = run.line;
    int start[10];
    int slot = -1;  // index of the slot being filled; -1 before the "("
    bool quoted = false;
    for (int i = 0; i < run.line_len; ++i) {
        char c = line[i];
        if (slot < 0) {
            if (c == '(') {
                slot = 0;
                start[0] = i + 1;
            }
            continue;
        }
        if (quoted) {
            if (c == '"') {
                line[i] = '\0';
                quoted = false;
            }
        } else if (c == ',') {
            // The tenth argument runs on to the end of the line.
            if (slot == 9) break;
            line[i] = '\0';
            start[++slot] = i + 1;
        } else if (c == '"') {
            ++start[slot];
            quoted = true;
        } else if (c == ')') {
            line[i] = '\0';
        }
    }
    run.argc = slot + 1;
    for (int k = 0; k < 10; ++k) {
        if (k < run.argc)
            run.args[k].assign(line + start[k]);
        else
            run.args[k].clear();
    }
}

void scr_split_words(script_run& run) {
    bool quoted = false;
    for (char* p = run.line; *p; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && is_blank(*p))
            *p = '\0';
    }
}

int scr_eval(script_run& run) { return eval_line(run, false); }

int scr_evalwhile(script_run& run) { return eval_line(run, true); }

int scr_find_while(script_run& run) {
    const std::string& text = run.text;
    int whiles = 0, wends = 1;
    size_t p = run.pos;
    while (p > 0) {
        // Back over the line break, then to the start of the previous line,
        // where the forward reader would have started it.
        size_t end = p;
        while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
        if (end == 0) break;
        size_t lf = text.rfind('\n', end - 1);
        p = lf == std::string::npos ? 0 : lf + 1;
        if (p > 0)
            while (p < end && text[p] == '\r') ++p;
        load_line(run, p);
        scr_trim(run.line);
        if (strncmp(run.line, "WHILE", 5) == 0 && is_blank(run.line[5]))
            ++whiles;
        else if (strncmp(run.line, "WEND", 4) == 0)
            ++wends;
        if (whiles == wends) {
            run.pos = p;
            run.repeat_line = 1;
            return 1;
        }
    }
    return 0;
}

int scr_run(script_run& run, const char* path) {
    for (auto& arg : run.args) arg.clear();
    run.argc = 0;
    run.trace = nullptr;
    if (!run.trace_path.empty())  // close-on-exec, never through a link
        run.trace = run.trace_folder ? run.trace_folder->fopen_at(run.trace_path, "a")
                                     : lib_fopen_private(run.trace_path, "ae");
    scr_trace(run, 0, "Script started\n");
    run.executing = 1;
    run.depth = run.active_depth = run.last_keyword = 0;
    run.repeat_line = 0;
    run.running = 0;
    run.handler = nullptr;
    run.while_results.clear();

    bool have_text = true;
    if (path) {
        scr_trace(run, 0, "Opening script file %s\n", path);
        have_text = read_script_file(path, run.text);
    }
    if (size_t nul = run.text.find('\0'); nul != std::string::npos) run.text.resize(nul);
    if (run.line_limit < 2) run.line_limit = script_run::line_size;
    run.line_storage.assign(run.line_limit, '\0');
    run.line = run.line_storage.data();
    run.pos = 0;
    if (have_text) {
        load_line(run, 0);
        run.running = 1;
        do {
            run_line(run);
            if (scr_stop_fn check = stop_check.load(std::memory_order_acquire))
                if (check(run.test)) run.running = 0;
        } while (run.running && next_line(run));
        if (run.running) scr_trace(run, 0, "Script ended without handled SUCCESS/FAILURE!\n");
    }

    for (auto& arg : run.args) arg.clear();
    run.argc = 0;
    var_free_all(run.locals);
    if (run.trace) {
        fclose(run.trace);
        run.trace = nullptr;
    }
    scr_append(run, "SCRIPTOUT", "");
    return 1;
}
