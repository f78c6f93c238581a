// TfrmMain: the main window. One row per test in lvMain, the commands that
// create, edit, run, enable and delete tests as menus, a tool bar and a
// popup, the status bar statMain and the tray icon. The window never runs a
// test: it edits tests through the engine's editing interface and posts
// requests that the engine carries out on its next pass.
#pragma once

#include <QItemSelectionModel>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "ui/shared/shared.h"
#include "ui/window/test_list_model.h"
#include "ui/window/window.h"
#include "ui/window/window_screen.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class test_list_view;
class TfrmTest;
class TfrmLog;
class TfrmConfigure;

// A selection model that refuses every change while the window says so.
class guarded_selection : public QItemSelectionModel {
    Q_OBJECT
public:
    guarded_selection(QAbstractItemModel* model, std::function<bool()> refused)
        : QItemSelectionModel(model), refused_(std::move(refused)) {}
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

private:
    std::function<bool()> refused_;
};

class TfrmMain : public QMainWindow, public screen_view {
    Q_OBJECT
public:
    explicit TfrmMain(const window_options& options, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The screen to hand the engine.
    window_screen* screen() { return &screen_; }
    // Start-up: column widths, sort column and direction, check marks,
    // always-on-top and the tray icon, from the settings.
    void apply_settings();
    // Writes SORTBY, SORTDIR and COLWIDTHS (when the engine has stopped).
    void store_settings();
    // 0, or 1 when something could not be saved at the end.
    int exit_status() const { return exit_status_; }

    // Commands (also what the menus, tool bar and popup call).
    void mnuNewClick(int type);
    void mnuModifyClick();
    void mnuDeleteClick();
    void mnuCloneClick();
    void mnuRunSelectedClick();
    void mnuRunAllClick();
    void mnuEnabledClick(bool on);
    void mnuDisableAllClick(int seconds);
    void mnuUseSoundClick();
    void mnuExplicitOrderingClick();
    void mnuConfigureClick();
    void mnuAboutClick();
    void mnuExitClick();
    void popRunClick();
    void popProgressClick();
    void popClearCountersClick();
    void popStatisticsClick();
    // A click on a column header; a drop onto the row at target.
    void lvMainColumnClick(int column);
    void lvMainDragDrop(int target);
    // A right-click at pos (viewport coordinates) over the list.
    void lvMainRightClick(const QPoint& pos);
    // A click on the check box of the row at index asking for on: the
    // Enabled command for that row's test alone.
    void lvMainCheckClick(int index, bool on);
    // The tray icon was clicked: a single click (all that StatusNotifierItem
    // trays send) or a double-click brings the window back.
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    // The user's session is ending.
    void session_end();
    // The exit itself (File > Exit outside service mode): stop the engine,
    // wait for the runs in progress, save and close. As a service, the
    // service layer calls it once the service is to end.
    void exit_program();
    // Where the run's exit steps report: errors to standard error, the wait
    // for the runs in progress in the message panel. The window takes those
    // steps itself (closeEvent, tmrClose) since its exit begins in its own
    // handlers.
    ui_run_hooks exit_hooks();

    // What tests and the screenshots look at.
    test_list_view* list() const { return lvMain_; }
    test_list_model* model() const { return model_; }
    TfrmTest* test_dialog() const { return frmTest_; }
    TfrmLog* log_window() const { return frmLog_; }
    TfrmConfigure* configure_dialog() const { return frmConfigure_; }
    QMenu* test_popup() const { return menuTestPopup_; }
    QMenu* tray_menu() const { return menuSysTray_; }
    QLabel* panel(int index) const { return panels_[index]; }
    QTimer* close_timer() const { return tmrClose_; }
    int sort_column() const { return sort_column_; }
    int sort_direction() const { return sort_direction_; }
    int current_test() const { return current_id_; }
    bool has_tray() const { return tray_ != nullptr; }

    // screen_view: the engine's changes, on the window's thread.
    void view_row_added(const list_row& row, bool select) override;
    void view_row_removed(row_handle row) override;
    void view_row_changed(const list_row& row, int column) override;
    void view_sort() override;
    void view_status(int panel, const std::string& text) override;
    void view_message(const std::string& title, const std::string& text) override;
    void view_test_commands(bool on) override;
    void view_enabled_state(bool on) override;
    void view_enable_all(bool on) override;
    void view_exit_caption(const std::string& caption) override;
    void view_minimise() override;
    void view_bring_to_front() override;
    void view_enable_main(bool on) override;
    void view_log(const std::string& text, bool append) override;

signals:
    // The engine has stopped, everything was saved and the window closed:
    // the program may end with status.
    void closed(int status);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build_menus();
    void build_tool_bar();
    void build_popups();
    void build_status_bar();
    // The width a status panel needs to show text whole at its font.
    static int panel_text_width(const QLabel* panel, const QString& text);
    QAction* add_action(QMenu* menu, const char* name, const char* caption, std::function<void()> handler);

    // Selection: refusal, the handler, and the mirror the engine reads.
    bool selection_refused() const;
    void lvMainSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void sync_mirror_selection();
    void enable_test_commands(bool on);
    void set_enabled_marks(bool on);
    // Whether a selected row's test is enabled.
    bool any_selected_enabled() const;
    // The ids of the selected rows' tests.
    std::vector<int> selected_ids() const;
    void clear_selection();
    void resort();
    void show_sort_indicator();
    // Shows the colour key panels from the colour settings.
    void paint_key_panels();

    void tmrCloseTimer();
    void restore_from_tray();

    window_options options_;
    window_screen screen_;
    test_list_model* model_ = nullptr;
    test_list_view* lvMain_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* panels_[6] = {};
    QMenu* menuNew_ = nullptr;
    QMenu* menuRun_ = nullptr;
    QMenu* menuDisableAll_ = nullptr;
    QMenu* menuTestPopup_ = nullptr;
    QMenu* menuSysTray_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* tmrClose_ = nullptr;
    TfrmTest* frmTest_ = nullptr;
    TfrmLog* frmLog_ = nullptr;
    TfrmConfigure* frmConfigure_ = nullptr;

    QAction* mnuExit_ = nullptr;
    QAction* mnuModify_ = nullptr;
    QAction* mnuDelete_ = nullptr;
    QAction* mnuClone_ = nullptr;
    QAction* mnuRunSelected_ = nullptr;
    QAction* mnuEnabled_ = nullptr;
    QAction* mnuEnableAll_ = nullptr;
    QAction* mnuUseSound_ = nullptr;
    QAction* mnuExplicitOrdering_ = nullptr;
    QAction* popRun_ = nullptr;
    QAction* popProgress_ = nullptr;
    QAction* popEnabled_ = nullptr;
    QAction* trayExit_ = nullptr;

    int current_id_ = 0;        // the current test and the dialog test, by id
    row_handle last_changed_row_ = 0;
    int sort_column_ = 0;
    int sort_direction_ = 1;
    int abort_target_ = 0;
    bool new_dialog_open_ = false;
    bool exit_requested_ = false;
    int exit_wait_started_ = 0;
    bool syncing_ = false;      // the window itself changes the selection
    int exit_status_ = 0;
};
