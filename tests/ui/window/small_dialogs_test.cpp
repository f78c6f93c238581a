// The action properties dialogs, the dependencies dialog and the log window
// on a real engine, opened the way the user opens them.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "ui/window/frm_action_properties.h"
#include "ui/window/frm_depends.h"
#include "ui/window/frm_log.h"
#include "window_fixture.h"
#include "window_tests.h"

namespace {

// Opens the test dialog on test id through Test > Modify, runs fn in it and
// presses OK (ok) or Cancel.
void modify(window_fixture& f, int id, bool ok, std::function<void(TfrmTest*)> fn) {
    f.select({id});
    window_fixture::on_modal([fn, ok](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        fn(d);
        QTest::mouseClick(ok ? d->btnOkay : d->btnCancel, Qt::LeftButton);
    });
    f.frm->mnuModifyClick();
}

// In the test dialog: chooses the action of kind, ticks it when asked, and
// runs fn in its properties dialog once "Properties" opened it.
template <class D> void properties(TfrmTest* t, int kind, bool tick, std::function<void(D*)> fn) {
    QListWidgetItem* item = t->clstActions->item(kind);
    t->clstActions->setCurrentItem(item);
    emit t->clstActions->itemClicked(item);
    if (tick) item->setCheckState(Qt::Checked);
    QVERIFY(t->btnActionProperties->isEnabled());
    window_fixture::on_modal_of<D>(fn);
    QTest::mouseClick(t->btnActionProperties, Qt::LeftButton);
}

// The parameter of the first action of test id, as the engine holds it.
std::string action_param(int id, const char* name) {
    mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
    if (!guard) return "<busy>";
    test_rec* t = tst_find(id);
    return t && t->actions ? var_get(t->actions->vars, name) : std::string();
}

std::string ping(int id, const std::string& description, const std::string& depends = "None",
                 const std::string& extra = "") {
    return "%" + std::to_string(id) + "\tPING\t0\t3600\t" + depends + "\t0\nDESCRIPTION=" + description +
           "\nHOST=127.0.0.1\n" + extra;
}

// The rows of the dependencies dialog: description, ticked, enabled.
struct depends_row {
    QString text;
    bool ticked, enabled;
};
std::vector<depends_row> rows_of(TfrmDepends* d) {
    std::vector<depends_row> out;
    for (int i = 0; i < d->clstDepends->count(); ++i) {
        QListWidgetItem* item = d->clstDepends->item(i);
        out.push_back({item->text(), item->checkState() == Qt::Checked, (item->flags() & Qt::ItemIsEnabled) != 0});
    }
    return out;
}
QListWidgetItem* row_named(TfrmDepends* d, const QString& text) {
    return d->clstDepends->findItems(text, Qt::MatchExactly).value(0);
}
// Runs fn in the dependencies dialog of the test dialog t.
void depends(TfrmTest* t, std::function<void(TfrmDepends*)> fn) {
    window_fixture::on_modal_of<TfrmDepends>(fn);
    QTest::mouseClick(t->btnDepends, Qt::LeftButton);
}

}  // namespace

