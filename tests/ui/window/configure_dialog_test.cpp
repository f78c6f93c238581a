// The configure dialog on a real engine: every setting through trevalo.ini
// and back, the time boxes' stepping, the report day list, and OK applying
// the daily window and the colour key at once.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <ctime>

#include "ui/window/frm_configure.h"
#include "ui/window/up_down.h"
#include "window_fixture.h"
#include "window_tests.h"

namespace {

// Opens Options > Configure and runs fn in the dialog.
void configure(window_fixture& f, std::function<void(TfrmConfigure*)> fn) {
    // Registered before the click below, because the dialog is worked on while that call is still
    // in progress.
    window_fixture::on_modal([fn](QWidget* w) {
        auto* d = qobject_cast<TfrmConfigure*>(w);
        QVERIFY(d);
        fn(d);
        // Pressing OK or Escape in fn has already closed the dialog. A failed QVERIFY only returns
        // from fn and leaves it open, so it is cancelled here to let the test go on.
        if (d->isVisible()) d->reject();
    });
    f.frm->mnuConfigureClick();
}

// Replaces the content through key events instead of setText, so the box's own input handling
// takes part. Without the deletion the new text would join the old.
void retype(QLineEdit* box, const QString& text) {
    box->selectAll();
    box->del();
    QTest::keyClicks(box, text);
}

// Each of these lines must survive a load and save unchanged, including a value that is no plain
// number (4x) and a key whose box is hidden (BACKUPSERVER).
const char* const kEveryKey =
    "DISABLEBYTIME=1\nDISABLEALLFROM=0930\nDISABLEALLTO=1745\nMAXTESTS=4x\nDELAYSTART=1\nTIMEOUT=45\n"
    "REQPASSDEPENDS=1\nGWDEPENDHOST=gw.example.org\nSERVER=smtp.example.org\nBACKUPSERVER=backup.example.org\n"
    "EMAIL=ops@example.org\nFROM=mon@example.org\nREPORTTIME=0615\nREPORTINTERVAL=2\nREPORTATDAY=14\n"
    "REPORTPERIOD=14\nKEEPSTATS=30\nREPORTTEMPLATE=/srv/tpl.txt\nREPORTOUTFILE=/srv/out.html\n"
    "DATEFORMAT=%Y-%m-%d\nAUTOSORT=1\nCOLOURFAILURE=1\nHIGHLIGHTPERIOD=12\n";

}  // namespace

