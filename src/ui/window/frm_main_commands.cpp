// TfrmMain's commands: they create and edit tests through the engine's
// editing interface and post the requests the engine carries out.
#include <QLabel>
#include <QMessageBox>

#include "ui/window/engine_wait.h"
#include "ui/window/frm_configure.h"
#include "ui/window/frm_log.h"
#include "ui/window/frm_main.h"
#include "ui/window/frm_test.h"

namespace {

// How long a command waits for the engine's tests lock, the window's events
// running meanwhile, before it gives up.
constexpr int kListWaitMs = 10000;

}  // namespace

void TfrmMain::mnuNewClick(int type) {
    new_dialog_open_ = true;
    test_edit edit;
    edit_open_result opened = OPEN_NONE;
    // The new row's selection is refused while the flag is set.
    wait_for_engine(
        [&] {
            opened = tst_edit_begin_new(type, &edit, TST_FRONT_WAIT_MS);
            return opened != OPEN_BUSY;
        },
        kListWaitMs);
    bool applied = false;
    if (opened == OPEN_PINNED) {
        applied = frmTest_->edit(edit);
        tst_edit_end(edit, applied);
    }
    new_dialog_open_ = false;
    if (!applied) {
        clear_selection();
        current_id_ = 0;
        enable_test_commands(false);
    }
}

void TfrmMain::mnuModifyClick() {
    // The test selected now, whatever the selection becomes while waiting.
    const int id = current_id_;
    if (id == 0) return;
    // A Delete or Run just asked for is taken first, so that the test it
    // marks or starts is refused.
    wait_for_engine([] { return !tst_requests_pending() && !tst_posted_pending(); }, kListWaitMs);
    test_edit edit;
    edit_open_result opened = OPEN_NONE;
    // A running or queued test is not opened.
    wait_for_engine(
        [&] {
            opened = tst_edit_begin(id, true, &edit, TST_FRONT_WAIT_MS);
            return opened != OPEN_BUSY;
        },
        kListWaitMs);
    switch (opened) {
        case OPEN_NONE:
        case OPEN_BUSY:
            return;
        case OPEN_ACTIVE:
            QMessageBox::information(this, "Edit Test", "The test cannot be edited while active.");
            return;
        case OPEN_PINNED:
            break;
    }
    bool applied = frmTest_->edit(edit);
    tst_edit_end(edit, applied);
}

void TfrmMain::mnuDeleteClick() { tst_request_delete(selected_ids()); }

// A test marked for deletion or running is not copied; a Delete just asked
// for is taken first. The engine refuses a running test without a word, so
// the window says why from its own rows before asking.
void TfrmMain::mnuCloneClick() {
    const int id = current_id_;
    if (id == 0) return;
    for (int i = 0; i < model_->size(); ++i) {
        const list_row& r = model_->row(i);
        if (r.has_test && r.state.id == id && r.state.status == TST_RUNNING) {
            panels_[PANEL_MESSAGE]->setText("Cannot clone a test while it runs");
            return;
        }
    }
    wait_for_engine([] { return !tst_requests_pending() && !tst_posted_pending(); }, kListWaitMs);
    tst_request_clone(id);
}

void TfrmMain::mnuRunSelectedClick() { tst_request_run_selected(0); }

void TfrmMain::mnuRunAllClick() { tst_request_run_all(); }

void TfrmMain::mnuEnabledClick(bool on) {
    // The clicked item has toggled its own mark; the other one follows.
    set_enabled_marks(on);
    tst_request_enable(on);
}

void TfrmMain::mnuDisableAllClick(int seconds) { tst_disable_all(seconds); }

void TfrmMain::mnuUseSoundClick() { cfg_set("SOUNDON", mnuUseSound_->isChecked() ? "1" : "0"); }

void TfrmMain::mnuExplicitOrderingClick() {
    if (!mnuExplicitOrdering_->isChecked()) return;
    sort_column_ = SORT_EXPLICIT;
    show_sort_indicator();
    resort();
}

void TfrmMain::mnuConfigureClick() { frmConfigure_->open_modal(); }

void TfrmMain::mnuAboutClick() { QMessageBox::information(this, "Trevalo", "Version: 4.0c Release (May  7 2004)"); }

void TfrmMain::popRunClick() {
    tst_screen().log_clear();
    if (current_id_ != 0) tst_request_run_selected(1);
    frmLog_->exec();
}

void TfrmMain::popProgressClick() {
    const int id = abort_target_;
    // The run's lines so far, read from its log file, then its live lines.
    // The run first hands over what it wrote past the part read here (held
    // in its file buffer, or written before the live lines began). Both go
    // through the screen, so they reach the window in this order.
    const std::string path = tst_log_path_id(id);
    int64_t read_to = 0;
    tst_screen().log_set_text(path.empty() ? std::string() : log_current_run(path, &read_to));
    tst_set_live_log(id, true, read_to);
    frmLog_->exec();
    tst_set_live_log(id, false);
}

void TfrmMain::popClearCountersClick() { tst_request_clear_counters(selected_ids()); }

void TfrmMain::popStatisticsClick() {
    // The previous run's text must not stand until the engine writes anew.
    tst_screen().log_clear();
    tst_request_stats();
    frmLog_->exec();
}
