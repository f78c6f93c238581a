// A custom-script test made through the window: New > Custom script, the
// Check button and OK on a faulty script, the fix, the stored script and a
// run against a line server on the loopback address.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "window_fixture.h"
#include "window_tests.h"

namespace {

// Types lines into the editor through the keyboard, Return after each; a
// tab is Ctrl+Tab, since Tab moves on to the next control.
void type_lines(QPlainTextEdit* editor, const QStringList& lines) {
    editor->clear();
    for (const QString& line : lines) {
        const QStringList pieces = line.split('\t');
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
            QTest::keyClicks(editor, pieces[i]);
        }
        QTest::keyClick(editor, Qt::Key_Return);
    }
}

const QStringList kFixed = {
    "# ask for a pong",
    "IF CONNECT(%HOST%,%PORT%) THEN",
    "\tSEND(\"PING%crlf%\")",
    "\tREADLN()",
    "\tIF EQU(\"%0%\",\"+PONG\") THEN",
    "\t\tSUCCESS(\"pong\")",
    "\tENDIF",
    "ENDIF",
    "FAILURE(\"no pong from C:\\\\srv\")",
};

}  // namespace

void test_dialog_test::custom_script_is_checked_refused_fixed_saved_and_run() {
    loopback_server pong(
        [](int fd) {
            std::string line;
            if (loopback_server::read_line(fd, &line) && line == "PING\r") loopback_server::send_all(fd, "+PONG\r\n");
        },
        -1);
    const QString typed = kFixed.join('\n') + '\n';
    std::string store;
    {
        window_fixture f("", "");
        QVERIFY(f.ready(0));
        auto* item = f.frm->findChild<QAction*>("mnuNewScript");
        QVERIFY(item && item->isVisible());
        QCOMPARE(item->text(), QString("Custom script"));

        bool done = false;
        window_fixture::on_modal([&](QWidget* w) {
            auto* d = qobject_cast<TfrmTest*>(w);
            QVERIFY(d);
            QVERIFY(d->pnlScript->isVisible());
            QVERIFY(!d->pnlRaw->isVisible());
            QVERIFY(d->chkSSL->isEnabled());
            QVERIFY(d->txtScript->toPlainText().isEmpty());
            QTest::keyClicks(d->txtDescription, "pong");
            QTest::keyClicks(d->txtScriptHost, "127.0.0.1");
            QTest::keyClicks(d->txtScriptPort, QString::number(pong.port()));

            // A misspelt command on line 3 and an IF left open on line 2.
            QStringList faulty = kFixed;
            faulty[2] = "\tSNED(\"PING%crlf%\")";
            faulty.removeAt(7);
            type_lines(d->txtScript, faulty);
            QTest::mouseClick(d->btnCheckScript, Qt::LeftButton);
            const QString found = d->lblScriptCheck->text();
            QVERIFY2(found.contains("Line 3: unknown command SNED"), qPrintable(found));
            QVERIFY2(found.contains("Line 2: IF without ENDIF"), qPrintable(found));
            QCOMPARE(d->txtScript->textCursor().blockNumber(), 1);

            // OK refuses it with the same text and stores nothing.
            d->lblScriptCheck->clear();
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
            QVERIFY(d->isVisible());
            QCOMPARE(d->lblScriptCheck->text(), found);
            QVERIFY(f.store_text().find("SCRIPT=") == std::string::npos);

            type_lines(d->txtScript, kFixed);
            QVERIFY(d->lblScriptCheck->text().isEmpty());
            QTest::mouseClick(d->btnCheckScript, Qt::LeftButton);
            QCOMPARE(d->lblScriptCheck->text(), QString("Script OK"));
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
            QVERIFY(!d->isVisible());
            done = true;
        });
        item->trigger();
        QVERIFY(done);
        QCOMPARE(f.frm->model()->size(), 1);
        const int id = f.frm->model()->row(0).state.id;
        QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_LAST_RESULT), std::string("Passed"), 20000);
        QCOMPARE(f.text(id, COL_DESCRIPTION), std::string("pong"));
        QVERIFY(f.finish());
        store = f.store_text();
        // One escaped line, so the store stays line-based.
        QVERIFY2(store.find("\tSCRIPT\t") != std::string::npos, store.c_str());
        QVERIFY2(store.find("\nSCRIPT=# ask for a pong\\n") != std::string::npos, store.c_str());
    }

    // Loaded again (disabled, so that no run holds it), the dialog shows the
    // script exactly as it was typed.
    const std::string enabled = "\tSCRIPT\t-1\t";
    const size_t header = store.find(enabled);
    QVERIFY(header != std::string::npos);
    store.replace(header, enabled.size(), "\tSCRIPT\t0\t");
    window_fixture again("", store);
    QVERIFY(again.ready(1));
    const int id = again.frm->model()->row(0).state.id;
    again.select({id});
    QString shown;
    window_fixture::on_modal([&](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        shown = d->txtScript->toPlainText();
        QCOMPARE(d->txtScriptHost->text(), QString("127.0.0.1"));
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    again.frm->mnuModifyClick();
    QCOMPARE(shown, typed);
}

// A script longer than the store keeps whole is refused by OK, as one that
// does not load is: stored, it would come back cut short.
void test_dialog_test::custom_script_too_long_to_store_whole_is_refused() {
    window_fixture f("", "");
    QVERIFY(f.ready(0));
    bool done = false;
    window_fixture::on_modal([&](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        QTest::keyClicks(d->txtScriptHost, "127.0.0.1");
        d->txtScript->setPlainText(QString("# ") + QString(int(TST_SCRIPT_MAX), 'x') + "\nSUCCESS(\"ok\")\n");
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        QVERIFY(d->isVisible());
        QVERIFY2(d->lblScriptCheck->text().contains("longer than"), qPrintable(d->lblScriptCheck->text()));
        d->txtScript->setPlainText("SUCCESS(\"ok\")\n");
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        QVERIFY(!d->isVisible());
        done = true;
    });
    f.frm->findChild<QAction*>("mnuNewScript")->trigger();
    QVERIFY(done);
    QCOMPARE(f.frm->model()->size(), 1);
}
