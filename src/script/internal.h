// Steps of the script executor and helpers shared by the script sources.
// Only the script module and its tests include this header.
#pragma once

#include "lib/lib.h"
#include "script/script.h"

#include <cstdint>

// The fixed texts of "crlf", "lf", "cr" and "qt", or nullptr.
const std::string* scr_special_value(std::string_view name);

// Removes leading spaces and TABs (moving the rest to the start), cuts at the
// first LF and removes trailing spaces, TABs, CRs and LFs. Returns the length.
int scr_trim(char* line);

// Cuts run.line in place into the argument slots and copies the filled slots
// into run.args (run.argc of them); the rest become empty.
void scr_parse_args(script_run& run);

// Cuts the first piece of run.line at every space or TAB outside quotes.
void scr_split_words(script_run& run);

// Evaluates an IF line (opening its level at THEN); returns the condition's
// result, 0 when there is none or lines are skipped.
int scr_eval(script_run& run);

// Evaluates a WHILE line (opening its level at the keyword); the walk ends at
// the first empty piece.
int scr_evalwhile(script_run& run);

// From the WEND at run.pos, searches back for its WHILE; on success the WHILE
// line is in run.line, run.pos points to it, repeat_line is set and the
// result is 1. 0 when the start of the script is reached first.
int scr_find_while(script_run& run);

// REGEXP: 1 when pattern (CASELESS, EXTENDED) matches subject; 0 when it
// does not or does not compile. Patterns are compiled once per distinct
// text and kept (at most a few hundred); each thread matches with a JIT
// stack of its own on the heap. Any thread.
int scr_regexp(const std::string& subject, const std::string& pattern);
// Number of patterns in REGEXP's cache.
size_t scr_regexp_cache_size();
