// Test engine: settings, test types and default scripts, test records and
// their store, the engine's interface to the screen, the script commands of
// tests, the scheduler, results, statistics, actions and reports.
#pragma once

#include "lib/lib.h"

// ---- Settings ---------------------------------------------------------------
// The configuration table of trevalo.ini: a fixed, ordered set of keys, each
// with an optional text value. Every cfg_ routine may be called from any
// thread; the table has a lock of its own and readers get copies.
#include <span>
#include <string>

// The keys in table order, spelled as in the file.
std::span<const char* const> cfg_keys();
// The table's spelling of name compared without regard to case, or null.
const char* cfg_find_key(const char* name);
// The key's value; empty when unset or not a key of the table.
std::string cfg_get(const char* key);
// Whether the key has a value (set keys are written, unset ones are not).
bool cfg_is_set(const char* key);
// The leading decimal number of the key's value (clamped to int); 0 when
// unset, not numeric or not a key of the table.
int cfg_get_int(const char* key);
// Replaces the key's value by a copy of text; null text unsets the key.
// Ignored for a name that is not a key of the table.
void cfg_set(const char* key, const char* text);

// The "-conf=" path for loading and saving; empty turns the option off.
void cfg_set_conf_path(const std::string& path);
// Applies "-conf=PATH" when it is the first argument (argv[1], prefix
// compared without regard to case); true when it was.
bool cfg_parse_args(int argc, char** argv);
// name in the system folder: "$SystemRoot/name" when SystemRoot is set,
// else in the user's settings folder ($XDG_CONFIG_HOME/trevalo, else
// ~/.config/trevalo). Empty when no folder is known.
std::string cfg_path(const char* name);
// The file cfg_load and cfg_save use: the "-conf=" path, else cfg_path of the
// name last loaded (trevalo.ini). Empty when it cannot be formed.
std::string cfg_file_path();
// The folder of that file, created when missing (files kept "with the
// settings" go here). Empty when there is none or it cannot be created.
std::string cfg_folder();
// The folder of the running program file, without a trailing "/".
std::string cfg_program_folder();

// Discards every value, applies the defaults, reads the file (file_name in
// the system folder unless "-conf=" gave a path) and decodes the times.
// A missing or unreadable file leaves the defaults. False when no path can
// be formed. Lines end in LF or CR LF.
bool cfg_load(const char* file_name);
// Writes every set key as "KEY=value\n" in table order to a temporary file
// and renames it over the settings file. True when the rename succeeded; on
// any failure the old file is untouched.
bool cfg_save();
// Start-up: "-conf=" from the arguments, cfg_load("trevalo.ini"), and an
// empty HOMEDIR set to the program's folder. Returns cfg_load's result.
bool cfg_startup(int argc, char** argv);

// A time of day decoded from an HHMM setting, with the day of a weekly
// (wday, 0 = Sunday) or monthly (mday, 1-based) report; 0 when not used.
struct cfg_clock {
    int hour = 0;
    int minute = 0;
    int wday = 0;
    int mday = 0;
};
struct cfg_times {
    cfg_clock disable_from;  // DISABLEALLFROM
    cfg_clock disable_to;    // DISABLEALLTO
    cfg_clock report;        // REPORTTIME with REPORTINTERVAL and REPORTATDAY
};
// Decodes an HHMM text: hour = v / 100 (mod 3600), minute = (v mod 100) mod 60.
cfg_clock cfg_decode_hhmm(const char* text);
// Re-decodes the three times from the current values (after the
// configuration dialog changed them; cfg_load does it itself).
void cfg_decode_times();
// A copy of the decoded times.
cfg_times cfg_decoded_times();

// The date text of t with the current DATEFORMAT.
std::string cfg_date_text(time32 t);


// ---- Test types and default scripts -------------------------------------------

// ---- The screen interface -------------------------------------------------------

// ---- Test records and store -----------------------------------------------------

// ---- Summary file ----------------------------------------------------------
// tvtsum.dat in the home folder: one 12-byte record per result, no header,
// in the order the results happened. Each record is three signed 32-bit
// little-endian values: test id (0 for temporary records), time of the
// result, run time in seconds (0 or more) or -1 for a failure. A short last
// record is ignored. Every access goes through a summary_file under its lock
// (mutex_summary for the program's own file, 10 s on every call).
//
// The layer keeps an in-memory index of each id's records (8 bytes a
// record), built from the file at first use and kept up to date by append
// and trim, so a scan costs in proportion to that id's own records. When the
// file no longer looks as the index expects (replaced, truncated, grown by
// someone else), the index is rebuilt from the file before it is used.

#include <functional>
#include <vector>

constexpr int SUMMARY_RECORD_SIZE = 12;

struct summary_record {
    int32_t id;
    time32 time;
    int32_t run_time;  // -1 for a failure
};

// One record of a scan's list: run_time is 0 for a failure.
struct summary_node {
    time32 time;
    int32_t run_time;
    bool success;
};

// Figures of one test over a period; all 0 when nothing was found.
struct summary_stats {
    int successes;
    int failures;
    int seq_failures;   // longest run of consecutive failures
    int delay_min;      // least run time of the successes
    int delay_max;
    int delay_avg;      // whole seconds
    int uptime;         // 100 * successes / results, rounded down
    time32 streak_start;  // first failure of the latest failure streak
    time32 streak_end;    // the success that ended it; 0 while it lasts
};

// Writes r as 12 little-endian bytes / reads 12 bytes into r.
void summary_encode(const summary_record& r, unsigned char out[SUMMARY_RECORD_SIZE]);
summary_record summary_decode(const unsigned char in[SUMMARY_RECORD_SIZE]);

struct summary_file;

// A summary file tvtsum.dat in folder, guarded by lock (a new lock of its
// own when lock is null). Opens nothing yet; never null.
summary_file* summary_new(const std::string& folder, lib_mutex* lock);
void summary_free(summary_file* file);
// Points the layer at another folder (drops the index); takes the lock.
void summary_set_folder(summary_file* file, const std::string& folder);

// Appends one record, creating the file when missing. A short last record
// left by an earlier failed write is cut off first so that records stay
// aligned. 1 when appended; 0 when the lock or the file cannot be had (the
// record is lost).
int summary_add(summary_file* file, int32_t id, time32 time, int32_t run_time);

// Rewrites the file through tvtsum.new, keeping the records whose id passes
// keep_id and whose time is not before cutoff, then renames the new file
// over tvtsum.dat. keep_id is called under the summary lock, at most once per
// id: it must not take locks that are held while scanning. 1 when the file
// was rewritten; 0 otherwise, with tvtsum.dat unchanged.
int summary_trim(summary_file* file, time32 cutoff, const std::function<bool(int32_t)>& keep_id);

// Figures of id's records whose time is not before period_start, in file
// order. fail_times receives the n newest failure times, newest first, 0
// where there are fewer (n <= 0: none); list, when given, receives every
// record found, newest first. Returns 0 when the file cannot be opened (all
// figures 0); 1 otherwise, and 1 with all figures 0 when the lock cannot be
// had. Records whose run time is below -1 are damaged and not counted.
int summary_scan(summary_file* file, int32_t id, time32 period_start, summary_stats* stats,
                 int n, time32* fail_times, std::vector<summary_node>* list);
