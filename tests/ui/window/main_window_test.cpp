// The main window against a real engine: creating and cancelling tests
// through the dialog, the commands reaching the engine, sorting, dropping,
// column widths, row colours and the exit that waits for running tests.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPushButton>
#include <QAction>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSystemTrayIcon>
#include <future>
#include <thread>

#include "ui/shared/shared.h"
#include "ui/window/frm_depends.h"
#include "window_tests.h"
#include "window_fixture.h"

namespace {

std::function<void(int)> http_ok() {
    return [](int fd) {
        std::string line;
        while (loopback_server::read_line(fd, &line, 5000) && line != "\r" && !line.empty()) {}
        loopback_server::send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
    };
}

QAction* action(TfrmMain* frm, const char* name) { return frm->findChild<QAction*>(name); }

}  // namespace

void main_window_test::new_http_ok_adds_row_stores_and_runs() {
    loopback_server web(http_ok(), -1);
    window_fixture f("", "");
    QVERIFY(f.ready(0));
    const QString port = QString::number(web.port());
    window_fixture::on_modal([port](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        QVERIFY(d->pnlHttp->isVisible());
        QCOMPARE(d->txtQuery->text(), QString("/"));
        QTest::keyClicks(d->txtHost, "127.0.0.1");
        d->cboPort->setCurrentText(port);
        QTest::mouseClick(d->btnOkay, Qt::LeftButton);
    });
    f.frm->mnuNewClick(5);
    QCOMPARE(f.frm->model()->size(), 1);
    const int id = f.frm->model()->row(0).state.id;
    const std::string description = "HTTP (Web) 127.0.0.1:" + port.toStdString();
    // Once OK has closed the dialog the test is on disk (in the store or its
    // journal), whatever happens to the program next.
    QVERIFY((read_file(f.home_ + "/trevalo.dat") + read_file(f.home_ + "/trevalo.jnl"))
                .find("DESCRIPTION=" + description + "\n") != std::string::npos);
    QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_DESCRIPTION), description, 5000);
    QVERIFY(f.store_text().find("\tHTTP\t-1\t300\t") != std::string::npos);
    QVERIFY(f.store_text().find("DESCRIPTION=" + description + "\n") != std::string::npos);
    QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_LAST_RESULT), std::string("Passed"), 20000);
    QCOMPARE(f.text(id, COL_PASSED), std::string("1"));
}

// A test that arrives from the command line while the window runs gets its
// row, but the selection, and with it the toolbar's Enabled state, stays
// with the test the user picked.
void main_window_test::a_test_added_from_the_command_line_leaves_the_selection() {
    const std::string dead = "HOST=127.0.0.1\nPORT=" + std::to_string(dead_port()) + "\n";
    window_fixture f("", store_test(1, "RAW", false, 3600, "DESCRIPTION=picked\n" + dead) +
                             store_test(2, "RAW", true, 3600, "DESCRIPTION=other\n" + dead));
    QVERIFY(f.ready(2));
    f.select({1});
    QAction* enabled = action(f.frm.get(), "mnuEnabled");
    QTRY_VERIFY(!enabled->isChecked());
    ui_command add = ui_command_named("add");
    add.type = "FTP";
    add.assignments = {{"HOST", "127.0.0.1"}, {"ENABLED", "1"}};
    ui_command_result added;
    std::thread command([&] { added = ui_command_execute(add); });  // as the control channel runs it
    while (!QTest::qWaitFor([&] { return f.frm->model()->size() == 3; }, 50)) {
    }
    command.join();
    QCOMPARE(added.status, 0);
    QTest::qWait(300);  // the engine's passes that follow
    const QModelIndexList rows = f.frm->list()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].row(), f.row_of(1));
    QCOMPARE(f.frm->list()->currentIndex().row(), f.row_of(1));
    QVERIFY(!enabled->isChecked());
}

