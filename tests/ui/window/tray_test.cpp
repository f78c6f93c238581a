// The close box on a real X server, with and without a system tray.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "window_fixture.h"
#include "window_tests.h"

void tray_test::close_box_minimises_to_the_tray_or_the_task_bar() {
    const QByteArray mode = qgetenv("TREVALO_TRAY_TEST");
    if (mode.isEmpty()) QSKIP("runs under tests/ui/window/tray.sh");
    const bool with_tray = mode == "with";
    window_fixture f("", "");
    QVERIFY(f.ready(0));
    QCOMPARE(f.frm->has_tray(), with_tray);
    f.frm->close();  // what the close box asks
    QVERIFY(!f.frm->close_timer()->isActive());
    if (with_tray) {
        auto* tray = f.frm->findChild<QSystemTrayIcon*>("trayIcon");
        QVERIFY(tray && tray->isVisible());
        QCOMPARE(tray->toolTip(), QString("Internet Trevalo"));
        QTRY_VERIFY(!f.frm->isVisible());
        // StatusNotifierItem trays send only the single click.
        emit tray->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(f.frm->isVisible() && !f.frm->isMinimized());
        f.frm->close();
        QTRY_VERIFY(!f.frm->isVisible());
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY(f.frm->isVisible() && !f.frm->isMinimized());
        f.frm->close();
        QTRY_VERIFY(!f.frm->isVisible());
        tray->contextMenu()->findChild<QAction*>("mnuTrayShow")->trigger();
        QTRY_VERIFY(f.frm->isVisible() && !f.frm->isMinimized());
    } else {
        // Without a tray the window must stay reachable from the task bar.
        QTRY_VERIFY(f.frm->isMinimized());
        QVERIFY(f.frm->isVisible());
    }
}
