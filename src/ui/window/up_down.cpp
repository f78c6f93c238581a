// The up-down arrows of the dialogs' number boxes.
#include "ui/window/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

// The scan stops at the first character that is not an ASCII digit, so "12ab" gives 12, while "-5"
// and an empty text give 0.
int leading_int(const QString& text) {
    long long v = 0;
    for (QChar c : text) {
        if (c < QChar('0') || c > QChar('9')) break;
        v = v * 10 + (c.unicode() - '0');
        // The cap is tested after each digit, so v never exceeds 2147483647 when the next digit is
        // added, and a text of any length cannot overflow the long long.
        if (v > 2147483647LL) return 2147483647;
    }
    return static_cast<int>(v);
}

up_down::up_down(QLineEdit* buddy, int min, int max, QWidget* parent)
    : QWidget(parent), buddy_(buddy), min_(min), max_(max) {
    build();
}

up_down::up_down(QLineEdit* buddy, std::function<void(int)> stepper, QWidget* parent)
    : QWidget(parent), buddy_(buddy), stepper_(std::move(stepper)) {
    build();
}

void up_down::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto arrow = [this, layout](Qt::ArrowType type, int delta) {
        auto* b = new QToolButton(this);
        b->setArrowType(type);
        // While an arrow is held down the button repeats clicked, and each repeat runs step again.
        b->setAutoRepeat(true);
        b->setFixedSize(16, 10);
        // A click must not take the focus: the box would lose its selection.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [this, delta] { step(delta); });
        layout->addWidget(b);
    };
    arrow(Qt::UpArrow, 1);
    arrow(Qt::DownArrow, -1);
    if (buddy_) {
        // The place is read from the box once, so the box needs its final geometry before this
        // control is built, and both need the same parent for the coordinates to agree.
        setGeometry(buddy_->geometry().right() + 1, buddy_->geometry().top(), 16, 20);
        buddy_->installEventFilter(this);
    }
}

bool up_down::steppable() const {
    return isEnabled() && buddy_ && buddy_->isEnabled() && !buddy_->isReadOnly();
}

bool up_down::wheel(QWheelEvent* event) {
    if (!steppable()) return false;
    // Fine-grained wheels send less than a notch per event, so the remainder is carried over:
    // three events of 50 add up to 150, which makes one step and leaves 30. Division and remainder
    // both round towards zero, so -150 makes one step down and leaves -30.
    wheel_rest_ += event->angleDelta().y();
    const int steps = wheel_rest_ / 120;
    wheel_rest_ %= 120;
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) step(steps < 0 ? -1 : 1);
    event->accept();
    return true;
}

bool up_down::key(QKeyEvent* event) {
    // With a modifier other than the keypad's the key is the box's (or a
    // shortcut's), as in a spin box.
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    int steps = 0;
    switch (event->key()) {
        case Qt::Key_Up: steps = 1; break;
        case Qt::Key_Down: steps = -1; break;
        case Qt::Key_PageUp: steps = 10; break;
        case Qt::Key_PageDown: steps = -10; break;
        default: return false;
    }
    // Returning false hands the key on to the box, which then treats it as it would without this
    // control.
    if (!steppable()) return false;
    step_by(steps);
    event->accept();
    return true;
}

void up_down::wheelEvent(QWheelEvent* event) {
    if (!wheel(event)) QWidget::wheelEvent(event);
}

bool up_down::eventFilter(QObject* watched, QEvent* event) {
    // A true result from the filter keeps the event from the box, so a wheel turn or key that
    // stepped the number is not handled a second time there.
    if (watched == buddy_ && event->type() == QEvent::Wheel) return wheel(static_cast<QWheelEvent*>(event));
    if (watched == buddy_ && event->type() == QEvent::KeyPress) return key(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

void up_down::step(int delta) { step_by(delta < 0 ? -1 : 1); }

void up_down::step_by(int steps) {
    if (steps == 0) return;
    if (stepper_) {
        // A stepper wraps or carries at each single step.
        for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) stepper_(steps < 0 ? -1 : 1);
    } else {
        // The sum is made in long long because leading_int can return 2147483647. The clamp also
        // pulls in a number typed out of range: with a maximum of 99, Down on 500 gives 499 and
        // then 99.
        long long v = static_cast<long long>(leading_int(buddy_->text())) + steps;
        if (v < min_) v = min_;
        if (v > max_) v = max_;
        buddy_->setText(QString::number(v));
    }
    // Sent even when the clamp left the number as it was.
    emit stepped();
}

void step_time_box(QLineEdit* box, int delta) {
    const QString text = box->text();
    int hours = leading_int(text);
    const int start = box->selectionStart();
    // The hours field is the first two characters. Only this field changes here: 23 plus 1 becomes
    // 24 and then 00, and text.mid(2) puts the colon and minutes back untouched.
    if (box->hasSelectedText() && start >= 0 && start < 2) {
        hours += delta;
        if (hours == 24) hours = 0;
        if (hours == -1) hours = 23;
        box->setText(QString("%1").arg(hours, 2, 10, QChar('0')) + text.mid(2));
        box->setSelection(0, 2);
        return;
    }
    // The minutes are read from the fourth character on, which relies on two hour digits and a
    // colon before them. One step up from "23:59" gives 60 minutes, so minutes become 0, hours
    // reach 24 and wrap, and the box shows "00:00".
    int minutes = leading_int(text.mid(3)) + delta;
    if (minutes == 60) {
        minutes = 0;
        if (++hours == 24) hours = 0;
    } else if (minutes == -1) {
        minutes = 59;
        if (--hours == -1) hours = 23;
    }
    box->setText(QString::asprintf("%02d:%02d", hours, minutes));
    box->setSelection(3, 2);
}