void main_window_test::cancel_on_new_removes_the_test() {
    window_fixture f("", store_test(1, "PING", false, 300, "DESCRIPTION=kept\nHOST=127.0.0.1\n"));
    QVERIFY(f.ready(1));
    window_fixture::on_modal([](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d && d->pnlPing->isVisible());
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    f.frm->mnuNewClick(7);
    QTRY_COMPARE(f.frm->model()->size(), 1);
    QCOMPARE(tst_count(), 1);
    QCOMPARE(f.text(1, COL_DESCRIPTION), std::string("kept"));
    QVERIFY(!action(f.frm.get(), "mnuModify")->isEnabled());
    QVERIFY(f.frm->list()->selectionModel()->selectedRows().isEmpty());
}

void main_window_test::modify_and_clone_of_a_running_test_say_why() {
    auto held = std::make_unique<held_greeting>();
    window_fixture f("", store_test(1, "SMTP", true, 3600,
                                    "DESCRIPTION=held\nHOST=127.0.0.1\nPORT=" +
                                        std::to_string(held->server.port()) + "\n"));
    QVERIFY(f.ready(1));
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_STATUS), std::string("Running"), 20000);
    f.select({1});
    QCOMPARE(f.frm->current_test(), 1);
    QString title, text;
    window_fixture::on_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    f.frm->mnuModifyClick();
    QCOMPARE(title, QString("Edit Test"));
    QCOMPARE(text, QString("The test cannot be edited while active."));
    QVERIFY(!f.frm->test_dialog()->isVisible());
    // Clone makes no copy of a running test and says so in the message panel.
    f.frm->mnuCloneClick();
    QCOMPARE(f.frm->panel(PANEL_MESSAGE)->text(), QString("Cannot clone a test while it runs"));
    QVERIFY(!tst_posted_pending());  // nothing was handed to the engine
    QCOMPARE(tst_count(), 1);
    held.reset();
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_LAST_RESULT), std::string("Passed"), 20000);
}

void main_window_test::commands_reach_the_engine() {
    const std::string dead = "HOST=127.0.0.1\nPORT=" + std::to_string(dead_port()) + "\n";
    window_fixture f("", store_test(1, "RAW", true, 3600, "DESCRIPTION=a\n" + dead) +
                             store_test(2, "RAW", true, 3600, "DESCRIPTION=b\n" + dead) +
                             store_test(3, "RAW", true, 3600, "DESCRIPTION=c\n" + dead));
    QVERIFY(f.ready(3));
    // Every test runs once at start-up and fails.
    for (int id : {1, 2, 3}) QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_FAILED), std::string("1"), 20000);

    f.select({1});
    QVERIFY(action(f.frm.get(), "mnuRunSelected")->isEnabled());
    action(f.frm.get(), "mnuRunSelected")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_FAILED), std::string("2"), 20000);
    QCOMPARE(f.text(2, COL_FAILED), std::string("1"));

    action(f.frm.get(), "mnuRunAll")->trigger();
    for (int id : {2, 3}) QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_FAILED), std::string("2"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_FAILED), std::string("3"), 20000);

    QTRY_VERIFY(!tst_requests_pending());
    f.select({2});
    QAction* enabled = action(f.frm.get(), "mnuEnabled");
    QTRY_VERIFY(enabled->isChecked());
    enabled->trigger();  // clears the mark: disable the selected test
    QTRY_COMPARE_WITH_TIMEOUT(f.text(2, COL_STATUS), std::string("Disabled"), 10000);
    QVERIFY(!f.frm->model()->row(f.row_of(2)).checked);
    QVERIFY(!enabled->isChecked());

    QTRY_VERIFY(!tst_requests_pending());
    f.select({3});
    action(f.frm.get(), "mnuDelete")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(f.frm->model()->size(), 2, 10000);
    QCOMPARE(f.row_of(3), -1);
    QCOMPARE(tst_count(), 2);

    QVERIFY(f.finish());
    QVERIFY(f.store_text().find("%2\tRAW\t0\t") != std::string::npos);
    QVERIFY(f.store_text().find("%3\t") == std::string::npos);
}

