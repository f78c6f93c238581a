// Settings: the configuration table of trevalo.ini, its folders and the
// decoded times. Depends only on lib.
#pragma once

#include "lib/lib.h"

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
// be formed, or when the file is not to be trusted (see cfg_startup): it is
// then not read. Lines end in LF or CR LF; a line longer than 1023 characters
// counts with its first 1023.
bool cfg_load(const char* file_name);
// Writes every set key as "KEY=value\n" in table order (a value cut at its
// first line end, the line cut at the 1023 characters cfg_load reads) to a
// temporary file and renames it over the settings file, both in the settings
// folder and never through a link. True when the rename succeeded; on any
// failure (a settings file or folder that is not to be trusted among them)
// the old file is untouched and *err (when given) says why.
bool cfg_save(std::string* err = nullptr);
// Discards every value and applies the defaults; reads no file.
void cfg_reset();
// Start-up: "-conf=" from the arguments, cfg_load("trevalo.ini"), and an
// empty HOMEDIR set to cfg_default_home(service), which is created when
// missing. Returns cfg_load's result. The settings file and the home folder
// must pass lib_check_path first (strict for root: owned by root or the
// caller, with every folder on their paths, and writable by nobody else;
// for everyone: no link of another user on the way): otherwise nothing is
// read, *refused (when given) says which path and why, and the result is
// false.
bool cfg_startup(int argc, char** argv, bool service = false, std::string* refused = nullptr);
// The home folder when HOMEDIR is not set: the program's own folder when a
// trevalo.dat lies there already; else /var/lib/trevalo for a service; else
// $XDG_DATA_HOME/trevalo, else ~/.local/share/trevalo.
std::string cfg_default_home(bool service);
// Creates folder and its parents (mode 0700 for the new ones); true when it
// exists afterwards.
bool cfg_make_folder(const std::string& folder);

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
