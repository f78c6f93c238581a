// The windowed program's life cycle: the application object with its crash
// handler, the main window, the engine opened on the window's screen, and
// the end of the user's session.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QMetaObject>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "ui/shared/shared.h"
#include "ui/window/app_icon.h"
#include "ui/window/frm_main.h"

namespace {

// The wait between two looks at the engine while it finishes.
constexpr int CLOSE_TICK_MS = 100;

// An error that reaches the event loop unhandled ends the program with the
// crash record.
class trevalo_application : public QApplication {
public:
    trevalo_application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            crash_record_and_exit();
        }
    }
};

void print_message(int level, const char* text) {
    std::fprintf(stderr, "trevalo: %s: %s\n", lib_level_tag(level), text);
}

// The default beep, sounded on the window's thread whoever asks.
void window_beep() {
    QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

// SIGINT and SIGTERM act as File > Exit: the handler only writes a byte,
// which the window's thread reads.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    char c = 1;
    (void)!write(signal_pipe[1], &c, 1);
}

void exit_on_signals(TfrmMain* frm) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, frm);
    QObject::connect(notifier, &QSocketNotifier::activated, frm, [frm] {
        char c;
        (void)!read(signal_pipe[0], &c, 1);
        frm->mnuExitClick();
    });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int ui_run_window(int argc, char** argv, const window_options& options) {
    crash_install_handler();
    // Qt may take its own options out of argv; the engine reads "-conf=".
    std::vector<char*> engine_args(argv, argv + argc);
    trevalo_application app(argc, argv);
    QApplication::setApplicationName("Trevalo");
    // No display name: X11 and Wayland would append it to every window's
    // title, and the dialogs' captions stand alone.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(app_icon());

    TfrmMain frm(options);
    engine_options o;
    o.argc = static_cast<int>(engine_args.size());
    o.argv = engine_args.data();
    o.scr = frm.screen();
    o.player = tst_command_sound_player;
    o.beep = window_beep;
    o.messages = print_message;
    o.service = options.service_mode;
    o.before_save = [&frm] { frm.store_settings(); };
    if (options.service_mode) {
        // The service layer ends the service on a thread of its own: the
        // exit runs on the window's thread.
        ui_service_hooks hooks;
        hooks.close_program = [&frm] {
            QMetaObject::invokeMethod(&frm, [&frm] { frm.exit_program(); }, Qt::QueuedConnection);
        };
        ui_service_options(&o, hooks);
    }

    ui_run_hooks hooks = frm.exit_hooks();
    // A second window on the same home folder brings the first to the
    // front and says why it does not start.
    hooks.home_taken = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        ui_command_result ignored;
        std::string err;
        ui_control_call(engine_home_folder(), ui_command_named("raise"), &ignored, &err);
        QMessageBox::warning(nullptr, "Trevalo", QString::fromStdString(text));
    };
    // Settings or a home folder root may not trust: said in a box too, as
    // the window never opens.
    hooks.refused = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        QMessageBox::critical(nullptr, "Trevalo", QString::fromStdString(text));
    };
    ui_control_set_raise([&frm] {
        QMetaObject::invokeMethod(&frm, [&frm] { frm.view_bring_to_front(); }, Qt::QueuedConnection);
    });
    hooks.opened = [&app, &frm, &options] {
        frm.apply_settings();
        QObject::connect(&frm, &TfrmMain::closed, &app, [](int status) { QApplication::exit(status); });
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &frm,
                         [&frm](QSessionManager&) { frm.session_end(); });
        exit_on_signals(&frm);
        if (options.service_mode) frm.showMinimized();
        else frm.show();
    };
    // File > Exit begins inside the window's handlers, which may run in a
    // dialog's own event loop: the window stops the engine there and closes
    // its dialogs (tmrClose), and the loop ends once the engine has finished.
    hooks.wait_for_exit = [] { return QApplication::exec(); };
    // Only when the loop ended some other way: the wait goes on here.
    hooks.finishing_tick = [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
        }
        QEventLoop tick;
        QTimer::singleShot(CLOSE_TICK_MS, &tick, &QEventLoop::quit);
        tick.exec();
    };
    int status = ui_run(o, hooks);
    ui_control_set_raise(nullptr);
    return status;
}