void main_window_test::modify_and_clone_refuse_a_test_marked_for_deletion() {
    window_fixture f("", store_test(1, "PING", false, 300, "DESCRIPTION=going\nHOST=127.0.0.1\n"));
    QVERIFY(f.ready(1));
    f.select({1});
    bool opened = false;
    QTimer* waiting = window_fixture::on_modal([&](QWidget* w) {
        opened = true;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    });
    // Delete posts its request; Modify and Clone follow at once, before or
    // after the engine's pass has removed the test.
    f.frm->mnuDeleteClick();
    f.frm->mnuModifyClick();
    f.frm->mnuCloneClick();
    QVERIFY(!opened);
    delete waiting;
    QTRY_COMPARE_WITH_TIMEOUT(f.frm->model()->size(), 0, 10000);
    QCOMPARE(tst_count(), 0);
}

// A long walk of the engine holds the tests lock. Commands that need it
// neither freeze the window nor get lost: Modify keeps the window's events
// running while it waits (here the timer that ends the walk fires), and
// Clone and Delete are taken at the engine's next pass.
void main_window_test::commands_keep_the_window_running_while_the_list_is_held() {
    window_fixture f("", store_test(1, "PING", false, 300, "DESCRIPTION=one\nHOST=127.0.0.1\n") +
                             store_test(2, "PING", false, 300, "DESCRIPTION=two\nHOST=127.0.0.1\n"));
    QVERIFY(f.ready(2));
    // The walk holds the tests lock on a thread of its own until end().
    struct walk_holder {
        std::promise<void> release;
        std::thread thread;
        bool ended = false;
        walk_holder() {
            std::promise<void> held;
            thread = std::thread([this, &held] {
                mutex_guard guard(mutex_tvtests, 10000, __FILE__, __LINE__);
                if (!guard) qFatal("the tests lock stayed busy");
                held.set_value();
                release.get_future().wait();
            });
            held.get_future().wait();
        }
        void end() {
            if (ended) return;
            ended = true;
            release.set_value();
            thread.join();
        }
        ~walk_holder() { end(); }
    } walk;

    f.select({1});
    f.frm->mnuCloneClick();
    f.select({2});
    f.frm->mnuDeleteClick();
    QTimer::singleShot(300, [&walk] { walk.end(); });
    bool opened = false;
    auto note_and_close = [&opened](QWidget* w) {
        opened = true;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    };
    QTimer* waiting = window_fixture::on_modal(note_and_close);
    f.frm->mnuModifyClick();  // test 2 is being deleted: refused, after the walk
    QVERIFY(walk.ended);
    QVERIFY(!opened);
    delete waiting;
    f.select({1});
    window_fixture::on_modal(note_and_close);
    f.frm->mnuModifyClick();
    QVERIFY(opened);
    QTRY_COMPARE_WITH_TIMEOUT(tst_count(), 2, 10000);  // 1, its copy; 2 deleted
    QVERIFY(tst_find(1) != nullptr);
    QVERIFY(tst_find(2) == nullptr);
}

