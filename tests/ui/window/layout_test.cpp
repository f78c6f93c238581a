// Every dialog laid out at a larger font (11 pt here, and under
// QT_SCALE_FACTOR=1.5 in the window_layout_scaled run): no control lies
// outside its parent, none overlaps a neighbour of its layout, and no
// caption is cut. Each dialog is opened the way the user opens it.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTabWidget>

#include "ui/window/frm_action_properties.h"
#include "ui/window/frm_configure.h"
#include "ui/window/frm_depends.h"
#include "ui/window/frm_log.h"
#include "window_fixture.h"
#include "window_tests.h"

namespace {

QString where(const QWidget* w) {
    QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    if (auto* l = qobject_cast<const QLabel*>(w)) name += " \"" + l->text() + "\"";
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) name += " \"" + b->text() + "\"";
    const QRect g = w->geometry();
    return QString("%1 at %2,%3 %4x%5").arg(name).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

// The widgets a layout places, through its nested layouts (they all share
// the layout's widget as parent). A stacked layout's pages overlap by design.
void placed_by(QLayout* layout, std::vector<QWidget*>* out) {
    if (qobject_cast<QStackedLayout*>(layout)) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (w->isVisible()) out->push_back(w);
        } else if (QLayout* inner = item->layout()) {
            placed_by(inner, out);
        }
    }
}

// A caption shown whole: a word-wrapped label needs its height for its
// width, any other caption its size hint.
bool shown_whole(const QWidget* w) {
    const bool caption = qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w);
    if (!caption) return true;
    auto* label = qobject_cast<const QLabel*>(w);
    if (label && label->wordWrap()) return label->heightForWidth(w->width()) <= w->height();
    return w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height();
}

// Qt's own compound widgets (combo boxes, lists, scroll areas, the arrows)
// place their insides themselves; the walk looks into containers only.
bool container(const QWidget* w) {
    const QString cls = w->metaObject()->className();
    return qobject_cast<const QGroupBox*>(w) || cls == "QWidget" || cls == "QStackedWidget" || cls == "QTabWidget";
}

void check_tree(QWidget* parent, QStringList* faults) {
    for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c->isWindow() || !c->isVisible()) continue;
        if (!parent->rect().contains(c->geometry()))
            *faults << QString("%1 leaves %2").arg(where(c), where(parent));
        if (!shown_whole(c))
            *faults << QString("%1 is cut (needs %2x%3)").arg(where(c)).arg(c->sizeHint().width()).arg(c->sizeHint().height());
        if (container(c)) check_tree(c, faults);
    }
    if (QLayout* layout = parent->layout()) {
        std::vector<QWidget*> placed;
        placed_by(layout, &placed);
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size(); ++j)
                if (placed[i]->geometry().intersects(placed[j]->geometry()))
                    *faults << QString("%1 overlaps %2").arg(where(placed[i]), where(placed[j]));
    }
}

// The check every dialog goes through: run on the shown window, once its
// layout has settled.
void check_fits(QWidget* window, const QString& what) {
    QApplication::processEvents();
    QVERIFY2(window->isVisible(), qPrintable(what));
    QStringList faults;
    check_tree(window, &faults);
    QVERIFY2(faults.isEmpty(), qPrintable(what + ": " + faults.join("; ")));
}

std::string test_of(const char* key, const std::string& extra = "") {
    return store_test(1, key, false, 3600, "DESCRIPTION=layout\nHOST=127.0.0.1\n" + extra) +
           store_test(2, "PING", false, 3600, "DESCRIPTION=another test with a longer description\nHOST=127.0.0.1\n");
}

// Opens test id in the test dialog, runs fn there and cancels.
void in_test_dialog(window_fixture& f, std::function<void(TfrmTest*)> fn, int id = 1) {
    f.select({id});
    window_fixture::on_modal([fn](QWidget* w) {
        auto* d = qobject_cast<TfrmTest*>(w);
        QVERIFY(d);
        fn(d);
        d->reject();
    });
    f.frm->mnuModifyClick();
}

}  // namespace

void layout_test::initTestCase() {
    font_ = QApplication::font();
    QFont larger = font_;
    larger.setPointSize(11);
    QApplication::setFont(larger);
}

void layout_test::cleanupTestCase() { QApplication::setFont(font_); }

void layout_test::test_dialog_fits_every_kind_data() {
    QTest::addColumn<QString>("key");
    // Every type in the store's table; several share the raw panel.
    for (const char* key : {"RAW", "ECHO", "FTP", "HTTPPROXY", "HTTP", "NNTP", "POP", "SMTP", "TELNET", "IMAP",
                            "HTTPSPEC", "CHKPOP", "EMAILLOOP", "DISK", "PING", "SCRIPT"})
        QTest::newRow(key) << QString(key);
}

