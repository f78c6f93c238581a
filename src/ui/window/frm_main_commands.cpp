// TfrmMain's commands: they create and edit tests through the engine's
// editing interface and post the requests the engine carries out.
#include <QMessageBox>

#include "ui/window/frm_configure.h"
#include "ui/window/frm_log.h"
#include "ui/window/frm_main.h"
#include "ui/window/frm_test.h"

namespace {

constexpr int kListWaitMs = 10000;

enum open_result { OPEN_NONE, OPEN_ACTIVE, OPEN_PINNED };

// Finds the test with id and pins it for a dialog, all under the tests lock,
// so that it cannot be freed in between. active_refused: a running or queued
// test is not opened.
open_result open_test(int id, bool active_refused, test_rec** test, test_edit* edit) {
    if (id == 0) return OPEN_NONE;
    mutex_guard guard(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
    if (!guard) return OPEN_NONE;
    test_rec* t = tst_find(id);
    if (!t) return OPEN_NONE;
    if (active_refused) {
        int status = tst_row_state(t).status;
        if (status == TST_RUNNING || status == TST_QUEUED) return OPEN_ACTIVE;
    }
    if (!tst_edit_open(t, edit)) return OPEN_NONE;  // marked for deletion
    *test = t;
    return OPEN_PINNED;
}

}  // namespace

void TfrmMain::mnuNewClick(int type) {
    new_dialog_open_ = true;
    test_rec* created = tst_new(type);
    int id = 0;
    if (created) {
        id = created->id;
        // Its selection is refused while the flag is set.
        tst_add_row(created);
    }
    bool applied = false;
    test_edit edit;
    test_rec* t = nullptr;
    if (id && open_test(id, false, &t, &edit) == OPEN_PINNED) {
        applied = frmTest_->edit(t, edit);
        tst_edit_close(t, edit, applied);
    }
    new_dialog_open_ = false;
    if (!applied) {
        clear_selection();
        current_id_ = 0;
        enable_test_commands(false);
    }
}

void TfrmMain::mnuModifyClick() {
    test_edit edit;
    test_rec* t = nullptr;
    switch (open_test(current_id_, true, &t, &edit)) {
        case OPEN_NONE:
            return;
        case OPEN_ACTIVE:
            QMessageBox::information(this, "Edit Test", "The test cannot be edited while active.");
            return;
        case OPEN_PINNED:
            break;
    }
    bool applied = frmTest_->edit(t, edit);
    tst_request_redraw(t);
    tst_edit_close(t, edit, applied);
}

void TfrmMain::mnuDeleteClick() { tst_mark_delete(); }

void TfrmMain::mnuCloneClick() {
    if (current_id_ == 0) return;
    mutex_guard guard(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
    if (!guard) return;
    // A test marked for deletion or running is not copied.
    if (test_rec* t = tst_find(current_id_)) tst_clone(t);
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
    std::string path;
    {
        mutex_guard guard(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
        if (!guard) return;
        if (test_rec* t = tst_find(abort_target_)) path = tst_log_path(t);
    }
    // The run's lines so far, read from its log file (written line by line,
    // so nothing the worker holds back is missing), then its live lines.
    // Both go through the screen, so they reach the window in this order.
    tst_screen().log_set_text(path.empty() ? std::string() : log_current_run(path));
    {
        mutex_guard guard(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
        if (!guard) return;
        if (test_rec* t = tst_find(abort_target_)) t->live_log = 1;
    }
    frmLog_->exec();
    mutex_guard guard(mutex_tvtests, kListWaitMs, __FILE__, __LINE__);
    if (!guard) return;
    if (test_rec* t = tst_find(abort_target_)) t->live_log = 0;
}

void TfrmMain::popClearCountersClick() { tst_clear_counters(); }

void TfrmMain::popStatisticsClick() {
    tst_request_stats();
    frmLog_->exec();
}
