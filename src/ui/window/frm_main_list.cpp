// TfrmMain's list: the engine's row changes, the selection and the mirror
// the engine reads it from, sorting, column clicks, drops and right-clicks.
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>

#include "ui/window/frm_main.h"
#include "ui/window/test_list_view.h"

// Keeps the model's rows, the list's selection and the mirror of it in screen_ in step. The
// engine's view_ calls add, change, sort and remove rows; clicks and drops go the other way,
// changing the window's state first and then posting to the engine. Commands work from
// current_id_, the selected rows' ids or the mirror, so these must be right before a command is
// issued. Selection changes are refused while a New dialog is open or requests are pending;
// syncing_ lifts that for the window's own clearing.
bool TfrmMain::selection_refused() const {
    if (syncing_) return false;
    return new_dialog_open_ || tst_requests_pending();
}

// Writes every row's state, unselected ones too, so the mirror equals the list whatever it held
// before.
void TfrmMain::sync_mirror_selection() {
    QItemSelectionModel* sel = lvMain_->selectionModel();
    for (int i = 0; i < model_->size(); ++i)
        screen_.set_row_selected(model_->row(i).handle, sel->isRowSelected(i, QModelIndex()));
}

void TfrmMain::lvMainSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    sync_mirror_selection();
    if (tst_loading()) return;
    QModelIndexList changed = selected.indexes();
    // A change that only deselects has an empty selected part; the last row it took away then
    // decides.
    if (changed.isEmpty()) changed = deselected.indexes();
    if (changed.isEmpty()) return;
    const list_row& row = model_->row(changed.last().row());
    if (row.handle == last_changed_row_) return;
    last_changed_row_ = row.handle;
    // An id of 0 means no test: Modify and Clone return at once on it.
    current_id_ = row.has_test ? row.state.id : 0;
    if (!row.has_test) {
        enable_test_commands(false);
        return;
    }
    enable_test_commands(true);
    // One enabled test among several selected is enough to set the marks.
    set_enabled_marks(any_selected_enabled());
}

// The ids come in row order; the result is empty when no selected row has a test.
std::vector<int> TfrmMain::selected_ids() const {
    std::vector<int> ids;
    QItemSelectionModel* sel = lvMain_->selectionModel();
    for (int i = 0; i < model_->size(); ++i) {
        const list_row& r = model_->row(i);
        if (r.has_test && sel->isRowSelected(i, QModelIndex())) ids.push_back(r.state.id);
    }
    return ids;
}

// From the rows the window shows: each carries its test's enabled bit.
bool TfrmMain::any_selected_enabled() const {
    QItemSelectionModel* sel = lvMain_->selectionModel();
    for (int i = 0; i < model_->size(); ++i) {
        const list_row& r = model_->row(i);
        if (r.has_test && r.state.enabled && sel->isRowSelected(i, QModelIndex())) return true;
    }
    return false;
}

void TfrmMain::enable_test_commands(bool on) {
    for (QAction* a : {mnuModify_, mnuDelete_, mnuClone_, mnuEnabled_, mnuRunSelected_}) a->setEnabled(on);
}

// The marks change without issuing the Enabled command.
void TfrmMain::set_enabled_marks(bool on) {
    QSignalBlocker a(mnuEnabled_), b(popEnabled_);
    mnuEnabled_->setChecked(on);
    popEnabled_->setChecked(on);
}

void TfrmMain::clear_selection() {
    syncing_ = true;
    lvMain_->selectionModel()->clearSelection();
    // The current row is dropped too, or a later drop would still find a row to move.
    lvMain_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    syncing_ = false;
    sync_mirror_selection();
    // Reset last, since the clearing may itself run the selection handler and set it; a stale
    // handle would make the next click on that row count as no change.
    last_changed_row_ = 0;
}

void TfrmMain::view_row_added(const list_row& row, bool select) {
    model_->add_row(row);
    // A refused selection affects only the selecting: the row is in the model either way.
    if (select && !tst_loading() && !selection_refused()) {
        // Looked up by handle, as the new row need not be the last one.
        int i = model_->index_of(row.handle);
        QModelIndex at = model_->index(i, 0);
        lvMain_->setUpdatesEnabled(false);
        lvMain_->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        lvMain_->setUpdatesEnabled(true);
    }
    // The engine's mirror marked the new row selected; it follows the list.
    sync_mirror_selection();
}

void TfrmMain::view_row_removed(row_handle row) {
    int i = model_->index_of(row);
    // The row's test id must be read before remove_row takes the row away.
    if (i >= 0 && model_->row(i).has_test && model_->row(i).state.id == current_id_) current_id_ = 0;
    if (row == last_changed_row_) last_changed_row_ = 0;
    model_->remove_row(row);
}

void TfrmMain::view_row_changed(const list_row& row, int column) { model_->change_row(row, column); }

