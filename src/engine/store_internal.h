// Internals of the test list and its store, shared by test_list.cpp,
// store_load.cpp, store_save.cpp and secret.cpp. Nobody else includes this
// except the engine's own tests.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine_core.h"

// The test list. head, by_id, count and highest_id are guarded by
// mutex_tvtests.
struct store_state {
    test_rec* head GUARDED_BY(mutex_tvtests) = nullptr;  // newest first
    std::unordered_map<int, test_rec*> by_id GUARDED_BY(mutex_tvtests);  // every test of the list by its id
    std::atomic<int> count{0};
    int highest_id GUARDED_BY(mutex_tvtests) = 0;
    std::atomic<int> loading{1};
    void (*publish)(test_rec*) = nullptr;
    void (*loaded)() = nullptr;
};
store_state& store();

// Store files in HOMEDIR.
std::string store_path(const char* file_name);
// The home folder (HOMEDIR) checked (lib_check_path, strict for root) and
// opened; every file the engine keeps there is opened relative to it and
// never through a link. Opened again when HOMEDIR changes. Null, with
// *refusal, when it cannot be had. Any thread.
std::shared_ptr<const lib_folder> engine_home_dir(lib_path_refusal* refusal = nullptr);

// The ids of every test in the list; caller holds mutex_tvtests.
std::unordered_set<int> store_ids() REQUIRES(mutex_tvtests);
// The test with id, or null; caller holds mutex_tvtests.
test_rec* store_find_locked(int id) REQUIRES(mutex_tvtests);
// A fresh id: one above the highest so far, or, once that would pass the
// largest int, the lowest id no test has. 0 when every id is taken. Caller
// holds mutex_tvtests.
int store_new_id() REQUIRES(mutex_tvtests);
// Drops from test's depends the ids not in ids.
void store_drop_missing_depends(test_rec* test, const std::unordered_set<int>& ids) REQUIRES(mutex_tvtests);
// The schedule of a test on one (interval -1) as the store writes it: each
// letter that its text names, once, in the order of first mention, after the
// value the loader took for it ("9h30m"). Text that is not a letter or its
// number is left out, so that what is written reads back the same.
std::string store_schedule_text(const test_rec* test);
// Reads tests written in the store's own format from text, as the store is
// loaded (unknown types dropped, passwords protected or plain), without
// linking them: the caller owns them, in the text's order, ids as read.
// *highest_id: the highest id the text named.
std::vector<test_rec*> store_parse_text(const std::string& text, int* highest_id);
// The longest parameter value kept, in the store and in memory after a load.
inline constexpr size_t STORE_MAX_VALUE = 1023;
// Takes test out of the list (links, by_id, count) without freeing it;
// false when it is not in the list. Caller holds mutex_tvtests.
bool store_unlink_locked(test_rec* test);
// A new record of type with the type's defaults (the raw kind's first), as
// tst_new makes it: status new, no id, not in the list; the caller owns it.
test_rec* store_make_test(const test_type& type);
// Puts test, whose id no other test has, at the front of the list and
// counts it. Caller holds mutex_tvtests.
void store_link_locked(test_rec* test) REQUIRES(mutex_tvtests);
// The longest script text of a custom-script test (its SCRIPT parameter,
// one escaped line in the store like any value).
inline constexpr size_t STORE_MAX_SCRIPT = TST_SCRIPT_MAX;
// The longest value kept of parameter name: STORE_MAX_SCRIPT for the script
// of a custom-script test (of type type, not of an action), else
// STORE_MAX_VALUE.
inline size_t store_max_value(int type, bool of_action, std::string_view name) {
    return type == TST_CUSTOM_SCRIPT && !of_action && name == TST_SCRIPT_PARAM ? STORE_MAX_SCRIPT : STORE_MAX_VALUE;
}
// Frees a test record and everything it owns (not its row, not the link).
void store_free_test(test_rec* test);
// Frees an action chain with its parameters.
void store_free_actions(action_rec* actions);


// Forgets every test and resets the counters and the loading flag to their
// start-up state. For tests of the engine only.
void store_reset_for_tests();

// ---- Saving, and the journal of acknowledged changes ---------------------------
// How long a save or a commit waits for the tests lock.
inline constexpr int STORE_LIST_WAIT_MS = 10000;
// One writer of trevalo.dat and trevalo.jnl at a time, from the copy of the
// list to the end of the write: taken first, never under another engine
// lock.
extern lib_plain_mutex store_save_lock;
class secret_key;
// Whether a save writes test: not one marked for deletion (a command has
// reported it deleted, and the engine frees it at its next pass).
bool store_saved(const test_rec* test) REQUIRES(mutex_tvtests);
// Appends test in the store's format to out; false when a password cannot
// be protected. Caller holds mutex_tvtests and the result lock.
bool store_write_test(std::string& out, const test_rec* test, secret_key& key) REQUIRES(mutex_tvtests);
// What the journal holds for the store being loaded.
struct journal_record {
    std::vector<int> deleted;  // ids deleted
    std::string tests;         // the tests changed, in the store's format
};
struct journal_replay {
    bool complete = false;     // a journal of this store is there, every byte of it read
    std::vector<journal_record> records;  // in the order they were made
};
// Reads the journal of the trevalo.dat open on dat_fd: its whole records,
// in order; none when it extends another store (it is older than this one).
journal_replay store_journal_read(int dat_fd);
// The first line of a journal of the store file whose status is dat, and a
// record of it with payload ("D<ids>\n" and tests in the store's format).
std::string store_journal_header(const struct stat& dat);
std::string store_journal_record(const std::string& payload);
// Starts the journal afresh for the trevalo.dat on disk now (after a save).
// Caller holds store_save_lock.
void store_journal_start();

// The name of the one parameter kept protected in the store.
inline constexpr std::string_view SECRET_NAME = "POPPASS";

// The key protecting stored passwords: SECRET_KEY_FILE in the settings
// folder, 32 random bytes, mode 0600, created on the first protect(). The key
// is read at most once per object and wiped when the object goes.
inline constexpr const char* SECRET_KEY_FILE = "trevalo.key";
class secret_key {
public:
    explicit secret_key(std::string folder);
    ~secret_key();
    secret_key(const secret_key&) = delete;
    secret_key& operator=(const secret_key&) = delete;

    // The protected text of plain; false when no key can be read or made.
    bool protect(std::string_view plain, std::string* out);
    // The plain value of a protected text; false when it cannot be
    // decrypted (no key, another key, damaged text).
    bool reveal(std::string_view stored, std::string* plain);

private:
    bool ready(bool create);

    std::string folder_;
    unsigned char* key_ = nullptr;  // secure memory once loaded
    int state_ = 0;                 // 0 not tried, 1 loaded, -1 missing, -2 unusable
};

// The progress window of the test with id has shown its log file up to
// shown_to bytes and now takes its live lines; -1 forgets that (the window
// closed). The run's lines after that point that the window would otherwise
// miss are handed to it by tst_live_log_catch_up, which the run calls before
// its first live line (its own thread).
void tst_note_live_start(int id, int64_t shown_to);
void tst_live_log_catch_up(test_rec* test);

// Whether a stored value is in the protected form.
bool secret_is_protected(std::string_view value);