// Samples the loaded controls, presses OK without an edit, then looks for each line of kEveryKey
// in the rewritten file and for the same times in their decoded form.
void configure_dialog_test::ok_without_changes_writes_every_setting_back() {
    window_fixture f(kEveryKey, "");
    QVERIFY(f.ready(0));
    configure(f, [](TfrmConfigure* d) {
        QCOMPARE(d->tabs->currentIndex(), 0);
        QCOMPARE(d->tabs->tabText(1), QString("&Reports"));
        QVERIFY(d->ckActiveTimes->isChecked());
        QCOMPARE(d->mtxtDisableFrom->text(), QString("09:30"));
        QCOMPARE(d->mtxtDisableTo->text(), QString("17:45"));
        QCOMPARE(d->txtMaxTests->text(), QString("4x"));
        QCOMPARE(d->txtBackupServer->text(), QString("backup.example.org"));
        // The hidden box is filled all the same, as the check above shows, so its value is there
        // to be written back.
        QVERIFY(d->txtBackupServer->isHidden());
        QCOMPARE(d->cboReportAt->currentText(), QString("Monthly"));
        // The monthly day is stored counting from 0: REPORTATDAY=14 shows as the 15th and decodes
        // to mday 15 below.
        QCOMPARE(d->cboReportAtSpec->currentText(), QString("15th"));
        QVERIFY(d->radDaysUpto->isChecked());
        QCOMPARE(d->mtxtDays->text(), QString("14"));
        QVERIFY(d->chkHighlightPeriod->isChecked());
        QCOMPARE(d->txtHighlightPeriod->text(), QString("12"));
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    const std::string ini = f.ini_text();
    // The newline added to the search ties the match to the end of the value: TIMEOUT=450 would
    // not pass for TIMEOUT=45.
    for (const QString& line : QString(kEveryKey).split('\n', Qt::SkipEmptyParts))
        QVERIFY2(ini.find(line.toStdString() + "\n") != std::string::npos, qPrintable(line));
    cfg_times times = cfg_decoded_times();
    QCOMPARE(times.disable_from.hour, 9);
    QCOMPARE(times.disable_from.minute, 30);
    QCOMPARE(times.report.mday, 15);
}

// Opens the dialog three times on the same settings: Escape must leave everything as it was, OK
// must store the edits, and the third opening must show what was stored.
void configure_dialog_test::edits_are_stored_as_typed_and_cancel_changes_nothing() {
    window_fixture f("TIMEOUT=30\nREPORTPERIOD=0\nHIGHLIGHTPERIOD=24\nDISABLEBYTIME=0\n", "");
    QVERIFY(f.ready(0));
    const std::string before = f.ini_text();
    configure(f, [](TfrmConfigure* d) {
        // The time boxes follow "Disable tests between".
        QVERIFY(d->mtxtDisableFrom->isReadOnly());
        QVERIFY(!d->udDisableTo->isEnabled());
        // DISABLEBYTIME=0 starts the boxes locked, so this single click must unlock them.
        QTest::mouseClick(d->ckActiveTimes, Qt::LeftButton);
        QVERIFY(!d->mtxtDisableFrom->isReadOnly());
        QVERIFY(d->udDisableTo->isEnabled());
        retype(d->txtTimeout, "abc");
        retype(d->txtGWDepend, "router");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    QCOMPARE(f.ini_text(), before);
    // Checked besides the file, since an abandoned edit could also linger in the settings held in
    // memory.
    QCOMPARE(cfg_get("GWDEPENDHOST"), std::string("127.0.0.1"));
    QCOMPARE(cfg_get_int("DISABLEBYTIME"), 0);

    configure(f, [](TfrmConfigure* d) {
        QVERIFY(!d->ckActiveTimes->isChecked());  // the abandoned edit is gone
        QVERIFY(d->radWholePeriod->isChecked());
        // REPORTPERIOD=0 means the whole period, and the days box then offers 7 instead of showing
        // 0.
        QCOMPARE(d->mtxtDays->text(), QString("7"));
        retype(d->txtTimeout, "abc");
        d->radDaysUpto->setChecked(true);
        retype(d->mtxtDays, "21");
        QVERIFY(d->chkHighlightPeriod->isChecked());
        retype(d->txtHighlightPeriod, "0");
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    const std::string ini = f.ini_text();
    // Letters typed as the time-out end up as 0, whereas the untouched MAXTESTS text 4x in the
    // test above is kept.
    QVERIFY2(ini.find("TIMEOUT=0\n") != std::string::npos, ini.c_str());
    QVERIFY(ini.find("REPORTPERIOD=21\n") != std::string::npos);
    QVERIFY(ini.find("HIGHLIGHTPERIOD=0\n") != std::string::npos);
    // Hidden keys that were never set stay out of the file.
    QVERIFY(ini.find("REPORTTEMPLATE") == std::string::npos);
    configure(f, [](TfrmConfigure* d) {
        // A stored 0 means no highlighting: the box was ticked when 0 was saved, yet it comes back
        // unticked, with 24 offered instead of 0.
        QVERIFY(!d->chkHighlightPeriod->isChecked());
        QCOMPARE(d->txtHighlightPeriod->text(), QString("24"));
        QVERIFY(d->radDaysUpto->isChecked());
        QCOMPARE(d->mtxtDays->text(), QString("21"));
        // The choice of the whole period wins over the 21 still in the days box, so 0 is stored.
        d->radWholePeriod->setChecked(true);
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    QVERIFY(f.ini_text().find("REPORTPERIOD=0\n") != std::string::npos);
}

// The selection decides what is stepped: a start of 0 or 1 means the hours, 3 or 4 the minutes,
// and no selection the minutes too. Afterwards the whole half is selected, from 0 or 3.
void configure_dialog_test::time_boxes_step_and_wrap_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");  // selection start; -1 none
    QTest::addColumn<int>("delta");  // an arrow: +1 or -1; else the key pressed in the box
    QTest::addColumn<QString>("stepped");
    QTest::addColumn<int>("selected");
    QTest::newRow("minutes up at 23:59") << "23:59" << 3 << 1 << "00:00" << 3;
    QTest::newRow("minutes down at 00:00") << "00:00" << 4 << -1 << "23:59" << 3;
    // Minutes step the clock as a whole, so 10:59 plus one is 11:00; hours leave the minutes
    // alone.
    QTest::newRow("minutes carry into the hour") << "10:59" << -1 << 1 << "11:00" << 3;
    QTest::newRow("hours up at 23:15") << "23:15" << 0 << 1 << "00:15" << 0;
    QTest::newRow("hours down at 00:15") << "00:15" << 1 << -1 << "23:15" << 0;
    QTest::newRow("hours keep the minutes") << "07:42" << 0 << 1 << "08:42" << 0;
    QTest::newRow("Up key on the minutes") << "10:59" << -1 << int(Qt::Key_Up) << "11:00" << 3;
    QTest::newRow("Down key on the hours") << "00:15" << 0 << int(Qt::Key_Down) << "23:15" << 0;
    // The page keys step by ten: 23:55 plus ten minutes is 00:05, and in the next row 3 minus 10
    // hours wraps to 17.
    QTest::newRow("Page Up on the minutes") << "23:55" << 3 << int(Qt::Key_PageUp) << "00:05" << 3;
    QTest::newRow("Page Down on the hours") << "03:15" << 0 << int(Qt::Key_PageDown) << "17:15" << 0;
}

// Runs each row on two pairs of box and arrows, in a dialog that is built without a parent and
// never shown.
void configure_dialog_test::time_boxes_step_and_wrap() {
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(QString, stepped);
    QFETCH(int, selected);
    TfrmConfigure d(nullptr);
    for (auto [box, arrows] : {std::pair{d.mtxtDisableFrom, d.udDisableFrom}, std::pair{d.mtxtReportAt, d.UpDown1}}) {
        box->setText(text);
        if (start >= 0) box->setSelection(start, 2);
        else box->deselect();
        // Qt's codes for these keys are far from 1 and -1, so one column can carry either an arrow
        // step or a key.
        if (delta == 1 || delta == -1) arrows->step(delta);
        else QTest::keyClick(box, Qt::Key(delta));
        QCOMPARE(box->text(), stepped);
        QCOMPARE(box->selectionStart(), selected);
        // Both digits stay selected, so that a further step acts on the same half.
        QCOMPARE(box->selectedText(), stepped.mid(selected, 2));
    }
}

// A weekly day is stored as 0 for Sunday onwards, a monthly one as the day less one. That is why a
// stored 3 is Wednesday in one list and the 4th in the other.
void configure_dialog_test::report_day_follows_the_interval_data() {
    QTest::addColumn<int>("stored_day");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("choose");  // item to pick; -1 keeps the selection
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored");
    // 9 lies outside the seven weekdays, so the list falls back to Sunday and OK stores 0.
    QTest::newRow("weekly, day out of range") << 9 << "Weekly" << -1 << "Sunday" << "0";
    QTest::newRow("weekly keeps its day") << 3 << "Weekly" << -1 << "Wednesday" << "3";
    QTest::newRow("monthly keeps the same index") << 3 << "Monthly" << -1 << "4th" << "3";
    QTest::newRow("monthly, the 15th") << 3 << "Monthly" << 14 << "15th" << "14";
    // With no day to choose, the list has no selection and its index, -1, is what gets stored.
    QTest::newRow("daily has no day") << 3 << "Daily" << -1 << "" << "-1";
}

// Each row starts from a weekly report at 07:00, switches the interval in the dialog, and follows
// the day from the list to the file and the decoded schedule.
void configure_dialog_test::report_day_follows_the_interval() {
    QFETCH(int, stored_day);
    QFETCH(QString, interval);
    QFETCH(int, choose);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    window_fixture f("REPORTINTERVAL=1\nREPORTTIME=0700\nREPORTATDAY=" + std::to_string(stored_day) + "\n", "");
    QVERIFY(f.ready(0));
    configure(f, [&](TfrmConfigure* d) {
        d->cboReportAt->setCurrentText(interval);
        // Called directly because setting the text from code does not count as a user's choice and
        // so emits no activated signal.
        d->cboReportAtChange();
        if (choose >= 0) d->cboReportAtSpec->setCurrentIndex(choose);
        QCOMPARE(d->cboReportAtSpec->currentText(), shown);
        QCOMPARE(d->cboReportAtSpec->isEnabled(), interval != "Daily");
        if (interval == "Monthly") {
            QCOMPARE(d->cboReportAtSpec->count(), 31);
            const char* expected[] = {"1st", "2nd", "3rd", "4th"};
            for (int i = 0; i < 4; ++i) QCOMPARE(d->cboReportAtSpec->itemText(i), QString(expected[i]));
            // 11th and 13th against 21st and 23rd catch an ending taken from the last digit alone.
            QCOMPARE(d->cboReportAtSpec->itemText(10), QString("11th"));
            QCOMPARE(d->cboReportAtSpec->itemText(12), QString("13th"));
            QCOMPARE(d->cboReportAtSpec->itemText(20), QString("21st"));
            QCOMPARE(d->cboReportAtSpec->itemText(22), QString("23rd"));
            // Days that some months lack carry a note in their text, while their index remains the
            // day less one.
            QCOMPARE(d->cboReportAtSpec->itemText(28), QString("29th 2-29/29"));
            QCOMPARE(d->cboReportAtSpec->itemText(30), QString("31st 2-28/29,4/6/9/11-30"));
        }
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    QVERIFY(f.ini_text().find("REPORTATDAY=" + stored.toStdString() + "\n") != std::string::npos);
    // The schedule uses the new day at once.
    cfg_clock report = cfg_decoded_times().report;
    QCOMPARE(report.hour, 7);
    // The decoded month day counts from 1, so a stored 14 gives 15; the weekday is taken over
    // unchanged.
    if (interval == "Monthly") QCOMPARE(report.mday, stored.toInt() + 1);
    if (interval == "Weekly") QCOMPARE(report.wday, stored.toInt());
}

// Turns on both settings in one visit to the dialog and then watches the main window's status
// panels, without a restart.
void configure_dialog_test::ok_applies_the_daily_window_and_the_colour_key_at_once() {
    window_fixture f("DISABLEBYTIME=0\nCOLOURFAILURE=0\n", "");
    QVERIFY(f.ready(0));
    // A window from this minute to two minutes on (across midnight too).
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // Minutes since midnight, wrapped at 1440: from 23:59, which is 1439, the end is 1441 % 1440 =
    // 1, or 00:01.
    const int from = local.tm_hour * 60 + local.tm_min, to = (from + 2) % 1440;
    const QString from_text = QString::asprintf("%02d:%02d", from / 60, from % 60);
    const QString to_text = QString::asprintf("%02d:%02d", to / 60, to % 60);
    // Empty beforehand, so the text found there later must come from pressing OK.
    QCOMPARE(f.frm->panel(3)->text(), QString());
    configure(f, [&](TfrmConfigure* d) {
        QTest::mouseClick(d->ckActiveTimes, Qt::LeftButton);
        d->mtxtDisableFrom->setText(from_text);
        d->mtxtDisableTo->setText(to_text);
        // The colour check box is on this page, which has to be the current one for a click to
        // reach a visible widget.
        d->tabs->setCurrentIndex(2);
        QTest::mouseClick(d->chkColourFailure, Qt::LeftButton);
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    // The colour key must be there as soon as the dialog is closed, while the message below is
    // given up to five seconds to appear.
    QCOMPARE(f.frm->panel(3)->text(), QString("Last"));
    QCOMPARE(f.frm->panel(4)->text(), QString("Actioned"));
    const QString expected = "All tests disabled between " + from_text + " and " + to_text + " daily";
    QVERIFY2(QTest::qWaitFor([&] { return f.frm->panel(PANEL_MESSAGE)->text() == expected; }, 5000),
             qPrintable(f.frm->panel(PANEL_MESSAGE)->text()));
}
