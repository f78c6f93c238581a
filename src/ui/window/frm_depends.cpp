// TfrmDepends: the other tests by description, their ticks and greying from
// the dependency relations, and what OK and Cancel leave on the working copy.
#include "ui/window/frm_depends.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/window/dialog_size.h"
#include "ui/window/engine_wait.h"

namespace {
constexpr int kListWaitMs = 10000;
constexpr int kDesignW = 300, kDesignH = 300;
// Of the screen's height, at most this part goes to the list when the
// dialog opens; more tests than that scroll (or the user enlarges it).
constexpr double kListScreenShare = 0.6;
}  // namespace

TfrmDepends::TfrmDepends(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmDepends");
    setWindowTitle("Dependencies");
    setModal(true);
    clstDepends = new QListWidget(this);
    clstDepends->setObjectName("clstDepends");
    chkGWDepend = new QCheckBox("Run gateway ping before test, skip test if gateway fails", this);
    chkGWDepend->setObjectName("chkGWDepend");
    auto button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setMinimumWidth(std::max(75, b->sizeHint().width()));
        return b;
    };
    btnClearAll = button("btnClearAll", "Clear All");
    btnClearAll->setAutoDefault(false);
    btnOkay = button("btnOkay", "&OK");
    btnOkay->setDefault(true);
    btnOkay->setAutoDefault(true);
    btnCancel = button("btnCancel", "&Cancel");
    btnCancel->setAutoDefault(false);

    // The list takes whatever height the dialog has beyond the rest.
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(8, 8, 8, 8);
    top->setSpacing(6);
    top->addWidget(clstDepends, 1);
    top->addWidget(chkGWDepend, 0, Qt::AlignLeft);
    top->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(btnClearAll);
    buttons->addStretch(1);
    buttons->addWidget(btnOkay);
    buttons->addWidget(btnCancel);
    top->addLayout(buttons);
    dialog_fit(this, QSize(kDesignW, kDesignH));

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
    fit_list();
    exec();
    edit_ = nullptr;
}

void TfrmDepends::fit_list() {
    dialog_fit(this, QSize(kDesignW, kDesignH));
    resize(minimumSize());
    layout()->setGeometry(rect());
    // Tall enough for every test where the screen allows, never less than
    // the designed height.
    const int rows = clstDepends->count();
    const int row_h = rows > 0 ? clstDepends->sizeHintForRow(0) : 0;
    int wanted = rows * row_h + 2 * clstDepends->frameWidth() + 4;
    if (QScreen* s = screen()) wanted = std::min(wanted, int(s->availableGeometry().height() * kListScreenShare));
    const int grow = wanted - clstDepends->height();
    if (grow > 0) resize(width(), height() + grow);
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
    // Without a click the choice stays what the dialog showed: the list an
    // earlier OK left on the working copy, or else the stored one.
    if (edit_ && edited_) {
        edit_->pending_depends = working_;
        edit_->pending_valid = true;
        tst_set_gateway_id(test_id_, chkGWDepend->isChecked());
    }
    accept();
}

void TfrmDepends::btnCancelClick() {
    // Only this opening's clicks are dropped; a list an earlier OK left on
    // the working copy stays for the test dialog's OK.
    working_.clear();
    reject();
}