void main_window_test::passed_header_sorts_ascending_then_descending() {
    loopback_server web(http_ok(), -1);
    const std::string at = "HOST=127.0.0.1\nPORT=" + std::to_string(web.port()) + "\nQUERY=/\n";
    window_fixture f("SORTBY=0\nSORTDIR=1\n",
                     store_test(1, "HTTPSPEC", true, 3600, "DESCRIPTION=d\n" + at) +
                         store_test(2, "HTTPSPEC", true, 3600, "DESCRIPTION=a\n" + at) +
                         store_test(3, "HTTPSPEC", true, 3600, "DESCRIPTION=c\n" + at) +
                         store_test(4, "HTTPSPEC", true, 3600, "DESCRIPTION=b\n" + at));
    QVERIFY(f.ready(4));
    for (int id : {1, 2, 3, 4}) QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_PASSED), std::string("1"), 20000);
    // Passed: d 3, a 1, c 2, b 2.
    QTRY_VERIFY(!tst_requests_pending());
    f.select({1, 3, 4});
    f.frm->mnuRunSelectedClick();
    for (int id : {1, 3, 4}) QTRY_COMPARE_WITH_TIMEOUT(f.text(id, COL_PASSED), std::string("2"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(f.text(1, COL_STATUS).empty() && !tst_requests_pending(), 20000);
    f.select({1});
    f.frm->mnuRunSelectedClick();
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_PASSED), std::string("3"), 20000);
    auto order = [&f] {
        std::string out;
        for (int i = 0; i < f.frm->model()->size(); ++i) out += f.frm->model()->row(i).texts[COL_DESCRIPTION];
        return out;
    };
    QHeaderView* header = f.frm->list()->header();
    const QPoint passed(header->sectionViewportPosition(COL_PASSED) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, passed);
    QCOMPARE(f.frm->sort_column(), int(COL_PASSED));
    QCOMPARE(f.frm->sort_direction(), 1);
    QCOMPARE(order(), std::string("abcd"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, passed);
    QCOMPARE(f.frm->sort_direction(), -1);
    QCOMPARE(order(), std::string("dbca"));  // equal counts stay in Description order
    QVERIFY(!action(f.frm.get(), "mnuExplicitOrdering")->isChecked());
}

void main_window_test::drop_moves_a_row_and_renumbers_the_order() {
    window_fixture f("SORTBY=0\nSORTDIR=1\n",
                     store_test(1, "PING", false, 300, "DESCRIPTION=a\nHOST=127.0.0.1\n", 7) +
                         store_test(2, "PING", false, 300, "DESCRIPTION=b\nHOST=127.0.0.1\n", 7) +
                         store_test(3, "PING", false, 300, "DESCRIPTION=c\nHOST=127.0.0.1\n", 7));
    QVERIFY(f.ready(3));
    QTRY_COMPARE(f.frm->model()->row(0).texts[COL_DESCRIPTION], std::string("a"));
    f.select({3});  // c is the focused row that moves
    f.frm->lvMainDragDrop(f.row_of(1));
    QCOMPARE(f.frm->sort_column(), SORT_EXPLICIT);
    QVERIFY(action(f.frm.get(), "mnuExplicitOrdering")->isChecked());
    std::string order;
    for (int i = 0; i < 3; ++i) order += f.frm->model()->row(i).texts[COL_DESCRIPTION];
    QCOMPARE(order, std::string("cab"));
    QVERIFY(f.finish());
    const std::string store = f.store_text();
    QVERIFY(store.find("%3\tPING\t0\t300\tNone\t0\n") != std::string::npos);
    QVERIFY(store.find("%1\tPING\t0\t300\tNone\t1\n") != std::string::npos);
    QVERIFY(store.find("%2\tPING\t0\t300\tNone\t2\n") != std::string::npos);
    QVERIFY(f.ini_text().find("SORTBY=-1\n") != std::string::npos);
}

void main_window_test::column_widths_come_from_and_go_to_the_settings() {
    window_fixture f("COLWIDTHS=120,,80\n", "");
    QVERIFY(f.ready(0));
    QCOMPARE(f.frm->list()->columnWidth(0), 120);
    QCOMPARE(f.frm->list()->columnWidth(1), 80);
    QCOMPARE(f.frm->list()->columnWidth(2), 95);
    QCOMPARE(f.frm->list()->columnWidth(7), 95);
    QVERIFY(f.finish());
    QVERIFY(f.ini_text().find("COLWIDTHS=120,80,95,95,95,95,95,95\n") != std::string::npos);
}

