// The engine's interface to the main window, and a screen kept as data.
#pragma once

#include "lib/lib.h"

// ---- The screen interface -------------------------------------------------------
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/test_types.h"

// A row of the main window's test list; 0 is no row. Handles are never
// reused, so a call with the handle of a removed row does nothing.
using row_handle = int64_t;

// Columns of the test list; the Description is the row's caption.
enum row_column {
    COL_DESCRIPTION = 0, COL_TYPE, COL_STATUS, COL_LAST_TESTED,
    COL_PASSED, COL_FAILED, COL_HOST, COL_LAST_RESULT,
    ROW_COLUMNS
};
using row_texts = std::array<std::string, ROW_COLUMNS>;

// One consistent copy of what a row, a sort or a statistics text shows of a
// test, taken under the lock its worker writes these under.
struct test_row_state {
    int id = 0;
    int type = 0;
    int script_kind = 0;
    int status = TST_IDLE;
    bool enabled = false;
    bool depends_ok = false;
    int interval = 0;
    int order = 0;
    std::string description;
    std::string host;
    std::string port;
    int good_recent = 0;
    int bad_recent = 0;
    int seq_fail_recent = 0;
    int run_count = 0;
    bool actioned = false;
    time32 last_run = 0;
    time32 last_failure = 0;
    std::optional<std::string> last_error;
};

// The row's cells as the list shows them for a test in state v.
row_texts tst_row_texts(const test_row_state& v);

// Status bar panels written by the engine.
enum { PANEL_COUNT = 0, PANEL_MESSAGE = 5 };

// Everything the engine asks of the main window. The engine never touches
// widgets; a front end implements this. Every member may be called from any
// thread, and often is while the engine holds its own locks (the list lock,
// a test's lock): a front end must never block inside a call waiting for its
// own thread, which may itself be waiting for one of those locks. A windowed
// front end posts the change to its own thread and answers reads from a
// mirror it keeps current. Row calls with an unknown handle are ignored
// (reads give empty text or false).
class screen {
public:
    virtual ~screen() = default;

    // A screen that colours or sorts rows by their test's state answers
    // true: the engine then hands that state to row_add and row_updated
    // (otherwise null), so that the front end never asks for it by itself.
    virtual bool wants_row_state() const { return false; }
    // Appends a row with the given texts and check box, referring to the
    // test with id test_id (0: none). With select set, every other row loses
    // its selected and focused marks and the new row gains both, in one batch
    // update.
    virtual row_handle row_add(const row_texts& texts, bool checked, int test_id, bool select,
                               const test_row_state* state) = 0;
    virtual void row_remove(row_handle row) = 0;
    virtual std::string row_text(row_handle row, int column) = 0;
    virtual void row_set_text(row_handle row, int column, const std::string& text) = 0;
    virtual bool row_checked(row_handle row) = 0;
    virtual void row_set_checked(row_handle row, bool checked) = 0;
    // The engine has written what changed in a row's cells and check box
    // (often nothing): a front end shows the changes as one and repaints
    // the row, whose colour follows its test's state.
    virtual void row_updated(row_handle, const test_row_state*) {}
    // The id of the test a row refers to (0 for none or an unknown row).
    virtual int row_test_id(row_handle row) = 0;
    // True when the row lies strictly inside the visible part of the list.
    virtual bool row_visible(row_handle row) = 0;
    virtual bool row_selected(row_handle row) = 0;
    // Suspends redrawing of the list until the matching end_update; nests.
    virtual void begin_update() = 0;
    virtual void end_update() = 0;
    // Re-sorts the list by the window's current sort column and direction.
    virtual void sort_rows() = 0;

    virtual std::string status_text(int panel) = 0;
    virtual void set_status_text(int panel, const std::string& text) = 0;
    // A message box with an OK button. Need not wait for the user when
    // called away from the front end's own thread.
    virtual void message_box(const std::string& title, const std::string& text) = 0;

    // Enables or disables the commands that need a selected test: Modify,
    // Clone, Delete, Enabled (menu item and button) and Run Selected.
    virtual void enable_test_commands(bool on) = 0;
    // Sets the Enabled button's down state and the Enabled menu ticks
    // without issuing the Enabled command.
    virtual void set_enabled_state(bool on) = 0;
    // Enables or disables the "Enable All" command.
    virtual void enable_enable_all(bool on) = 0;
    // Renames the exit commands of the File and tray menus.
    virtual void rename_exit_items(const std::string& caption) = 0;
    virtual void minimise() = 0;
    // Restores the window when it is minimised or hidden and brings it to
    // the front.
    virtual void bring_to_front() = 0;
    virtual void enable_main_window(bool on) = 0;

