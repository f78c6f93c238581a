// trevalo-screenshots OUTDIR [-conf=PATH]: opens the real main window on the
// real engine (under an X server such as Xvfb), lets the tests of the store
// run, then writes PNGs of the main window, each menu and submenu, the test
// popup, the tray menu, the About box, the test dialog on one test of each
// kind, every tab of the configure dialog, the action properties dialogs, the
// dependencies dialog and the log window (a test's progress and statistics).
// With -brief only the main window, the test dialogs and the dialogs they
// open; -font=N sets the application's font size. Ends through File > Exit
// like the program.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <functional>

#include <QTabWidget>

#include "ui/window/frm_action_properties.h"
#include "ui/window/frm_configure.h"
#include "ui/window/frm_depends.h"
#include "ui/window/frm_log.h"
#include "ui/window/frm_main.h"
#include "ui/window/frm_test.h"
#include "ui/window/test_list_view.h"

namespace {

QString out_dir;

void grab(const QString& name) {
    QTest::qWait(300);
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QString path = out_dir + "/" + name + ".png";
    if (!shot.save(path)) std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// Grabs the next modal window once it shows, then closes it.
void grab_modal(const QString& name) {
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, name] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        grab(name);
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    });
    timer->start();
}

// Runs fn on the next visible modal window of class T.
template <class T> void on_modal_of(std::function<void(T*)> fn) {
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        fn(w);
    });
    timer->start();
}

