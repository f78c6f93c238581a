// A test created through the dialog against the real web server: it runs
// and its row shows "Passed".
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "window_fixture.h"
#include "window_tests.h"

// Takes the server's port, page and expected text from the environment, fills in the dialog from a
// handler set up before the menu command opens it, then follows the new test from its row in the
// list to the lines saved in the store.
void e2e_window_test::test_created_through_the_dialog_passes() {
    const QString port = qEnvironmentVariable("TREVALO_E2E_HTTP_PORT");
    const QString page = qEnvironmentVariable("TREVALO_E2E_PAGE");
    const QString text = qEnvironmentVariable("TREVALO_E2E_TEXT");
    if (port.isEmpty()) QSKIP("runs from tests/e2e");
    window_fixture f("TIMEOUT=5\n", "");
    QVERIFY(f.ready(0));
    window_fixture::on_modal([&](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        QTest::keyClicks(d->txtDescription, "intranet page");
        QTest::keyClicks(d->txtHost, "127.0.0.1");
        d->cboPort->setCurrentText(port);
        d->txtQuery->clear();
        QTest::keyClicks(d->txtQuery, page.mid(page.startsWith('/') ? 1 : 0));  // the slash is put in front
        QTest::keyClicks(d->txtSuccess, text);
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    // Returns only after the handler has pressed OK, so the row can be counted at once.
    f.frm->mnuNewClick(16);
    QCOMPARE(f.frm->model()->size(), 1);
    const int id = f.frm->model()->row(0).state.id;
    // The run goes on in the background, so the result is polled for up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_LAST_RESULT), std::string("Passed"), 30000);
    QCOMPARE(f.text(id, COL_PASSED), std::string("1"));
    QCOMPARE(f.text(id, COL_DESCRIPTION), std::string("intranet page"));
    QVERIFY(f.finish());
    const std::string store = f.store_text();
    // A page "/a.html" is typed as "a.html" and must be stored with its slash; the newlines make
    // the whole line match.
    QVERIFY(store.find("\nQUERY=" + page.toStdString() + "\n") != std::string::npos);
    QVERIFY(store.find("\nLOOKFOR=" + text.toStdString() + "\n") != std::string::npos);
}
