// Internals shared by the result, statistics and row sources of the engine.
// Nobody outside the engine includes this except the engine's own tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_core.h"

// last_error is written by the test's worker and read by whoever builds the
// test's row; a std::string cannot be read while it is replaced, so both
// sides hold this lock for the copy.
lib_plain_mutex& result_text_mutex() RETURN_CAPABILITY(result_text_lock);
// A copy of test->last_error taken under result_text_mutex.
std::optional<std::string> result_last_error(const test_rec* test) EXCLUDES(result_text_lock);

// Sets name to value in list as a computed value (default flag set, so it is
// never stored). raw keeps the value as given; otherwise backslash escapes
// are decoded as in any var_set.
void result_set(var_list& list, std::string_view name, std::string_view value, int raw = 0);

// The FAILRECORDCNT setting kept within what a statistics block can hold.
int result_fail_count();

// summary_scan_lists over the statistics period (see tst_summary_scan): the
// figures and list of every id in ids, read in one pass. Any thread.
int tst_summary_scan_lists(const std::vector<int32_t>& ids, std::vector<summary_scan_result>* results);
// Writes one test's statistics block from figures and a list already read.
void tst_stats_text_of(test_rec* test, const summary_stats& st, const std::vector<summary_node>& list,
                       FILE* file);

#include <spawn.h>
// posix_spawn of a program that starts clean: an empty signal mask and
// every signal at its default disposition; with own_group, in a process
// group of its own (its id is *pid). posix_spawn's result.
int tst_spawn_clean(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                    bool own_group);
