// The up-down arrows of the dialogs' number boxes.
#include "ui/qt/up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

int leading_int(const QString& text) {
    long long v = 0;
    for (QChar c : text) {
        // Stops at the first character that is no digit: "12abc" gives 12, and "-5" gives 0.
        if (c < QChar('0') || c > QChar('9')) break;
        v = v * 10 + (c.unicode() - '0');
        // Checking after each digit caps long input at the largest int before v itself could
        // overflow.
        if (v > 2147483647LL) return 2147483647;
    }
    return static_cast<int>(v);
}

up_down::up_down(QLineEdit* buddy, int min, int max, QWidget* parent)
    : QWidget(parent), buddy_(buddy), min_(min), max_(max) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto arrow = [this, layout](Qt::ArrowType type, int delta) {
        auto* b = new QToolButton(this);
        b->setArrowType(type);
        b->setAutoRepeat(true);
        b->setFixedSize(16, 10);
        connect(b, &QToolButton::clicked, this, [this, delta] { step(delta); });
        layout->addWidget(b);
    };
    arrow(Qt::UpArrow, 1);
    arrow(Qt::DownArrow, -1);
    // Places the control against the box's right edge; its height of 20 holds the two arrows of
    // 10.
    if (buddy_) setGeometry(buddy_->geometry().right() + 1, buddy_->geometry().top(), 16, 20);
}

void up_down::step(int delta) {
    // The sum is made in long long, so stepping up from 2147483647 does not overflow before the
    // range is applied.
    long long v = static_cast<long long>(leading_int(buddy_->text())) + delta;
    if (v < min_) v = min_;
    if (v > max_) v = max_;
    buddy_->setText(QString::number(v));
}