// Selects the first row whose test has the type and is not running; false
// when there is none.
bool select_type(TfrmMain& frm, int type) {
    for (int i = 0; i < frm.model()->size(); ++i) {
        const list_row& r = frm.model()->row(i);
        if (!r.has_test || r.state.type != type || r.state.status == TST_RUNNING) continue;
        frm.list()->selectionModel()->setCurrentIndex(frm.model()->index(i, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    return false;
}

// The configure dialog, one picture per tab.
void grab_configure(TfrmMain& frm) {
    on_modal_of<TfrmConfigure>([](TfrmConfigure* d) {
        const char* names[] = {"configure_general", "configure_reports", "configure_display"};
        for (int i = 0; i < d->tabs->count(); ++i) {
            d->tabs->setCurrentIndex(i);
            grab(names[i]);
        }
        d->reject();
    });
    frm.mnuConfigureClick();
}

// The properties dialog of each action kind, and the dependencies dialog,
// opened from the test dialog on the raw test.
void grab_test_dialogs(TfrmMain& frm) {
    if (!select_type(frm, 0)) return;
    on_modal_of<TfrmTest>([](TfrmTest* t) {
        const std::pair<int, const char*> kinds[] = {
            {2, "properties_email"}, {1, "properties_sound"}, {3, "properties_command"}};
        for (auto [kind, name] : kinds) {
            QListWidgetItem* item = t->clstActions->item(kind);
            t->clstActions->setCurrentItem(item);
            item->setCheckState(Qt::Checked);
            on_modal_of<action_properties>([name](action_properties* d) {
                grab(name);
                d->reject();
            });
            t->btnActionProperties->click();
        }
        on_modal_of<TfrmDepends>([](TfrmDepends* d) {
            if (d->clstDepends->count() > 1) d->clstDepends->item(1)->setCheckState(Qt::Checked);
            grab("dependencies");
            d->reject();
        });
        t->btnDepends->click();
        t->reject();
    });
    frm.mnuModifyClick();
}

void grab_menu(QMenu* menu, const QPoint& at, const QString& name) {
    menu->popup(at);
    grab(name);
    menu->hide();
}

// Ends through File > Exit like the program.
void finish(TfrmMain& frm) {
    frm.mnuExitClick();
    if (!QTest::qWaitFor([&] { return !frm.isVisible() && !frm.close_timer()->isActive(); }, 60000))
        std::fprintf(stderr, "screenshots: the engine did not stop\n");
    engine_close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trevalo-screenshots OUTDIR [-conf=PATH]\n");
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out_dir);
    // -brief: only the main window, the test dialog of each kind and the
    // dialogs it opens;
    // -font=N: the application's font at N points.
    bool brief = false;
    int font_points = 0;
    std::vector<char*> engine_args{argv[0]};
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-brief") brief = true;
        else if (arg.rfind("-font=", 0) == 0) font_points = std::atoi(arg.c_str() + 6);
        else engine_args.push_back(argv[i]);
    }

    QApplication app(argc, argv);
    if (font_points > 0) {
        QFont f = QApplication::font();
        f.setPointSize(font_points);
        QApplication::setFont(f);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    TfrmMain frm(window_options{});
    engine_options o;
    o.argc = static_cast<int>(engine_args.size());
    o.argv = engine_args.data();
    o.scr = frm.screen();
    o.before_save = [&frm] { frm.store_settings(); };
    std::string err;
    engine_open(o, &err);
    frm.apply_settings();
    frm.show();
    if (!engine_start(&err)) return 1;
    if (!QTest::qWaitFor([&] { return frm.isEnabled(); }, 20000))
        std::fprintf(stderr, "screenshots: the engine did not enable the window\n");
    // The tests run once at start-up; the failing one fires its action.
    QTest::qWait(8000);

    frm.list()->clearSelection();
    grab("main");
    test_list_view* list = frm.list();
    // The menus, the popups and the About box.
    if (!brief) {
        const QPoint origin = frm.mapToGlobal(QPoint(0, 0));
        for (QAction* a : frm.menuBar()->actions()) {
            QMenu* m = a->menu();
            if (!m) continue;
            QPoint at = frm.menuBar()->mapToGlobal(frm.menuBar()->actionGeometry(a).bottomLeft());
            grab_menu(m, at, "menu_" + m->objectName());
            for (QAction* sub : m->actions()) {
                if (!sub->menu()) continue;
                m->popup(at);
                QTest::qWait(100);
                QRect r = m->actionGeometry(sub);
                sub->menu()->popup(m->mapToGlobal(r.topRight()));
                grab("menu_" + sub->menu()->objectName());
                sub->menu()->hide();
                m->hide();
            }
        }
        list->selectionModel()->setCurrentIndex(frm.model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QPoint row0 = list->visualRect(frm.model()->index(0, 0)).center();
        frm.lvMainRightClick(row0);
        QTest::qWait(100);
        grab("popup");
        frm.test_popup()->hide();
        grab_menu(frm.tray_menu(), origin + QPoint(300, 200), "tray_menu");
        grab_modal("about");
        frm.mnuAboutClick();
    }

    // The dialog on one test of each kind, by type.
    const std::pair<int, const char*> types[] = {{0, "dialog_raw"},         {1, "dialog_raw_echo"},
                                                 {5, "dialog_http"},        {16, "dialog_http_specific"},
                                                 {7, "dialog_ping"},        {2, "dialog_email_loop"},
                                                 {12, "dialog_disk"},       {17, "dialog_custom_script"}};
    for (auto [type, name] : types) {
        for (int i = 0; i < frm.model()->size(); ++i) {
            const list_row& r = frm.model()->row(i);
            if (!r.has_test || r.state.type != type || r.state.status == TST_RUNNING) continue;
            list->selectionModel()->setCurrentIndex(frm.model()->index(i, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            grab_modal(name);
            frm.mnuModifyClick();
            if (type == 0) {
                // The actions group with an action chosen.
                list->selectionModel()->setCurrentIndex(
                    frm.model()->index(i, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                auto* timer = new QTimer;
                QObject::connect(timer, &QTimer::timeout, [timer, &frm] {
                    TfrmTest* d = frm.test_dialog();
                    if (!d->isVisible()) return;
                    timer->stop();
                    timer->deleteLater();
                    d->clstActions->item(2)->setCheckState(Qt::Checked);
                    grab("dialog_raw_action");
                    d->reject();
                });
                timer->start(50);
                frm.mnuModifyClick();
            }
            if (type == 17) {
                // The result of Check under the editor (the script has faults).
                list->selectionModel()->setCurrentIndex(
                    frm.model()->index(i, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                on_modal_of<TfrmTest>([](TfrmTest* d) {
                    d->btnCheckScript->click();
                    grab("dialog_custom_script_checked");
                    d->reject();
                });
                frm.mnuModifyClick();
            }
            break;
        }
    }

    grab_test_dialogs(frm);
    if (brief) {
        finish(frm);
        return 0;
    }
    grab_configure(frm);

    // The log window: the statistics of the selected test, then a run's
    // progress (Run from the popup shows its lines as they come).
    if (select_type(frm, 5)) {
        on_modal_of<TfrmLog>([](TfrmLog* log) {
            (void)QTest::qWaitFor([log] { return !log->text().isEmpty(); }, 5000);
            grab("log_statistics");
            log->accept();
        });
        frm.popStatisticsClick();
        on_modal_of<TfrmLog>([](TfrmLog* log) {
            (void)QTest::qWaitFor([log] { return log->text().contains("Finished"); }, 10000);
            grab("log_progress");
            log->accept();
        });
        frm.popRunClick();
    }

    finish(frm);
    return 0;
}