// A sort the engine asks for takes this path too, and so keeps the column and direction the user
// chose.
void TfrmMain::resort() { model_->sort_rows(sort_column_, sort_direction_); }

void TfrmMain::view_sort() { resort(); }

void TfrmMain::show_sort_indicator() {
    QHeaderView* h = lvMain_->header();
    if (sort_column_ == SORT_EXPLICIT) {
        h->setSortIndicatorShown(false);
        return;
    }
    h->setSortIndicatorShown(true);
    h->setSortIndicator(sort_column_, sort_direction_ > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfrmMain::lvMainColumnClick(int column) {
    // With column 2 ascending, a click on 2 gives direction -1 and another gives 1 again; a click
    // on 3 starts at 1.
    if (column == sort_column_) sort_direction_ = -sort_direction_;
    else {
        sort_column_ = column;
        sort_direction_ = 1;
    }
    mnuExplicitOrdering_->setChecked(false);
    show_sort_indicator();
    resort();
}

void TfrmMain::lvMainDragDrop(int target) {
    if (target < 0 || target >= model_->size()) return;
    // The row dragged is taken to be the list's current row; without one the drop does nothing.
    QModelIndex focused = lvMain_->currentIndex();
    if (!focused.isValid()) return;
    model_->move_row(focused.row(), target);
    sort_column_ = SORT_EXPLICIT;
    mnuExplicitOrdering_->setChecked(true);
    show_sort_indicator();
    // A move shifts the rows between as well, so all are renumbered from 0: three rows get 0, 1
    // and 2, in the model and in the engine.
    std::vector<std::pair<row_handle, int>> orders;
    for (int i = 0; i < model_->size(); ++i) {
        model_->set_order(i, i);
        orders.emplace_back(model_->row(i).handle, i);
    }
    tst_set_orders(orders);
    resort();
}

void TfrmMain::lvMainRightClick(const QPoint& pos) {
    QModelIndex at = lvMain_->indexAt(pos);
    if (!at.isValid()) return;
    const list_row& row = model_->row(at.row());
    if (!row.has_test) return;
    // The popup's commands read current_id_ and abort_target_ later, since popup() returns before
    // an item is chosen.
    current_id_ = row.state.id;
    popRun_->setText("Run");
    abort_target_ = 0;
    bool running = row.state.status == TST_RUNNING;
    if (running) {
        abort_target_ = row.state.id;
        popRun_->setText("Abort");
    }
    popProgress_->setVisible(running);
    menuTestPopup_->popup(lvMain_->viewport()->mapToGlobal(pos));
}

void TfrmMain::lvMainCheckClick(int index, bool on) {
    if (index < 0 || index >= model_->size() || !model_->row(index).has_test) return;
    const int id = model_->row(index).state.id;
    // The Enabled command acts on the selection: make it this row alone. A
    // selection refused while earlier requests are pending drops the click.
    QItemSelectionModel* sel = lvMain_->selectionModel();
    const QModelIndex at = model_->index(index, 0);
    // Equal only when this test alone is selected: with 3 and 7 selected, a click on 7's box first
    // narrows the selection to 7.
    if (selected_ids() != std::vector<int>{id}) {
        sel->clearSelection();
        sel->setCurrentIndex(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Going on after a refusal would enable or disable whichever tests are still selected.
    if (selected_ids() != std::vector<int>{id}) return;
    mnuEnabledClick(on);
}

void TfrmMain::view_status(int panel, const std::string& text) {
    if (panel != PANEL_COUNT && panel != PANEL_MESSAGE) return;
    QLabel* l = panels_[panel];
    l->setText(QString::fromLocal8Bit(text));
    // A count longer than the panel was sized for widens it; it never shrinks,
    // so the panels beside it do not jump as the counts change.
    if (panel == PANEL_COUNT) {
        // setFixedWidth also sets the minimum, which thus remembers the widest text so far: after
        // 60 and then 72, a text needing 65 leaves 72.
        const int width = panel_text_width(l, l->text());
        if (width > l->minimumWidth()) l->setFixedWidth(width);
    }
}

void TfrmMain::view_message(const std::string& title, const std::string& text) {
    QMessageBox::information(this, QString::fromLocal8Bit(title), QString::fromLocal8Bit(text));
}

void TfrmMain::view_test_commands(bool on) { enable_test_commands(on); }

void TfrmMain::view_enabled_state(bool on) { set_enabled_marks(on); }

void TfrmMain::view_enable_all(bool on) { mnuEnableAll_->setEnabled(on); }

void TfrmMain::view_exit_caption(const std::string& caption) {
    mnuExit_->setText(QString::fromLocal8Bit(caption));
    // The tray menu's item may not exist; the main menu's is set regardless.
    if (trayExit_) trayExit_->setText(QString::fromLocal8Bit(caption));
}

void TfrmMain::view_enable_main(bool on) { setEnabled(on); }