void layout_test::test_dialog_fits_every_kind() {
    QFETCH(QString, key);
    window_fixture f("", test_of(qPrintable(key)));
    QVERIFY(f.ready(2));
    bool checked = false;
    in_test_dialog(f, [&](TfrmTest* d) {
        check_fits(d, key);
        QVERIFY(d->width() >= 442 && d->height() >= 431);
        if (key == "SCRIPT") {
            // The check's result at its longest: three lines.
            d->txtScript->setPlainText("SNED(1)\nFOO(2)\nBAR(3)\nIF 1 THEN\n");
            QVERIFY(!d->btnCheckScriptClick());
            QCOMPARE(d->lblScriptCheck->text().count('\n'), 2);
            check_fits(d, key + " checked");
        }
        // With an action chosen, its settings show in place of the guide.
        QListWidgetItem* item = d->clstActions->item(2);
        d->clstActions->setCurrentItem(item);
        emit d->clstActions->itemClicked(item);
        check_fits(d, key + " with an action");
        checked = true;
    });
    QVERIFY(checked);
}

// Each opening lays the dialog out for its own kind: the raw kind after the
// HTTP kind (which hides the raw kind's lower controls) fits as it does when
// opened again, and so does the HTTP kind after the raw kind.
void layout_test::test_dialog_fits_whichever_kind_was_open_before() {
    window_fixture f("", test_of("RAW") + store_test(3, "HTTP", false, 3600, "DESCRIPTION=web\nHOST=127.0.0.1\n"));
    QVERIFY(f.ready(3));
    std::vector<std::pair<int, QSize>> opened;
    for (int id : {3, 1, 1, 3}) {
        in_test_dialog(
            f,
            [&](TfrmTest* d) {
                check_fits(d, QString("test %1 after %2 openings").arg(id).arg(opened.size()));
                opened.push_back({id, d->size()});
            },
            id);
    }
    QCOMPARE(opened.size(), size_t(4));
    QCOMPARE(opened[1].second, opened[2].second);
    QCOMPARE(opened[0].second, opened[3].second);
}

void layout_test::dialogs_of_the_test_dialog_fit() {
    window_fixture f("", test_of("RAW"));
    QVERIFY(f.ready(2));
    QStringList seen;
    in_test_dialog(f, [&](TfrmTest* t) {
        for (int kind : {1, 2, 3}) {
            QListWidgetItem* item = t->clstActions->item(kind);
            t->clstActions->setCurrentItem(item);
            emit t->clstActions->itemClicked(item);
            item->setCheckState(Qt::Checked);
            window_fixture::on_modal_of<action_properties>([&](action_properties* d) {
                check_fits(d, d->objectName());
                seen << d->objectName();
                d->reject();
            });
            QTest::mouseClick(t->btnActionProperties, Qt::LeftButton);
        }
        window_fixture::on_modal_of<TfrmDepends>([&](TfrmDepends* d) {
            check_fits(d, "TfrmDepends");
            // The list grows with the dialog.
            const int list = d->clstDepends->height();
            d->resize(d->width(), d->height() + 200);
            QApplication::processEvents();
            QCOMPARE(d->clstDepends->height(), list + 200);
            check_fits(d, "TfrmDepends enlarged");
            seen << "TfrmDepends";
            d->reject();
        });
        QTest::mouseClick(t->btnDepends, Qt::LeftButton);
    });
    QCOMPARE(seen.join(' '), QStringList({"TfrmSoundProperties", "TfrmEmailProperties", "TfrmExecuteCommand", "TfrmDepends"}).join(' '));
}

void layout_test::window_dialogs_fit() {
    window_fixture f("", test_of("PING"));
    QVERIFY(f.ready(2));
    int tabs = 0;
    window_fixture::on_modal([&](QWidget* w) {
        auto* d = qobject_cast<TfrmConfigure*>(w);
        QVERIFY(d);
        for (int i = 0; i < d->tabs->count(); ++i, ++tabs) {
            d->tabs->setCurrentIndex(i);
            check_fits(d, "TfrmConfigure " + d->tabs->tabText(i));
        }
        d->reject();
    });
    f.frm->mnuConfigureClick();
    QCOMPARE(tabs, 3);

    bool about = false;
    window_fixture::on_modal([&](QWidget* w) {
        check_fits(w, "About");
        about = true;
        qobject_cast<QDialog*>(w)->reject();
    });
    f.frm->mnuAboutClick();
    QVERIFY(about);

    f.select({1});
    bool log = false;
    window_fixture::on_modal([&](QWidget* w) {
        auto* d = qobject_cast<TfrmLog*>(w);
        QVERIFY(d);
        check_fits(d, "TfrmLog");
        log = true;
        d->reject();
    });
    f.frm->popStatisticsClick();
    QVERIFY(log);
}

void layout_test::status_panels_fit_their_text() {
    window_fixture f("", test_of("PING"));
    QVERIFY(f.ready(2));
    QLabel* count = f.frm->panel(PANEL_COUNT);
    count->setText("1234 Tests 56 Active");
    check_fits(f.frm->statusBar(), "statMain");
    // A count longer than the panel was made for widens it.
    f.frm->view_status(PANEL_COUNT, "123456 Tests 12345 Active");
    check_fits(f.frm->statusBar(), "statMain with a long count");
}
