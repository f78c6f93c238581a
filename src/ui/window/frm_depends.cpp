// TfrmDepends: the other tests by description, their ticks and greying from
// the dependency relations, and what OK and Cancel leave on the working copy.
#include "ui/window/frm_depends.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "ui/window/engine_wait.h"

namespace {
constexpr int kListWaitMs = 10000;
}  // namespace

TfrmDepends::TfrmDepends(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmDepends");
    setWindowTitle("Dependencies");
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setModal(true);
    chkGWDepend = new QCheckBox("Run gateway ping before test, skip test if gateway fails", this);
    chkGWDepend->setObjectName("chkGWDepend");
    // As wide as the gateway box's caption needs.
    const int w = std::max(300, chkGWDepend->sizeHint().width() + 16);
    setFixedSize(w, 300);
    chkGWDepend->setGeometry(8, 214, w - 16, 20);
    clstDepends = new QListWidget(this);
    clstDepends->setObjectName("clstDepends");
    clstDepends->setGeometry(8, 8, w - 16, 200);
    btnClearAll = new QPushButton("Clear All", this);
    btnClearAll->setObjectName("btnClearAll");
    btnClearAll->setGeometry(8, 267, 75, 25);
    btnClearAll->setAutoDefault(false);
    btnOkay = new QPushButton("&OK", this);
    btnOkay->setObjectName("btnOkay");
    btnOkay->setGeometry(w - 166, 267, 75, 25);
    btnOkay->setDefault(true);
    btnOkay->setAutoDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(w - 83, 267, 75, 25);
    btnCancel->setAutoDefault(false);

    connect(clstDepends, &QListWidget::itemChanged, this, [this] {
        if (!filling_) reevaluate();
    });
    connect(chkGWDepend, &QCheckBox::clicked, this, [this] { edited_ = true; });
    connect(btnClearAll, &QPushButton::clicked, this, &TfrmDepends::btnClearAllClick);
    connect(btnOkay, &QPushButton::clicked, this, &TfrmDepends::btnOkayClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmDepends::btnCancelClick);
}

void TfrmDepends::edit(test_edit& edit) {
    edit_ = &edit;
    test_id_ = edit.id;
    working_.clear();
    edited_ = false;
    others_.clear();
    filling_ = true;
    clstDepends->clear();

    // The other tests with their dependencies, as one copy the engine takes
    // under its tests lock.
    std::vector<depends_choice> choices;
    std::vector<int> stored;
    bool gateway = false;
    wait_for_engine(
        [&] {
            choices.clear();
            return tst_depends_choices(test_id_, &choices, &stored, &gateway, TST_FRONT_WAIT_MS);
        },
        kListWaitMs);
    std::vector<int> base = edit.pending_valid ? edit.pending_depends : stored;
    struct named {
        std::string description;
        other_test test;
    };
    std::vector<named> list;
    list.reserve(choices.size());
    for (depends_choice& c : choices) list.push_back({std::move(c.description), {c.id, std::move(c.depends)}});
    std::stable_sort(list.begin(), list.end(), [](const named& a, const named& b) {
        // Byte order, unsigned, case-sensitive: std::string compares so.
        return a.description < b.description;
    });
    for (named& n : list) {
        auto* item = new QListWidgetItem(QString::fromLocal8Bit(n.description), clstDepends);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        others_.push_back(std::move(n.test));
    }
    show_relations(base);
    chkGWDepend->setChecked(gateway);
    filling_ = false;
    exec();
    edit_ = nullptr;
}

void TfrmDepends::show_relations(const std::vector<int>& list) {
    const bool was_filling = filling_;
    filling_ = true;
    for (size_t i = 0; i < others_.size(); ++i) {
        const other_test& o = others_[i];
        const int r = tst_depends_relation(list, o.id);
        // Non-zero when o already depends on this test, directly or not: a
        // tick would close a cycle.
        const int c = tst_depends_relation(o.depends, test_id_);
        QListWidgetItem* item = clstDepends->item(static_cast<int>(i));
        item->setCheckState(r != 0 ? Qt::Checked : Qt::Unchecked);
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
        if (r != -1 && c == 0) flags |= Qt::ItemIsEnabled;
        item->setFlags(flags);
    }
    filling_ = was_filling;
}

void TfrmDepends::reevaluate() {
    edited_ = true;
    filling_ = true;
    working_.clear();
    for (size_t i = 0; i < others_.size(); ++i) {
        QListWidgetItem* item = clstDepends->item(static_cast<int>(i));
        if (!(item->flags() & Qt::ItemIsEnabled)) item->setCheckState(Qt::Unchecked);
        if (item->checkState() == Qt::Checked) working_.push_back(others_[i].id);
    }
    show_relations(working_);
    filling_ = false;
}

void TfrmDepends::btnClearAllClick() {
    filling_ = true;
    for (int i = 0; i < clstDepends->count(); ++i) clstDepends->item(i)->setCheckState(Qt::Unchecked);
    filling_ = false;
    reevaluate();
}

void TfrmDepends::btnOkayClick() {
    if (edit_) {
        if (edited_) {
            edit_->pending_depends = working_;
            edit_->pending_valid = true;
            tst_set_gateway_id(test_id_, chkGWDepend->isChecked());
        } else {
            edit_->pending_valid = false;
        }
    }
    accept();
}

void TfrmDepends::btnCancelClick() {
    working_.clear();
    if (edit_) edit_->pending_valid = false;
    reject();
}