    // The log window: append one line, replace the whole text, clear it.
    virtual void log_append(const std::string& line) = 0;
    virtual void log_set_text(const std::string& text) = 0;
    virtual void log_clear() = 0;
};

// Installs the screen the engine talks to (null: none). The caller keeps it
// alive until it installs another or null. Call before the engine starts.
void tst_set_screen(screen* s);
// The installed screen; one that ignores every call when none is installed.
screen& tst_screen();

// A screen that keeps the list rows, panels and window state as data, for
// tests and the console front end. Thread-safe; rows stay in the order they
// were added unless a sort order is given.
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

class memory_screen : public screen {
public:
    struct row {
        row_handle handle = 0;
        row_texts texts;
        bool checked = false;
        int test_id = 0;
        bool visible = true;
        bool selected = false;
        bool focused = false;
    };
    struct message {
        std::string title, text;
    };

    row_handle row_add(const row_texts& texts, bool checked, int test_id, bool select,
                       const test_row_state* state) override;
    void row_remove(row_handle r) override;
    std::string row_text(row_handle r, int column) override;
    void row_set_text(row_handle r, int column, const std::string& text) override;
    bool row_checked(row_handle r) override;
    void row_set_checked(row_handle r, bool checked) override;
    int row_test_id(row_handle r) override;
    bool row_visible(row_handle r) override;
    bool row_selected(row_handle r) override;
    void begin_update() override;
    void end_update() override;
    void sort_rows() override;
    std::string status_text(int panel) override;
    void set_status_text(int panel, const std::string& text) override;
    void message_box(const std::string& title, const std::string& text) override;
    void enable_test_commands(bool on) override;
    void set_enabled_state(bool on) override;
    void enable_enable_all(bool on) override;
    void rename_exit_items(const std::string& caption) override;
    void minimise() override;
    void bring_to_front() override;
    void enable_main_window(bool on) override;
    void log_append(const std::string& line) override;
    void log_set_text(const std::string& text) override;
    void log_clear() override;

    // What a user or a front end would do to the list.
    void set_row_visible(row_handle r, bool visible);
    void set_row_selected(row_handle r, bool selected);
    // Orders the rows on sort_rows(): less(a, b) true when a comes first.
    // The comparison runs under the screen's lock and must not call back.
    void set_sort_order(std::function<bool(const row&, const row&)> less);

    // Snapshots of the kept state.
    std::vector<row> rows();
    row row_at(row_handle r);  // handle 0 when there is no such row
    bool has_row(row_handle r);
    std::vector<message> messages();
    std::string log_text();
    int update_depth();
    int sort_count();
    bool test_commands_enabled();
    bool enabled_state();
    bool enable_all_enabled();
    std::string exit_caption();
    bool minimised();
    int front_count();
    bool main_window_enabled();

private:
    // A row as kept: its texts packed into one string (each cell its length
    // in 7-bit groups, then its bytes), so that a list of a million rows
    // costs a few dozen bytes a row instead of eight strings each.
    struct kept_row {
        row_handle handle = 0;
        std::string cells;
        int test_id = 0;
        bool checked = false;
        bool visible = true;
        bool selected = false;
        bool focused = false;
    };
    static std::string pack(const row_texts& texts);
    static row unpack(const kept_row& x);

    kept_row* find(row_handle r);  // caller holds mu_
    void reindex();           // after rows_ moved; caller holds mu_
    void compact();           // drops removed rows; caller holds mu_

    std::mutex mu_;
    std::vector<kept_row> rows_;
    // Where each handle's row is in rows_ once the rows were sorted: a
    // look-up costs the same with a million rows as with ten. Until then the
    // rows are in the order of their handles and are found by halving.
    std::unordered_map<row_handle, size_t> index_;
    bool indexed_ = false;
    size_t removed_ = 0;      // rows in rows_ marked removed (handle negated)
    row_handle last_handle_ = 0;
    std::map<int, std::string> panels_;
    std::vector<message> messages_;
    std::string log_;
    std::function<bool(const row&, const row&)> less_;
    int update_depth_ = 0;
    int sort_count_ = 0;
    bool test_commands_ = false;
    bool enabled_state_ = false;
    bool enable_all_ = false;
    std::string exit_caption_ = "E&xit";
    bool minimised_ = false;
    int front_count_ = 0;
    bool main_window_ = false;
};