// At a 14-point font the window opens larger than designed and every column
// shows its caption and a loopback host whole; a width from COLWIDTHS
// still wins over the one the font would give.
void main_window_test::large_font_grows_the_window_and_its_columns() {
    app_font large(14);
    {
        window_fixture f("", store_test(1, "PING", false, 3600, "DESCRIPTION=Loopback\nHOST=127.0.0.1\n"));
        QVERIFY(f.ready(1));
        // The offscreen screen has room for more than the designed 775 x 524.
        QVERIFY2(f.frm->width() > 775 && f.frm->height() > 524,
                 qPrintable(QString("%1x%2").arg(f.frm->width()).arg(f.frm->height())));
        test_list_view* list = f.frm->list();
        // What the column's cells need (public in the base class only).
        const int host = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(COL_HOST);
        for (int c = 0; c < ROW_COLUMNS; ++c) {
            const QString caption = f.frm->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            QVERIFY2(list->columnWidth(c) >= list->header()->sectionSizeHint(c),
                     qPrintable(QString("%1: %2 < %3").arg(caption).arg(list->columnWidth(c)).arg(list->header()->sectionSizeHint(c))));
        }
        QVERIFY2(list->columnWidth(COL_HOST) >= host, qPrintable(QString("%1 < %2").arg(list->columnWidth(COL_HOST)).arg(host)));
    }
    window_fixture f("COLWIDTHS=120,,80\n", "");
    QVERIFY(f.ready(0));
    QCOMPARE(f.frm->list()->columnWidth(0), 120);
    QCOMPARE(f.frm->list()->columnWidth(1), 80);
    QVERIFY(f.frm->list()->columnWidth(2) > 95);
}

