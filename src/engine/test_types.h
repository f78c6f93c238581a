// Test types, action kinds and the parts of a test's configuration that
// front ends see: what the New menu offers, the status values, an action.
#pragma once

#include <span>

#include "lib/lib.h"
#include "script/script.h"

// ---- Test types and default scripts -------------------------------------------

// One row of the built-in test type table. Key and name are empty for the
// internal kinds 13 (e-mail notification) and 14 (report generator).
struct test_type {
    int id;
    int script_kind;    // selects the default script
    const char* key;    // name in the store file
    const char* name;   // display name (Type column, default descriptions)
    const char* defaults;  // default parameter string for var_apply_defaults
};

// Type id and script kind of a test that runs the user's own script: the
// text of its parameter SCRIPT (TST_SCRIPT_PARAM), checked with scr_check.
inline constexpr int TST_CUSTOM_SCRIPT = 17;
inline constexpr const char* TST_SCRIPT_PARAM = "SCRIPT";
// The longest script text such a test keeps; a longer one would be cut.
inline constexpr size_t TST_SCRIPT_MAX = 65535;

// The type table in its fixed order.
std::span<const test_type> tst_types();
// The row of type id, or null.
const test_type* tst_type_find(int id);
// Fills the given (non-null) outputs for type id; leaves them untouched and
// returns false when the id is not in the table.
bool tst_type_by_id(int id, int* script_kind, const char** key, const char** name, const char** defaults);
// The type id whose key equals key exactly, filling the non-null outputs;
// -1 (outputs untouched) when no row has that key.
int tst_type_by_key(const char* key, int* script_kind, const char** defaults, const char** name);
// The variables a test of type id starts with: the raw TCP/IP type's
// defaults first when with_raw, then the type's own, each with its default
// flag, as var_apply_defaults leaves them. Built once and never changed, to
// be shared (var_share); empty for an id not in the table.
const var_list& tst_default_vars(int id, bool with_raw);
// The default script text of a script kind; null for a kind without one
// (kind 10), whose tests run an empty script.
const char* tst_default_script(int script_kind);

// An item of the main window's Test > New submenu, in menu order.
struct new_menu_item {
    const char* item;      // control name, e.g. "mnuNewEcho"
    const char* caption;
    int type_id;
    bool shown;            // hidden items exist but are not offered
    bool separator_before;
};
std::span<const new_menu_item> tst_new_menu();

// An action kind: its id, the keyword used in the store file and the label
// of the test dialog's action list.
struct action_kind {
    int id;
    const char* keyword;
    const char* label;
};
std::span<const action_kind> tst_action_kinds();
// The store keyword of an action id; "UNKNOWN" for an id outside the table.
const char* tst_action_keyword(int action);
// The action id of a store keyword; -1 when the keyword is not in the table.
int tst_action_by_keyword(const char* keyword);


// Test status values.
enum { TST_IDLE = 0, TST_RUNNING = 1, TST_DISABLED = 2, TST_QUEUED = 3, TST_NEW = 5 };
// Bit 0 of test_rec::flags: the test is enabled.
enum { TST_ENABLED = 1 };

// One action of a test, fired after a number of sequential failures.
struct action_rec {
    int action = 0;          // action kind id; -1 for a keyword this program does not know
    int after = 0;           // run after this many sequential failures
    int enabled = 0;
    int repeat_every = 0;    // always positive
    int repeat = 0;          // repeating on
    int notify_success = 0;  // also run on the success that ends a streak
    var_list vars;           // the action's parameters
    action_rec* next = nullptr;
};

