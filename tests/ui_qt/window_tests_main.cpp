// Runs the window's test classes under the offscreen platform, or with
// TREVALO_TRAY_TEST set only the tray's test, under the X server given, or
// with TREVALO_E2E_HTTP_PORT set only the case against the real web server.
#include <QApplication>
#include <QTest>

#include "window_tests.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("TREVALO_TRAY_TEST"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int status = 0;
    if (!qEnvironmentVariableIsEmpty("TREVALO_TRAY_TEST")) {
        tray_test tray;
        return QTest::qExec(&tray, argc, argv);
    }
    if (!qEnvironmentVariableIsEmpty("TREVALO_E2E_HTTP_PORT")) {
        e2e_window_test e2e;
        return QTest::qExec(&e2e, argc, argv);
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
    return status;
}
