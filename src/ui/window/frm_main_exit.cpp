// TfrmMain's exit and tray: the close box minimises, Exit stops the engine
// and tmrClose closes the window once the engine has stopped and saved.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

#include "ui/window/frm_log.h"
#include "ui/window/frm_main.h"
#include "ui/window/frm_test.h"

ui_run_hooks TfrmMain::exit_hooks() {
    ui_run_hooks hooks;
    hooks.print_error = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    hooks.status = [this](const std::string& text) {
        panels_[PANEL_MESSAGE]->setText(QString::fromStdString(text));
    };
    return hooks;
}

void TfrmMain::mnuExitClick() {
    if (options_.service_mode && options_.stop_service) {
        options_.stop_service();
        return;
    }
    exit_program();
}

void TfrmMain::exit_program() {
    exit_requested_ = true;
    close();
}

void TfrmMain::session_end() {
    // The exit starts; the user's logout is never held up by it.
    if (options_.session_ending) options_.session_ending();
    exit_requested_ = true;
    close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!exit_requested_) {
        event->ignore();
        view_minimise();
        return;
    }
    if (exit_wait_started_ == 0) {
        ++exit_wait_started_;
        // The run's exit step, here at once: this may be inside a dialog's
        // own event loop, which tmrClose ends.
        ui_run_begin_exit(exit_hooks());
        event->ignore();
        tmrClose_->start();
        return;
    }
    if (exit_wait_started_ == 1) {
        // Exit again while the runs finish: the user does not want to wait,
        // and the engine aborts them now.
        engine_request_exit();
        event->ignore();
        return;
    }
    // The close that tmrClose makes once the engine has finished.
    event->accept();
}

void TfrmMain::tmrCloseTimer() {
    // A dialog still open may hold a test: the dialogs are cancelled from the
    // top down, one a tick, so that each nested exec() returns and the test
    // dialog lets go of its test before the engine frees the tests (which it
    // does not do while one is held).
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
        return;
    }
    if (frmTest_->isVisible()) {
        frmTest_->reject();
        return;
    }
    if (frmLog_->isVisible()) frmLog_->reject();
    if (!ui_run_finished(exit_hooks(), &exit_status_)) return;
    if (tray_) tray_->hide();
    tmrClose_->stop();
    ++exit_wait_started_;
    close();
    emit closed(exit_status_);
}

void TfrmMain::view_minimise() {
    // With a tray icon the window is reached through it alone; without one
    // the window stays on the task bar, or it could not be reached at all.
    if (tray_) hide();
    else showMinimized();
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && tray_ && isMinimized())
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TfrmMain::restore_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

void TfrmMain::trayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) restore_from_tray();
}

void TfrmMain::view_bring_to_front() { restore_from_tray(); }

void TfrmMain::view_log(const std::string& text, bool append) {
    if (append) frmLog_->append_line(text);
    else frmLog_->set_text(text);
}