void main_window_test::failing_test_turns_yellow_then_red_once_actioned() {
    const std::string dead = "HOST=127.0.0.1\nPORT=" + std::to_string(dead_port()) + "\n";
    window_fixture f("COLOURFAILURE=1\nHIGHLIGHTPERIOD=0\n",
                     store_test(1, "RAW", true, 3600, "DESCRIPTION=failing\n" + dead) + "@TOFRONT\t1\t2\t-3\t0\n");
    QVERIFY(f.ready(1));
    auto colour = [&f] {
        return f.frm->model()->data(f.frm->model()->index(f.row_of(1), 3), Qt::BackgroundRole).value<QColor>();
    };
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_FAILED), std::string("1"), 20000);
    QCOMPARE(colour(), QColor(255, 255, 0));
    QCOMPARE(f.frm->panel(3)->text(), QString("Last"));
    QCOMPARE(f.frm->panel(4)->text(), QString("Actioned"));
    QCOMPARE(f.frm->panel(2)->text(), QString(""));
    f.select({1});
    f.frm->mnuRunSelectedClick();
    QTRY_COMPARE_WITH_TIMEOUT(f.text(1, COL_FAILED), std::string("2"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(colour(), QColor(255, 0, 0), 5000);
}

void main_window_test::exit_waits_for_the_runs_in_progress() {
    auto held = std::make_unique<held_greeting>();
    const std::string at = "HOST=127.0.0.1\nPORT=" + std::to_string(held->server.port()) + "\n";
    window_fixture f("", store_test(1, "SMTP", true, 3600, "DESCRIPTION=one\n" + at) +
                             store_test(2, "SMTP", true, 3600, "DESCRIPTION=two\n" + at));
    QVERIFY(f.ready(2));
    QTRY_COMPARE_WITH_TIMEOUT(f.frm->panel(PANEL_COUNT)->text(), QString("2 Tests 2 Active"), 20000);
    f.frm->mnuExitClick();
    QCOMPARE(f.frm->panel(PANEL_MESSAGE)->text(), QString("Exiting - Waiting for remaining tests complete."));
    QTest::qWait(500);
    QVERIFY(f.frm->close_timer()->isActive());
    QVERIFY(f.frm->isVisible());
    held->released = true;
    QTRY_VERIFY_WITH_TIMEOUT(!f.frm->close_timer()->isActive() && !f.frm->isVisible(), 30000);
    // Both runs ended with their results recorded before the program ended.
    QCOMPARE(read_file(f.home_ + "/tvtsum.dat").size(), size_t(24));
    held.reset();
}

void main_window_test::close_box_minimises_and_about_box_shows_the_version() {
    window_fixture f("", "");
    QVERIFY(f.ready(0));
    QTRY_COMPARE(f.frm->panel(PANEL_COUNT)->text(), QString("0 Tests 0 Active"));
    QVERIFY(!action(f.frm.get(), "mnuModify")->isEnabled());
    f.frm->close();
    QVERIFY(!f.frm->close_timer()->isActive());
    QVERIFY(f.frm->has_tray() ? !f.frm->isVisible() : f.frm->isMinimized());
    // A single click on the tray icon brings the window back, as does the
    // tray menu's Show, which comes before Exit.
    f.frm->trayIconActivated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(f.frm->isVisible() && !f.frm->isMinimized());
    const QList<QAction*> tray = f.frm->tray_menu()->actions();
    QCOMPARE(tray.size(), 2);
    QCOMPARE(tray[0]->text(), QString("Show"));
    QCOMPARE(tray[1]->objectName(), QString("mnuTrayExit"));
    f.frm->close();
    QTRY_VERIFY(f.frm->has_tray() ? !f.frm->isVisible() : f.frm->isMinimized());
    tray[0]->trigger();
    QTRY_VERIFY(f.frm->isVisible() && !f.frm->isMinimized());
    QString title, text;
    window_fixture::on_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    action(f.frm.get(), "mnuAbout")->trigger();
    QCOMPARE(title, QString("Trevalo"));
    QCOMPARE(text, QString("Version: 4.0c Release (May  7 2004)"));
}

// Exit, then Exit again while a run waits on a server that never answers:
// the user does not want to wait, and the window closes long before the
// grace period (twice the TIMEOUT of 60 s) would end, with the store saved.
void main_window_test::a_second_exit_ends_the_runs_at_once() {
    auto held = std::make_unique<held_greeting>();
    const std::string at = "HOST=127.0.0.1\nPORT=" + std::to_string(held->server.port()) + "\n";
    window_fixture f("TIMEOUT=60\n", store_test(1, "SMTP", true, 3600, "DESCRIPTION=held\n" + at));
    QVERIFY(f.ready(1));
    QTRY_COMPARE_WITH_TIMEOUT(f.frm->panel(PANEL_COUNT)->text(), QString("1 Tests 1 Active"), 20000);
    f.frm->mnuExitClick();
    QTest::qWait(300);
    QVERIFY(f.frm->isVisible());
    f.frm->mnuExitClick();
    QTRY_VERIFY_WITH_TIMEOUT(!f.frm->close_timer()->isActive() && !f.frm->isVisible(), 30000);
    QVERIFY(f.store_text().find("DESCRIPTION=held") != std::string::npos);
    held.reset();
}

// An exit from outside (a logout, SIGTERM) while the Dependencies dialog is
// open above the test dialog: both dialogs are cancelled from the top down
// before the engine frees the tests, and the test is kept unchanged.
void main_window_test::exit_closes_the_dialogs_stacked_over_a_test() {
    window_fixture f("", store_test(1, "PING", false, 3600, "DESCRIPTION=one\nHOST=127.0.0.1\n") +
                             store_test(2, "PING", false, 3600, "DESCRIPTION=two\nHOST=127.0.0.1\n"));
    QVERIFY(f.ready(2));
    bool depends_shown = false;
    f.select({1});
    window_fixture::on_modal([&](QWidget* w) {
        auto* test = qobject_cast<TfrmTest*>(w);
        QVERIFY(test);
        window_fixture::on_modal_of<TfrmDepends>([&](TfrmDepends*) {
            depends_shown = true;
            f.frm->session_end();
        });
        test->btnDependsClick();
    });
    f.frm->mnuModifyClick();
    QVERIFY(depends_shown);
    QTRY_VERIFY_WITH_TIMEOUT(!f.frm->close_timer()->isActive() && !f.frm->isVisible(), 30000);
    QVERIFY(f.store_text().find("DESCRIPTION=one") != std::string::npos);
    QVERIFY(f.store_text().find("DESCRIPTION=two") != std::string::npos);
}

// The desktop's keys and clicks on the list: a click on a row's check box
// enables that test alone, Delete deletes, Enter and a double-click open
// Modify, the Menu key and Shift+F10 show the row's pop-up, Ctrl+Q exits.
void main_window_test::keys_and_clicks_on_rows_give_their_commands() {
    auto ping = [](int id) { return store_test(id, "PING", false, 300, "DESCRIPTION=p" + std::to_string(id) + "\nHOST=127.0.0.1\n"); };
    window_fixture f("", ping(1) + ping(2) + ping(3));
    QVERIFY(f.ready(3));
    test_list_view* list = f.frm->list();
    QWidget* viewport = list->viewport();
    auto cell = [&](int id, int column) { return list->visualRect(f.frm->model()->index(f.row_of(id), column)); };

    // The check box of test 1, found as the list's delegate finds it.
    f.select({2});
    QStyleOptionViewItem opt;
    opt.initFrom(list);
    opt.rect = cell(1, COL_DESCRIPTION);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = "p1";
    opt.checkState = Qt::Unchecked;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
    QVERIFY(box.isValid());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, box.center());
    QTRY_VERIFY_WITH_TIMEOUT(f.frm->model()->row(f.row_of(1)).checked, 10000);
    QTRY_VERIFY(!tst_requests_pending());
    QCOMPARE(f.text(2, COL_STATUS), std::string("Disabled"));
    QVERIFY(!f.frm->model()->row(f.row_of(2)).checked);
    // A click beside the box selects the row and leaves its test alone.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(2, COL_STATUS).center());
    QTest::qWait(200);
    QVERIFY(!f.frm->model()->row(f.row_of(2)).checked);

    int opened = 0;
    auto count_dialog = [&](QWidget* w) {
        if (qobject_cast<TfrmTest*>(w)) ++opened;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    };
    f.select({2});
    window_fixture::on_modal(count_dialog);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(opened, 1);
    window_fixture::on_modal(count_dialog);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell(2, COL_STATUS).center());
    QCOMPARE(opened, 2);

    QMenu* popup = f.frm->test_popup();
    for (auto [key, mods] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers{}},
                             std::pair{Qt::Key_F10, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
        QVERIFY(!popup->isVisible());
        QTest::keyClick(list, key, mods);
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(f.frm->current_test(), 2);
        popup->hide();
    }

    QTRY_VERIFY(!tst_requests_pending());
    f.select({3});
    QTest::keyClick(list, Qt::Key_Delete);
    QTRY_COMPARE_WITH_TIMEOUT(f.frm->model()->size(), 2, 10000);
    QCOMPARE(f.row_of(3), -1);

    QApplication::setActiveWindow(f.frm.get());
    QVERIFY(QTest::qWaitForWindowActive(f.frm.get()));
    QTest::keyClick(f.frm.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!f.frm->close_timer()->isActive() && !f.frm->isVisible(), 30000);
    const std::string store = f.store_text();
    QVERIFY2(store.find("%1\tPING\t-1\t") != std::string::npos, store.c_str());
    QVERIFY2(store.find("%2\tPING\t0\t") != std::string::npos, store.c_str());
    QVERIFY(store.find("%3\t") == std::string::npos);
}
