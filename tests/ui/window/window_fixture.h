// A real main window on a real engine in a temporary home folder, for the
// window's tests under the offscreen platform.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/store_internal.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "ui/window/frm_main.h"
#include "ui/window/frm_test.h"
#include "ui/window/test_list_view.h"

class window_fixture {
public:
    // ini: extra settings lines; store: the trevalo.dat to start from.
    window_fixture(const std::string& ini, const std::string& store) {
        char tmpl[] = "/tmp/trevalo_window_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        home_ = dir_ + "/home";
        std::filesystem::create_directories(home_);
        conf_arg_ = "-conf=" + dir_ + "/trevalo.ini";
        write_file(dir_ + "/trevalo.ini", "HOMEDIR=" + home_ + "\nDELAYSTART=0\n" + ini);
        if (!store.empty()) write_file(home_ + "/trevalo.dat", store);
        store_reset_for_tests();
        engine_reset_for_tests();

        frm = std::make_unique<TfrmMain>(window_options{});
        argv_[0] = arg0_;
        argv_[1] = conf_arg_.data();
        engine_options o;
        o.argc = 2;
        o.argv = argv_;
        o.scr = frm->screen();
        TfrmMain* f = frm.get();
        o.before_save = [f] { f->store_settings(); };
        std::string err;
        engine_open(o, &err);
        frm->apply_settings();
        frm->show();
        started_ = engine_start(&err);
    }

    ~window_fixture() {
        finish();
        engine_close();
        frm.reset();
        cfg_set_conf_path("");
        cfg_reset();
        store_reset_for_tests();
        engine_reset_for_tests();
        std::filesystem::remove_all(dir_);
    }

    // Exit as File > Exit does, and wait until tmrClose has closed the window.
    bool finish() {
        if (finished_ || !started_) return true;
        frm->mnuExitClick();
        finished_ = QTest::qWaitFor([this] { return !frm->close_timer()->isActive() && !frm->isVisible(); }, 60000);
        return finished_;
    }

    // Waits until the engine has enabled the window and shown every row.
    bool ready(int rows) {
        return QTest::qWaitFor([&] { return frm->isEnabled() && frm->model()->size() == rows; }, 20000);
    }

    // The model row of the test with id; -1 when it has none.
    int row_of(int id) const {
        for (int i = 0; i < frm->model()->size(); ++i)
            if (frm->model()->row(i).state.id == id) return i;
        return -1;
    }
    std::string text(int id, int column) const {
        int r = row_of(id);
        return r < 0 ? std::string() : frm->model()->row(r).texts[column];
    }
    // Selects exactly the rows of these ids, as a click would.
    void select(const std::vector<int>& ids) {
        QItemSelectionModel* sel = frm->list()->selectionModel();
        sel->clearSelection();
        for (int id : ids) {
            QModelIndex at = frm->model()->index(row_of(id), 0);
            sel->setCurrentIndex(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // The store as saved, once the engine has done the saves asked of it
    // (a dialog's OK leaves the save to the engine's next pass).
    std::string store_text() const {
        for (int i = 0; i < 500 && engine().req_save != 0; ++i) QTest::qWait(20);
        return read_file(home_ + "/trevalo.dat");
    }
    std::string ini_text() const { return read_file(dir_ + "/trevalo.ini"); }

    // Runs fn on the next modal dialog or message box (from inside its own
    // event loop) once it is shown. The timer that waits is returned; it
    // deletes itself once it has run fn.
    static QTimer* on_modal(std::function<void(QWidget*)> fn) { return on_modal_of<QWidget>(std::move(fn)); }

    // The same for the next modal window of class T, for a dialog opened
    // from another modal one (which is the active one until it shows).
    template <class T> static QTimer* on_modal_of(std::function<void(T*)> fn) {
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, fn] {
            auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            fn(w);
        });
        timer->start();
        return timer;
    }

    std::unique_ptr<TfrmMain> frm;
    std::string dir_, home_;

private:
    std::string conf_arg_;
    char arg0_[8] = "trevalo";
    char* argv_[3] = {};
    bool started_ = false;
    bool finished_ = false;
};

// The application's font at points for the life of the object, as on a
// desktop set to a larger font: windows made meanwhile are laid out at it.
class app_font {
public:
    explicit app_font(int points) : saved_(QApplication::font()) {
        QFont f = saved_;
        f.setPointSize(points);
        QApplication::setFont(f);
    }
    ~app_font() { QApplication::setFont(saved_); }
    app_font(const app_font&) = delete;
    app_font& operator=(const app_font&) = delete;

private:
    QFont saved_;
};

// A store line for a test: id, type key, enabled, interval, parameters.
inline std::string store_test(int id, const std::string& key, bool enabled, int interval,
                              const std::string& params, int order = 0) {
    std::string out = "%" + std::to_string(id) + "\t" + key + "\t" + (enabled ? "-1" : "0") + "\t" +
                      std::to_string(interval) + "\tNone\t" + std::to_string(order) + "\n";
    return out + params;
}

// A loopback port on which nothing listens.
inline int dead_port() {
    loopback_server probe([](int) {}, 0);
    return probe.port();
}

// A greeting server whose clients wait until released: each connection is
// held, then greeted with "220 ready" (an SMTP-type test then passes).
struct held_greeting {
    std::atomic<bool> released{false};
    loopback_server server{[this](int fd) {
                               while (!released.load()) QThread::msleep(10);
                               loopback_server::send_all(fd, "220 ready\r\n");
                               loopback_server::wait_for_client(fd, 5000);
                           },
                           -1};
    ~held_greeting() { released = true; }
};
