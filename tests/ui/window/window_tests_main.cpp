// Runs the window's test classes under the offscreen platform, or with
// TREVALO_TRAY_TEST set only the tray's test, under the X server given, or
// with TREVALO_E2E_HTTP_PORT set only the case against the real web server,
// or with TREVALO_LAYOUT_TEST set only the layout checks.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "window_tests.h"

namespace {

// A dialog that no test closes (a check failed inside its callback, or a
// box nobody expected) would hold its test in its event loop for ever: one
// that stays the active modal window for 30 s is closed with a warning, and
// the program fails.
bool closed_a_modal_window = false;

void watch_modal_windows() {
    auto* watchdog = new QTimer(qApp);
    watchdog->setInterval(1000);
    QObject::connect(watchdog, &QTimer::timeout, [] {
        static QPointer<QWidget> seen;
        static int seconds = 0;
        QWidget* w = QApplication::activeModalWidget();
        if (w != seen) {
            seen = w;
            seconds = 0;
            return;
        }
        if (!w || ++seconds < 30) return;
        qWarning("%s \"%s\" was left open for 30 s in %s: closing it", w->metaObject()->className(),
                 qPrintable(w->windowTitle()), QTest::currentTestFunction() ? QTest::currentTestFunction() : "?");
        closed_a_modal_window = true;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        else w->close();
        seconds = 0;
    });
    watchdog->start();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("TREVALO_TRAY_TEST"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    watch_modal_windows();
    int status = 0;
    if (!qEnvironmentVariableIsEmpty("TREVALO_TRAY_TEST")) {
        tray_test tray;
        return QTest::qExec(&tray, argc, argv) | (closed_a_modal_window ? 1 : 0);
    }
    if (!qEnvironmentVariableIsEmpty("TREVALO_E2E_HTTP_PORT")) {
        e2e_window_test e2e;
        return QTest::qExec(&e2e, argc, argv) | (closed_a_modal_window ? 1 : 0);
    }
    if (!qEnvironmentVariableIsEmpty("TREVALO_LAYOUT_TEST")) {
        layout_test layout;
        return QTest::qExec(&layout, argc, argv) | (closed_a_modal_window ? 1 : 0);
    }
    row_order_test order;
    status |= QTest::qExec(&order, argc, argv);
    test_dialog_test dialog;
    status |= QTest::qExec(&dialog, argc, argv);
    configure_dialog_test configure;
    status |= QTest::qExec(&configure, argc, argv);
    small_dialogs_test small;
    status |= QTest::qExec(&small, argc, argv);
    main_window_test window;
    status |= QTest::qExec(&window, argc, argv);
    layout_test layout;
    status |= QTest::qExec(&layout, argc, argv);
    return status | (closed_a_modal_window ? 1 : 0);
}
