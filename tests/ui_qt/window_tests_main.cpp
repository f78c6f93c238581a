// Runs the window's test classes under the offscreen platform.
#include <QApplication>
#include <QTest>

#include "window_tests.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int status = 0;
    row_order_test order;
    status |= QTest::qExec(&order, argc, argv);
    test_dialog_test dialog;
    status |= QTest::qExec(&dialog, argc, argv);
    main_window_test window;
    status |= QTest::qExec(&window, argc, argv);
    return status;
}
