// The syntax check of a script, made before it is stored: every line is read
// as the executor reads it, and what the executor would stumble over (an
// unknown command, IF/ELSE/ENDIF and WHILE/WEND that do not pair up, an IF
// without THEN, a call without its closing bracket or quote) is reported
// with its line number. Nothing is run.
#include "script/internal.h"
#include "script/script.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct opener {
    bool is_while;
    int line;
    bool had_else;
};

std::string trimmed(std::string_view raw) {
    size_t b = 0, e = raw.size();
    while (b < e && (raw[b] == ' ' || raw[b] == '\t')) ++b;
    while (e > b && (raw[e - 1] == ' ' || raw[e - 1] == '\t' || raw[e - 1] == '\r')) --e;
    return std::string(raw.substr(b, e - b));
}

// The words of a line outside quotes, as the executor splits them.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Checks a command call "NAME(...)" that starts at call; empty when sound.
std::string check_call(const std::string& call) {
    size_t paren = call.find('(');
    if (paren == std::string::npos || paren == 0 || call.find_first_of(" \t") < paren) return "\"" + call + "\" is not a command call (NAME(...))";
    std::string name = call.substr(0, paren);
    if (!scr_find_command(call.c_str())) return "unknown command " + name;
    bool quoted = false;
    bool closed = false;
    for (size_t i = paren + 1; i < call.size(); ++i) {
        if (call[i] == '"') quoted = !quoted;
        else if (!quoted && call[i] == ')') closed = true;
    }
    if (quoted) return "a quote is not closed";
    if (!closed) return "missing ) after the arguments of " + name;
    return "";
}

}  // namespace

bool scr_check(std::string_view text, std::vector<scr_problem>* problems) {
    std::vector<scr_problem> found;
    std::vector<opener> open;
    auto report = [&found](int line, std::string what) { found.push_back({line, std::move(what)}); };
    int number = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t lf = text.find('\n', pos);
        std::string_view raw = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        ++number;
        if (raw.size() >= script_run::line_size) {
            report(number, "line longer than " + std::to_string(script_run::line_size - 1) + " characters");
            continue;
        }
        std::string line = trimmed(raw);
        if (line.find('\0') != std::string::npos) {
            report(number, "the line holds a NUL character");
            continue;
        }
        if (line.empty() || line[0] == '#' || line[0] == '!') continue;
        std::vector<std::string> words = words_of(line);
        const std::string& first = words[0];
        if (first == "IF" || first == "WHILE") {
            const bool is_while = first == "WHILE";
            size_t i = 1;
            while (i < words.size() && words[i] == "NOT") ++i;
            if (i >= words.size() || (!is_while && words[i] == "THEN")) {
                report(number, first + " without a condition");
            } else {
                // The call may hold blanks inside quotes only; rejoin what the
                // split cut outside them (the executor does the same).
                std::string call = words[i];
                size_t j = i + 1;
                while (j < words.size() && call.find(')') == std::string::npos && words[j] != "THEN")
                    call += " " + words[j++];
                std::string why = check_call(call);
                if (!why.empty()) report(number, why);
                if (!is_while && (j >= words.size() || words[j] != "THEN"))
                    report(number, "IF without THEN");
            }
            open.push_back({is_while, number, false});
        } else if (first == "ELSE" || first == "ENDIF" || first == "WEND") {
            if (words.size() > 1) report(number, "text after " + first);
            const bool wants_while = first == "WEND";
            if (open.empty() || open.back().is_while != wants_while) {
                report(number, first + (wants_while ? " without WHILE" : " without IF"));
                continue;
            }
            if (first == "ELSE") {
                if (open.back().had_else) report(number, "second ELSE for the IF of line " +
                                                             std::to_string(open.back().line));
                open.back().had_else = true;
            } else {
                open.pop_back();
            }
        } else {
            std::string why = check_call(line);
            if (!why.empty()) report(number, why);
        }
    }
    for (const opener& o : open)
        report(o.line, o.is_while ? "WHILE without WEND" : "IF without ENDIF");
    std::stable_sort(found.begin(), found.end(),
                     [](const scr_problem& a, const scr_problem& b) { return a.line < b.line; });
    const bool ok = found.empty();
    if (problems) *problems = std::move(found);
    return ok;
}
