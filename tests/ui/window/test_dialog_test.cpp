// The test dialog on real tests: the interval units, the port box, what the
// query and success boxes store, the no-welcome box and the actions group.
#include <netdb.h>

#include <cstdlib>

#include <QMessageBox>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWheelEvent>

#include "ui/window/up_down.h"
#include "window_fixture.h"
#include "window_tests.h"

namespace {

// Opens the dialog on test id through Test > Modify and runs fn in it.
void modify(window_fixture& f, int id, std::function<void(TfrmTest*)> fn) {
    // The test is picked by its row in the list, so the caller must have waited in ready() until
    // that row is shown.
    f.select({id});
    // The timer has to be armed before mnuModifyClick, because the dialog then runs its own event
    // loop and fn can only be called from inside that loop. fn must end by clicking OK or Cancel,
    // so that the loop ends and modify can return to the checks behind it.
    window_fixture::on_modal([fn](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        fn(d);
    });
    f.frm->mnuModifyClick();
}

// The test is stored disabled, so its header line reads for example "%1\tPING\t0\t300\tNone\t0"
// for ping(1, 300). The intervals test relies on this layout when it searches the saved store.
std::string ping(int id, int interval) {
    return store_test(id, "PING", false, interval, "DESCRIPTION=p\nHOST=127.0.0.1\n");
}

}  // namespace

// An empty typed_count leaves the dialog untouched, and typed_unit is then the unused -1.
// Otherwise typed_unit is an index in cboRepeat: 0 is seconds, 1 minutes and 3 days.
void test_dialog_test::intervals_round_trip_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("typed_count");
    QTest::addColumn<int>("typed_unit");
    QTest::addColumn<int>("stored");
    // 90 seconds is no whole number of minutes, so it has to stay in seconds. The rows below
    // divide evenly and are shown in the larger unit, such as 7200 / 3600 = 2 hours and 1209600 /
    // 604800 = 2 weeks.
    QTest::newRow("90 s") << 90 << "90" << "Seconds" << "" << -1 << 90;
    QTest::newRow("2 hours") << 7200 << "2" << "Hours" << "" << -1 << 7200;
    QTest::newRow("2 weeks") << 1209600 << "2" << "Weeks" << "" << -1 << 1209600;
    QTest::newRow("5 minutes") << 300 << "5" << "Minutes" << "" << -1 << 300;
    // An interval under a minute is raised to 60 seconds on its way to the store; the next row
    // expects the same of a typed zero.
    QTest::newRow("5 seconds typed") << 300 << "5" << "Minutes" << "5" << 0 << 60;
    QTest::newRow("0 minutes typed") << 300 << "5" << "Minutes" << "0" << 1 << 60;
    // Index 3 stands for days, so the stored value is 3 * 86400 = 259200 seconds.
    QTest::newRow("3 days typed") << 300 << "5" << "Minutes" << "3" << 3 << 259200;
}