void small_dialogs_test::email_properties_show_the_defaults_and_store_them() {
    window_fixture f("EMAIL=ops@example.org\nFROM=mon@example.org\nSERVER=smtp.example.org\nPORT=2525\n",
                     ping(1, "p"));
    QVERIFY(f.ready(1));
    modify(f, 1, true, [](TfrmTest* t) {
        properties<TfrmEmailProperties>(t, 2, true, [](TfrmEmailProperties* d) {
            QCOMPARE(d->windowTitle(), QString("Properties"));
            QCOMPARE(d->txtEmailTo->text(), QString("ops@example.org"));
            QCOMPARE(d->txtFrom->text(), QString("mon@example.org"));
            QCOMPARE(d->txtHost->text(), QString("smtp.example.org"));
            QCOMPARE(d->txtPort->text(), QString("2525"));
            QCOMPARE(d->cboPriority->currentText(), QString("Normal"));
            QVERIFY(d->txtEmailTo->hasFocus());
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
    });
    QCOMPARE(action_param(1, "TO"), std::string("ops@example.org"));
    QCOMPARE(action_param(1, "HOST"), std::string("smtp.example.org"));
    QCOMPARE(action_param(1, "PORT"), std::string("2525"));
    QCOMPARE(action_param(1, "PRIORITY"), std::string("1"));

    // Without settings the placeholders show; Cancel stores nothing.
    cfg_set("EMAIL", "");
    cfg_set("SERVER", nullptr);
    modify(f, 1, true, [](TfrmTest* t) {
        t->clstActions->item(2)->setCheckState(Qt::Unchecked);
        t->clstActions->item(2)->setCheckState(Qt::Checked);
        properties<TfrmEmailProperties>(t, 2, false, [](TfrmEmailProperties* d) {
            // The action's own values come first.
            QCOMPARE(d->txtEmailTo->text(), QString("ops@example.org"));
            d->txtEmailTo->clear();
            QTest::keyClick(d, Qt::Key_Escape);
        });
    });
    QCOMPARE(action_param(1, "TO"), std::string("ops@example.org"));
}

// At a 14-point font the e-mail properties still show an address and a
// server name whole in their boxes.
void small_dialogs_test::email_properties_hold_an_address_at_a_large_font() {
    app_font large(14);
    window_fixture f("", ping(1, "p"));
    QVERIFY(f.ready(1));
    QStringList cut;
    modify(f, 1, false, [&](TfrmTest* t) {
        properties<TfrmEmailProperties>(t, 2, true, [&](TfrmEmailProperties* d) {
            for (QLineEdit* box : {d->txtEmailTo, d->txtFrom, d->txtHost}) {
                // The room a box needs for its text: the text and the
                // box's own margins, which its size hint holds around 17 x.
                const QFontMetrics fm = box->fontMetrics();
                const int margins = box->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
                const int needs = fm.horizontalAdvance(box->text()) + margins;
                if (box->width() < needs) cut << QString("%1 \"%2\" %3 < %4").arg(box->objectName(), box->text()).arg(box->width()).arg(needs);
            }
            d->reject();
        });
    });
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
}

void small_dialogs_test::email_priority_selects_its_item_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("7 is High") << "7" << "High" << "" << "2";
    QTest::newRow("empty is Normal") << "" << "Normal" << "" << "1";
    QTest::newRow("0 is Low") << "0" << "Low" << "" << "0";
    QTest::newRow("a typed item") << "0" << "Low" << "high" << "2";
    QTest::newRow("text of no item") << "1" << "Normal" << "Urgent" << "-1";
}

void small_dialogs_test::email_priority_selects_its_item() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    std::string action = "@EMAIL\t1\t3\t3\t0\nTO=a@example.org\n";
    if (!stored.isEmpty()) action += "PRIORITY=" + stored.toStdString() + "\n";
    window_fixture f("", ping(1, "p", "None", action));
    QVERIFY(f.ready(1));
    modify(f, 1, true, [&](TfrmTest* t) {
        properties<TfrmEmailProperties>(t, 2, false, [&](TfrmEmailProperties* d) {
            QCOMPARE(d->cboPriority->currentText(), shown);
            if (!typed.isEmpty()) d->cboPriority->setEditText(typed);
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
    });
    QCOMPARE(QString::fromStdString(action_param(1, "PRIORITY")), written);
}

void small_dialogs_test::sound_file_and_command_are_stored_verbatim() {
    window_fixture f("", ping(1, "p"));
    QVERIFY(f.ready(1));
    // A file whose name holds backslashes, chosen through "...".
    const std::string file = f.dir_ + "/chimes\\n\\ding.wav";
    write_file(file, "RIFF");
    modify(f, 1, true, [&](TfrmTest* t) {
        properties<TfrmSoundProperties>(t, 1, true, [&](TfrmSoundProperties* d) {
            QCOMPARE(d->windowTitle(), QString("Sound Properties"));
            window_fixture::on_modal_of<QFileDialog>([&](QFileDialog* chooser) {
                QCOMPARE(chooser->nameFilters(), QStringList{"*.wav"});
                // selectFile leaves the name box alone while it has the
                // focus, as it may by now: the name is typed there too.
                chooser->selectFile(QString::fromStdString(file));
                QLineEdit* name = chooser->findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(name);
                name->setText(QString::fromStdString(file));
                // Closed as accepted without the chooser's own check, which
                // asks whether the file exists through a model that its
                // thread may not have filled yet, and then opens a box.
                QMetaObject::invokeMethod(chooser, "done", Q_ARG(int, QDialog::Accepted));
            });
            QTest::mouseClick(d->btnFileEllipsis, Qt::LeftButton);
            QCOMPARE(d->txtFile->text(), QString::fromStdString(file));
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
        properties<TfrmExecuteCommand>(t, 3, true, [](TfrmExecuteCommand* d) {
            QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
            QVERIFY(d->txtCommand->hasFocus());
            d->txtCommand->setText("C:\\tools\\notify.cmd");
            d->txtArguments->setText("--text \\t%DESCRIPTION%");
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
    });
    std::string sound, command, arguments;
    {
        mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
        QVERIFY(guard);
        for (const action_rec* a = tst_find(1)->actions; a; a = a->next) {
            if (a->action == 1) sound = var_get(a->vars, "FILE");
            if (a->action == 3) command = var_get(a->vars, "COMMAND"), arguments = var_get(a->vars, "ARGUMENTS");
        }
    }
    QCOMPARE(sound, file);
    QCOMPARE(command, std::string("C:\\tools\\notify.cmd"));
    QCOMPARE(arguments, std::string("--text \\t%DESCRIPTION%"));
}

void small_dialogs_test::dependencies_grey_reached_and_cyclic_tests() {
    // T2 depends on T3 and T4 on T2; descriptions sort by bytes.
    window_fixture f("", ping(1, "alpha") + ping(2, "beta", "3") + ping(3, "Gamma") + ping(4, "delta", "2"));
    QVERIFY(f.ready(4));
    modify(f, 1, true, [](TfrmTest* t) {
        depends(t, [](TfrmDepends* d) {
            QCOMPARE(d->windowTitle(), QString("Dependencies"));
            std::vector<depends_row> rows = rows_of(d);
            QCOMPARE(rows.size(), size_t(3));
            QCOMPARE(rows[0].text, QString("Gamma"));
            QCOMPARE(rows[1].text, QString("beta"));
            QCOMPARE(rows[2].text, QString("delta"));
            for (const depends_row& r : rows) QVERIFY(!r.ticked && r.enabled);
            row_named(d, "beta")->setCheckState(Qt::Checked);
            rows = rows_of(d);
            QVERIFY(rows[0].ticked && !rows[0].enabled);  // Gamma, reached through beta
            QVERIFY(rows[1].ticked && rows[1].enabled);
            QVERIFY(!rows[2].ticked && rows[2].enabled);
            QCOMPARE(d->working_list(), std::vector<int>{2});
            // Clear All lets every row go.
            QTest::mouseClick(d->btnClearAll, Qt::LeftButton);
            for (const depends_row& r : rows_of(d)) QVERIFY(!r.ticked && r.enabled);
            row_named(d, "beta")->setCheckState(Qt::Checked);
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
    });
    QVERIFY(f.finish());
    QVERIFY2(f.store_text().find("%1\tPING\t0\t3600\t2\t") != std::string::npos, f.store_text().c_str());
}

void small_dialogs_test::dependencies_pending_list_and_gateway() {
    window_fixture f("", ping(1, "alpha") + ping(2, "beta", "3") + ping(3, "Gamma") + ping(4, "delta", "2"));
    QVERIFY(f.ready(4));
    // From T3: T2 depends on it, T4 through T2; neither can be chosen.
    modify(f, 3, false, [](TfrmTest* t) {
        depends(t, [](TfrmDepends* d) {
            QVERIFY(!(row_named(d, "beta")->flags() & Qt::ItemIsEnabled));
            QVERIFY(!(row_named(d, "delta")->flags() & Qt::ItemIsEnabled));
            QVERIFY(row_named(d, "alpha")->flags() & Qt::ItemIsEnabled);
            QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        });
    });
    modify(f, 1, true, [](TfrmTest* t) {
        depends(t, [](TfrmDepends* d) {
            row_named(d, "delta")->setCheckState(Qt::Checked);
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
        // The pending list shows on the next opening; a new choice replaces it.
        depends(t, [](TfrmDepends* d) {
            QCOMPARE(row_named(d, "delta")->checkState(), Qt::Checked);
            QCOMPARE(row_named(d, "beta")->checkState(), Qt::Checked);
            QTest::mouseClick(d->btnClearAll, Qt::LeftButton);
            row_named(d, "Gamma")->setCheckState(Qt::Checked);
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
    });
    // The gateway box takes effect at the dialog's OK, even when the test
    // dialog is cancelled.
    modify(f, 2, false, [](TfrmTest* t) {
        depends(t, [](TfrmDepends* d) {
            QVERIFY(!d->chkGWDepend->isChecked());
            QTest::mouseClick(d->chkGWDepend, Qt::LeftButton);
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
        {
            mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
            QVERIFY(guard);
            QCOMPARE(tst_find(2)->gateway, 1);
        }
    });
    QVERIFY(f.finish());
    const std::string store = f.store_text();
    QVERIFY2(store.find("%1\tPING\t0\t3600\t3\t") != std::string::npos, store.c_str());
    QVERIFY2(store.find("%2\tPING\t0\t3600\t3,G\t") != std::string::npos, store.c_str());
}

void small_dialogs_test::dependencies_chosen_survive_a_second_look_data() {
    QTest::addColumn<QString>("second");  // how the second opening is closed
    for (const char* how : {"OK", "Cancel", "Escape"}) QTest::newRow(how) << how;
}

// A dependency chosen with OK is still there after the dialog is opened
// again and closed without a change, and the test dialog's OK stores it.
void small_dialogs_test::dependencies_chosen_survive_a_second_look() {
    QFETCH(QString, second);
    window_fixture f("", ping(1, "alpha") + ping(2, "beta") + ping(3, "Gamma"));
    QVERIFY(f.ready(3));
    bool shown = false;
    modify(f, 1, true, [&](TfrmTest* t) {
        depends(t, [](TfrmDepends* d) {
            row_named(d, "beta")->setCheckState(Qt::Checked);
            QTest::mouseClick(d->btnOkay, Qt::LeftButton);
        });
        depends(t, [&](TfrmDepends* d) {
            shown = row_named(d, "beta")->checkState() == Qt::Checked;
            if (second == "OK") QTest::mouseClick(d->btnOkay, Qt::LeftButton);
            else if (second == "Cancel") QTest::mouseClick(d->btnCancel, Qt::LeftButton);
            else QTest::keyClick(d, Qt::Key_Escape);
        });
    });
    QVERIFY(shown);
    std::vector<test_definition> tests;
    QVERIFY(tst_export(&tests, 10000));
    QCOMPARE(tests.size(), size_t(3));
    QCOMPARE(tests[0].id, 1);
    QCOMPARE(tests[0].depends, std::vector<int>{2});
}

void small_dialogs_test::show_progress_shows_the_current_run_then_live_lines() {
    held_greeting server;
    const std::string test = "%1\tSMTP\t-1\t3600\tNone\t0\nDESCRIPTION=mail\nHOST=127.0.0.1\nPORT=" +
                             std::to_string(server.server.port()) + "\n";
    window_fixture f("TIMEOUT=2\n", test);
    // An earlier run's lines, ended by the byte 1 the engine writes.
    write_file(f.home_ + "/TVT00001_00.log", "1: EARLIER RUN\r\n1: Finished\n\n\x01");
    QVERIFY(f.ready(1));
    QVERIFY(QTest::qWaitFor([&] { return f.text(1, COL_STATUS) == "Running"; }, 10000));
    QPoint at = f.frm->list()->visualRect(f.frm->model()->index(f.row_of(1), 0)).center();
    f.frm->lvMainRightClick(at);
    f.frm->test_popup()->hide();
    QString shown_at_open, shown_live;
    window_fixture::on_modal([&](QWidget* w) {
        auto* log = qobject_cast<TfrmLog*>(w);
        QVERIFY(log);
        (void)QTest::qWaitFor([&] { return log->text().contains("started"); }, 5000);
        shown_at_open = log->text();
        server.released = true;
        (void)QTest::qWaitFor([&] { return log->text().contains("Finished"); }, 20000);
        shown_live = log->text();
        QTest::mouseClick(log->btnOk, Qt::LeftButton);
    });
    f.frm->popProgressClick();
    QVERIFY2(shown_at_open.startsWith("1: Test \"mail\" started"), qPrintable(shown_at_open));
    QVERIFY(!shown_at_open.contains("EARLIER"));
    QVERIFY2(shown_live.contains("1: STATS - success"), qPrintable(shown_live));
    QVERIFY(!shown_live.contains("EARLIER"));
    QCOMPARE(shown_live.count("started"), 1);
}

void small_dialogs_test::statistics_fill_the_log_window() {
    window_fixture f("", ping(1, "alpha") + ping(2, "beta"));
    QVERIFY(f.ready(2));
    f.select({2});
    // A previous run's text must not show before the statistics arrive.
    tst_screen().log_set_text("previous run");
    QTRY_VERIFY(f.frm->log_window()->text().contains("previous run"));
    QString shown, first;
    window_fixture::on_modal([&](QWidget* w) {
        auto* log = qobject_cast<TfrmLog*>(w);
        QVERIFY(log);
        first = log->text();
        QCOMPARE(log->windowTitle(), QString("Log"));
        (void)QTest::qWaitFor([&] { return log->text().contains("beta"); }, 5000);
        shown = log->text();
        QTest::keyClick(log, Qt::Key_Return);
    });
    f.frm->popStatisticsClick();
    QVERIFY2(shown.contains("beta"), qPrintable(shown));
    QVERIFY(!shown.contains("alpha"));
    QVERIFY2(!first.contains("previous run"), qPrintable(first));
}