// Each row goes from the store to the boxes and back: the interval is loaded, read off the dialog,
// perhaps typed over, confirmed with OK and then looked up in the saved file.
void test_dialog_test::intervals_round_trip() {
    QFETCH(int, interval);
    QFETCH(QString, count);
    QFETCH(QString, unit);
    QFETCH(QString, typed_count);
    QFETCH(int, typed_unit);
    QFETCH(int, stored);
    window_fixture f("", ping(1, interval));
    QVERIFY(f.ready(1));
    // The shown values are carried out of the dialog and compared later, because a failing
    // QCOMPARE returns from the lambda at once and would skip the click on OK.
    QString shown_count, shown_unit;
    modify(f, 1, [&](TfrmTest* d) {
        shown_count = d->txtRepeat->text();
        shown_unit = d->cboRepeat->currentText();
        if (!typed_count.isEmpty()) {
            // keyClicks adds to what the box holds, so without the clear a typed "3" would join
            // the "5" already there.
            d->txtRepeat->clear();
            QTest::keyClicks(d->txtRepeat, typed_count);
            d->cboRepeat->setCurrentIndex(typed_unit);
        }
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    QCOMPARE(shown_count, count);
    QCOMPARE(shown_unit, unit);
    // The program is left through its own exit here, so the header is looked for in the file as it
    // stands after a full shutdown.
    QVERIFY(f.finish());
    // The whole header line is matched, up to its line end, so a change to the enabled field, the
    // "None" field or the order would fail as well as a wrong interval.
    const std::string header = "%1\tPING\t0\t" + std::to_string(stored) + "\tNone\t0\n";
    QVERIFY2(f.store_text().find(header) != std::string::npos, f.store_text().c_str());
}

void test_dialog_test::port_box_turns_a_service_name_into_its_port() {
    // The strings of the entry found are kept in buf, which the caller supplies to the reentrant
    // lookup.
    servent entry{}, *found = nullptr;
    char buf[1024];
    // The lookup also returns 0 when there is simply no such service and then leaves found null,
    // so both have to be checked before the test may count on the name.
    if (getservbyname_r("smtp", "tcp", &entry, buf, sizeof buf, &found) != 0 || !found)
        QSKIP("the system's service table has no smtp");
    window_fixture f("", "");
    QVERIFY(f.ready(0));
    int port = -1;
    window_fixture::on_modal([&](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        QTest::keyClicks(d->txtHost, "127.0.0.1");
        // The name is set in capitals, although the table was asked for "smtp", so the dialog must
        // find the port whatever the case.
        d->cboPort->setCurrentText("SMTP");
        // The port is read while the dialog is still open, before the click on OK ends it.
        port = d->selected_port();
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    f.frm->mnuNewClick(0);
    QCOMPARE(port, 25);
    // The line breaks on both sides make this a whole parameter line; a bare "PORT=25" would also
    // be found in "PORT=250".
    QVERIFY(f.store_text().find("\nPORT=25\n") != std::string::npos);
    // No description was typed, so this one has to be made from the host and the port number, not
    // from the service name.
    QVERIFY(f.store_text().find("\nDESCRIPTION=Raw TCP/IP 127.0.0.1:25\n") != std::string::npos);
}

// One dialog goes through both outcomes: the first OK is refused for want of a host, then the host
// is typed and the second OK creates the test.
void test_dialog_test::ok_refuses_a_test_without_its_host_and_says_why() {
    window_fixture f("", "");
    QVERIFY(f.ready(0));
    QString refusal;
    bool open_after_refusal = false;
    window_fixture::on_modal_of<TfrmTest>([&](TfrmTest* d) {
        d->cboPort->setCurrentText("21");
        // This has to wait for a QMessageBox by class. The test dialog is itself the active modal
        // window until the box shows, so a plain on_modal would run on the dialog instead.
        window_fixture::on_modal_of<QMessageBox>([&](QMessageBox* box) {
            refusal = box->text();
            box->accept();
        });
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        // The box is answered from a timer, so the refusal is waited for before going on; typing
        // the host must not begin while the box is still up.
        QTRY_VERIFY(!refusal.isEmpty());
        // This is noted before the second OK, which closes the dialog and would make the answer
        // false either way.
        open_after_refusal = d->isVisible();
        QTest::keyClicks(d->txtHost, "127.0.0.1");
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    f.frm->mnuNewClick(0);
    QCOMPARE(refusal, QString("HOST is missing"));
    QVERIFY(open_after_refusal);
    QVERIFY(f.store_text().find("\nDESCRIPTION=Raw TCP/IP 127.0.0.1:21\n") != std::string::npos);
}

// The two boxes are treated differently: escapes in the query become the real bytes, while the
// success string is a pattern whose backslashes must survive untouched.
void test_dialog_test::query_escapes_and_success_string_are_stored_as_meant() {
    window_fixture f("", store_test(1, "RAW", false, 300, "DESCRIPTION=r\nHOST=127.0.0.1\nPORT=25\n"));
    QVERIFY(f.ready(1));
    modify(f, 1, [](TfrmTest* d) {
        QVERIFY(!d->txtQuery->isReadOnly());
        // The doubled backslashes are C++ escapes, so the box receives a backslash and an r, then
        // a backslash and an n, as a user would type them.
        d->txtQuery->setText("HELO x\\r\\n");
        d->txtSuccess->setText("^250\\s");
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    {
        // The test's variables are read under the lock of the test list. The block around it frees
        // the lock before the dialog is opened a second time.
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        QVERIFY(guard);
        test_rec* t = tst_find(1);
        QVERIFY(t);
        // The typed \r\n has become two characters, carriage return and line feed.
        QCOMPARE(var_get(t->vars, "QUERY"), std::string("HELO x\r\n"));
        QCOMPARE(var_get(t->vars, "LOOKFOR"), std::string("^250\\s"));
    }
    // Opened again, the boxes show what was typed, and OK changes nothing.
    QString query;
    modify(f, 1, [&](TfrmTest* d) {
        query = d->txtQuery->text();
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    QCOMPARE(query, QString("HELO x\\r\\n"));
    mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
    QVERIFY(guard);
    // The value has now gone from bytes to escapes and back. Were the escapes doubled on showing
    // or left undecoded on OK, it would differ here.
    QCOMPARE(var_get(tst_find(1)->vars, "QUERY"), std::string("HELO x\r\n"));
}

// ONLYWELCOME=1 makes the dialog open on the choice that "no welcome" rules out, so ticking the
// box has to move the selection as well as disable that choice.
void test_dialog_test::no_welcome_moves_the_selection_to_first() {
    window_fixture f("", store_test(1, "RAW", false, 300, "DESCRIPTION=r\nHOST=h\nPORT=1\nONLYWELCOME=1\n") +
                             store_test(2, "ECHO", false, 300, "DESCRIPTION=e\nHOST=h\n"));
    QVERIFY(f.ready(2));
    modify(f, 1, [](TfrmTest* d) {
        QVERIFY(d->radOnlyWelcome->isChecked());
        QTest::mouseClick(d->chkNoWelcome, Qt::LeftButton);
        QVERIFY(d->radLineCount->isChecked());
        QVERIFY(!d->radOnlyWelcome->isEnabled());
        // Unticking only has to make the choice available again; whether the selection goes back
        // to it is not checked.
        QTest::mouseClick(d->chkNoWelcome, Qt::LeftButton);
        QVERIFY(d->radOnlyWelcome->isEnabled());
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    // For an ECHO test the protocol boxes are read-only, host and port are not.
    modify(f, 2, [](TfrmTest* d) {
        QVERIFY(d->txtQuery->isReadOnly() && d->txtClose->isReadOnly() && d->txtSuccess->isReadOnly());
        QVERIFY(!d->txtHost->isReadOnly() && d->cboPort->isEnabled());
        // An ECHO test has its welcome box disabled too, so the switch tried above cannot be used
        // for this kind.
        QVERIFY(!d->chkNoWelcome->isEnabled());
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
}

// The dialog is opened twice on the same test. The first round ticks the sound action and cancels,
// the second must find it unticked again and then saves it with OK.
void test_dialog_test::an_action_chosen_is_created_and_cancel_discards_it() {
    window_fixture f("", ping(1, 300));
    QVERIFY(f.ready(1));
    auto choose_sound = [](TfrmTest* d, bool tick) {
        // The guide panel stands in for the settings while no action is chosen, and must give way
        // once a row is selected.
        QVERIFY(d->pnlIdiotGuide->isVisible());
        QListWidgetItem* sound = d->clstActions->item(1);
        // An item view gets its mouse events through its viewport, and visualItemRect is in
        // viewport coordinates, so the click goes there and not to the list itself.
        QTest::mouseClick(d->clstActions->viewport(), Qt::LeftButton, {},
                          d->clstActions->visualItemRect(sound).center());
        QCOMPARE(d->current_action(), 1);
        QVERIFY(!d->pnlIdiotGuide->isVisible());
        QCOMPARE(d->txtFailures->text(), QString("3"));
        QCOMPARE(d->txtFailRepeat->text(), QString("3"));
        // Selecting a row only shows its settings. They stay locked until the action is ticked,
        // which the branch below checks.
        QVERIFY(!d->cbRepeat->isEnabled());
        QVERIFY(d->txtFailures->isReadOnly());
        if (tick) {
            sound->setCheckState(Qt::Checked);
            QVERIFY(d->cbRepeat->isEnabled());
            QVERIFY(!d->txtFailures->isReadOnly());
        }
    };
    modify(f, 1, [&](TfrmTest* d) {
        choose_sound(d, true);
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    // Action lines in the store begin with "@", and this store started with none, so finding one
    // would mean that Cancel had kept the action.
    QVERIFY(f.store_text().find("@") == std::string::npos);
    modify(f, 1, [&](TfrmTest* d) {
        QCOMPARE(d->clstActions->item(1)->checkState(), Qt::Unchecked);
        choose_sound(d, true);
        d->txtFailures->clear();
        QTest::keyClicks(d->txtFailures, "5");
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    // The third field is the number of failures, here the typed 5 in place of the default 3.
    QVERIFY2(f.store_text().find("@SOUND\t1\t5\t") != std::string::npos, f.store_text().c_str());
}

namespace {

// Sets box to value the way how names: its arrows, the wheel over the box,
// the keys, typing over it, or pasting over it.
void change_number(QLineEdit* box, up_down* arrows, const QString& how, int value) {
    // The first three ways work in steps from the present number: going from 3 to 15 gives 12
    // steps up, and from 3 to 1 gives 2 steps down. Typing and pasting ignore the difference and
    // replace the text.
    const int delta = value - leading_int(box->text());
    if (how == "arrows") {
        // The buttons are told apart by their order among the children alone: the first must be
        // the up arrow, the second the down arrow.
        const QList<QToolButton*> buttons = arrows->findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 2);
        for (int i = 0; i < std::abs(delta); ++i) QTest::mouseClick(buttons[delta > 0 ? 0 : 1], Qt::LeftButton);
    } else if (how == "wheel") {
        const QPointF at = box->rect().center();
        for (int i = 0; i < std::abs(delta); ++i) {
            // An angle of 120 is one notch of an ordinary wheel, so each event has to move the
            // number by exactly one.
            QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta > 0 ? 120 : -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &wheel);
        }
    } else if (how == "keys") {
        // Page Up and Page Down for tens, Up and Down for the rest, as in a
        // spin box.
        box->setFocus();
        // A difference of 12 becomes one Page Up and two Up; one of -2 becomes two Down. Only the
        // loops matching the sign run, and none of them steps past the value.
        int rest = delta;
        for (; rest >= 10; rest -= 10) QTest::keyClick(box, Qt::Key_PageUp);
        for (; rest <= -10; rest += 10) QTest::keyClick(box, Qt::Key_PageDown);
        for (; rest > 0; --rest) QTest::keyClick(box, Qt::Key_Up);
        for (; rest < 0; ++rest) QTest::keyClick(box, Qt::Key_Down);
    } else {
        box->setFocus();
        // With everything selected, the first key or the paste replaces the old number instead of
        // adding to it.
        box->selectAll();
        if (how == "typing") {
            QTest::keyClicks(box, QString::number(value));
        } else {
            QApplication::clipboard()->setText(QString::number(value));
            QTest::keySequence(box, QKeySequence::Paste);
        }
    }
    // The exact text is compared, so a step that was lost or counted twice shows up here, before
    // anything is saved.
    QCOMPARE(box->text(), QString::number(value));
}

}  // namespace

void test_dialog_test::numbers_changed_any_way_are_stored_data() {
    QTest::addColumn<QString>("how");
    for (const char* how : {"arrows", "wheel", "keys", "typing", "paste"}) QTest::newRow(how) << how;
}

// The action's two numbers and the interval of a test on a schedule reach
// the store however they were changed.
void test_dialog_test::numbers_changed_any_way_are_stored() {
    QFETCH(QString, how);
    // The line is written out because store_test takes the interval as a number, and this one is a
    // schedule.
    window_fixture f("", "%1\tPING\t0\t9h30m\tNone\t0\nDESCRIPTION=p\nHOST=127.0.0.1\n");
    QVERIFY(f.ready(1));
    modify(f, 1, [&](TfrmTest* d) {
        QListWidgetItem* sound = d->clstActions->item(1);
        QTest::mouseClick(d->clstActions->viewport(), Qt::LeftButton, {},
                          d->clstActions->visualItemRect(sound).center());
        if (how == "keys") {
            // While the action is off its box is read-only and keeps its number.
            d->txtFailures->setFocus();
            QTest::keyClick(d->txtFailures, Qt::Key_Up);
            QCOMPARE(d->txtFailures->text(), QString("3"));
        }
        sound->setCheckState(Qt::Checked);
        // The box can be clicked only now, since it stays disabled until the action is ticked.
        QTest::mouseClick(d->cbRepeat, Qt::LeftButton);
        QVERIFY(d->cbRepeat->isChecked());
        // The two numbers both start at 3 and go opposite ways, to 15 and to 1, so each stepping
        // method is tried upwards and downwards.
        change_number(d->txtFailures, d->udFailures, how, 15);
        change_number(d->txtFailRepeat, d->udFailRepeat, how, 1);
        // The unit set without the user leaves the schedule alone; the count does not.
        d->cboRepeat->setCurrentIndex(1);
        change_number(d->txtRepeat, d->findChild<up_down*>("udRepeat"), how, 7);
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    const std::string store = f.store_text();
    QVERIFY2(store.find("@SOUND\t1\t15\t1\t") != std::string::npos, store.c_str());
    // The count of 7 is taken with the unit set above, minutes, so 7 * 60 = 420 seconds replaces
    // the schedule.
    QVERIFY2(store.find("%1\tPING\t0\t420\t") != std::string::npos, store.c_str());
}

// "Use SSL" is offered to the kinds that connect, shows SSL, and is written
// only once used, so a test that never used it keeps its store lines; the
// certificate's two controls follow it.
void test_dialog_test::ssl_box_follows_the_kind_and_is_stored_once_used() {
    window_fixture f("", store_test(1, "RAW", false, 300, "DESCRIPTION=r\nHOST=127.0.0.1\nPORT=25\n") +
                             ping(2, 300) +
                             store_test(3, "HTTP", false, 300, "DESCRIPTION=h\nHOST=127.0.0.1\nSSL=1\nCERTDAYS=14\n"));
    QVERIFY(f.ready(3));
    // The value is copied out under the lock, which is freed on return. "<unset>" keeps a variable
    // that does not exist apart from an empty one, and "<busy>" shows that the lock was not
    // obtained.
    auto param = [](int id, const char* name) {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        if (!guard) return QString("<busy>");
        test_rec* t = tst_find(id);
        const var_entry* e = t ? var_find(t->vars, name) : nullptr;
        return e ? QString::fromStdString(e->value) : QString("<unset>");
    };
    // These start as the opposite of what is expected, so the checks fail if the lambda never ran.
    bool enabled = false, checked = true, extras_enabled = true;
    modify(f, 1, [&](TfrmTest* d) {
        enabled = d->chkSSL->isEnabled();
        checked = d->chkSSL->isChecked();
        // Either control being enabled counts as wrong here, hence the "or"; once SSL is ticked
        // both must be enabled, hence the "and" further down.
        extras_enabled = d->chkSSLInsecure->isEnabled() || d->txtCertDays->isEnabled();
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    QVERIFY(enabled);
    QVERIFY(!checked);
    QVERIFY(!extras_enabled);
    // OK was clicked without touching SSL, so none of the three names may have been added to the
    // test.
    for (const char* name : {"SSL", "SSLINSECURE", "CERTDAYS"}) QCOMPARE(param(1, name), QString("<unset>"));

    int port = 0;
    modify(f, 1, [&](TfrmTest* d) {
        QTest::mouseClick(d->chkSSL, Qt::LeftButton);
        extras_enabled = d->chkSSLInsecure->isEnabled() && d->txtCertDays->isEnabled();
        QTest::mouseClick(d->chkSSLInsecure, Qt::LeftButton);
        QTest::keyClicks(d->txtCertDays, "30");
        d->cboPort->setCurrentText("HTTPS");
        port = d->selected_port();
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    QVERIFY(extras_enabled);
    QCOMPARE(port, 443);
    QCOMPARE(param(1, "SSL"), QString("1"));
    QCOMPARE(param(1, "SSLINSECURE"), QString("1"));
    QCOMPARE(param(1, "CERTDAYS"), QString("30"));
    modify(f, 1, [&](TfrmTest* d) {
        checked = d->chkSSL->isChecked() && d->chkSSLInsecure->isChecked() && d->txtCertDays->text() == "30";
        d->chkSSL->setChecked(false);
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    QVERIFY(checked);
    // Once used, the setting is written as "0" when switched off; it does not go back to being
    // unset.
    QCOMPARE(param(1, "SSL"), QString("0"));

    // PING makes no connection that could carry SSL, so the box must be disabled, and OK must not
    // write the setting.
    modify(f, 2, [&](TfrmTest* d) {
        enabled = d->chkSSL->isEnabled();
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    QVERIFY(!enabled);
    QCOMPARE(param(2, "SSL"), QString("<unset>"));
    QString days;
    modify(f, 3, [&](TfrmTest* d) {
        enabled = d->chkSSL->isEnabled();
        checked = d->chkSSL->isChecked();
        days = d->txtCertDays->text();
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    QVERIFY(enabled);
    QVERIFY(checked);
    QCOMPARE(days, QString("14"));
}

namespace {

// The controls Tab reaches, once round from the one with the focus. A stop
// where the focus would not show (hidden, or covered by another control) is
// marked so.
QStringList tab_round() {
    QStringList stops;
    QWidget* start = QApplication::focusWidget();
    // The limit of 80 ends the round if the focus never comes back to the start. A control that
    // swallowed Tab would be listed again and again up to that limit, and the comparison would
    // then show its name.
    for (QWidget* w = start; w && stops.size() < 80;) {
        // isVisible stays true for a control lying under another one, so the visible region is
        // checked as well; it is empty when nothing of the control can be seen.
        const bool shows = w->isVisible() && !w->visibleRegion().isEmpty();
        stops << w->objectName() + (shows ? "" : " (focus not shown)");
        QTest::keyClick(w, Qt::Key_Tab);
        w = QApplication::focusWidget();
        if (w == start) break;
    }
    return stops;
}

}  // namespace

// Tab goes down the dialog row by row, left to right, and only through
// controls that show the focus; it leaves the script editor too.
void test_dialog_test::tab_goes_top_to_bottom_through_shown_controls() {
    window_fixture f("", store_test(1, "RAW", false, 300, "DESCRIPTION=r\nHOST=127.0.0.1\nPORT=25\nLINECOUNT=3\n") +
                             store_test(2, "SCRIPT", false, 300,
                                        "DESCRIPTION=s\nHOST=127.0.0.1\nPORT=25\nSCRIPT=SUCCESS(\"x\")\n"));
    QVERIFY(f.ready(2));
    // The main window's activation must not come in the middle of the rounds.
    QApplication::setActiveWindow(f.frm.get());
    // Activation arrives through the event loop, so it is waited for before a dialog opens and
    // takes over the focus.
    QVERIFY(QTest::qWaitForWindowActive(f.frm.get()));
    const QString bottom = "txtRepeat cboRepeat chkEnabled chkSSL clstActions";
    const QString buttons = "btnDepends btnOkay btnCancel";
    QStringList raw, raw_with_action;
    modify(f, 1, [&](TfrmTest* d) {
        QVERIFY(QTest::qWaitForWindowActive(d));
        // The round begins wherever the focus is, and the expected list begins with the
        // description, so the focus has to have settled there first.
        QTRY_VERIFY(d->txtDescription->hasFocus());
        raw = tab_round();
        // An action switched on brings its settings into the round.
        QListWidgetItem* sound = d->clstActions->item(1);
        QTest::mouseClick(d->clstActions->viewport(), Qt::LeftButton, {},
                          d->clstActions->visualItemRect(sound).center());
        sound->setCheckState(Qt::Checked);
        QTest::mouseClick(d->cbRepeat, Qt::LeftButton);
        // The clicks on the list and the box have moved the focus, so it is put back to give both
        // rounds the same starting point.
        d->txtDescription->setFocus();
        raw_with_action = tab_round();
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    // The group of radio buttons is one stop: the one selected ("First").
    const QString raw_panel =
        "txtDescription txtHost cboPort txtQuery txtSuccess txtClose chkRegexp chkNoWelcome radLineCount txtLineCount";
    QCOMPARE(raw.join(' '), raw_panel + " " + bottom + " " + buttons);
    QCOMPARE(raw_with_action.join(' '),
             raw_panel + " " + bottom + " txtFailures cbRepeat txtFailRepeat cbOnSuccess btnActionProperties " + buttons);

    QStringList script;
    QWidget* after_tab = nullptr;
    QWidget* after_backtab = nullptr;
    QString typed;
    modify(f, 2, [&](TfrmTest* d) {
        QVERIFY(QTest::qWaitForWindowActive(d));
        script = tab_round();
        d->txtScript->setFocus();
        QTest::keyClick(d->txtScript, Qt::Key_Tab);
        after_tab = QApplication::focusWidget();
        d->txtScript->setFocus();
        // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier still set.
        QTest::keyClick(d->txtScript, Qt::Key_Backtab, Qt::ShiftModifier);
        after_backtab = QApplication::focusWidget();
        // Ctrl+Tab types a tab where the cursor is.
        d->txtScript->setFocus();
        // With the cursor at the start, the typed tab must come out in front of the whole script,
        // which is what the last comparison expects.
        d->txtScript->moveCursor(QTextCursor::Start);
        QTest::keyClick(d->txtScript, Qt::Key_Tab, Qt::ControlModifier);
        typed = d->txtScript->toPlainText();
        // Ctrl+Tab must only insert the character; the focus has to stay in the editor.
        QVERIFY(d->txtScript->hasFocus());
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    QCOMPARE(script.join(' '),
             "txtDescription txtScriptHost txtScriptPort txtScript btnCheckScript " + bottom + " " + buttons);
    QVERIFY(after_tab);
    QCOMPARE(after_tab->objectName(), QString("btnCheckScript"));
    QVERIFY(after_backtab);
    QCOMPARE(after_backtab->objectName(), QString("txtScriptPort"));
    QCOMPARE(typed, QString("\tSUCCESS(\"x\")"));
}
