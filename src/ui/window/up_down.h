// An up-down control bound to a text box: its arrows step the number in the
// box within a range, while the box itself still takes any text typed. The
// mouse wheel over the box or the arrows steps it too, and so do the keys a
// spin box answers while the box has the focus: Up and Down one step, Page
// Up and Page Down ten. A step changes the box with setText, which raises
// no textEdited, so whoever keeps the box's value listens to stepped as well.
#pragma once

#include <QWidget>
#include <functional>

class QKeyEvent;
class QLineEdit;

class up_down : public QWidget {
    Q_OBJECT
public:
    up_down(QLineEdit* buddy, int min, int max, QWidget* parent);
    // Arrows that call stepper with +1 or -1 instead of stepping a number.
    up_down(QLineEdit* buddy, std::function<void(int)> stepper, QWidget* parent);
    // One step up (+1) or down (-1) from the box's number, kept in range.
    void step(int delta);
    // steps single steps at once (negative: down), kept in range; one
    // stepped signal.
    void step_by(int steps);

signals:
    // The box was stepped by the arrows, the wheel or the keys.
    void stepped();

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Steps once per notch of the wheel; true when the event was taken.
    bool wheel(QWheelEvent* event);
    // Up, Down, Page Up, Page Down on the box; true when the event was taken.
    bool key(QKeyEvent* event);
    // Whether the box may be stepped now: a read-only or disabled box keeps
    // its number, as with typing.
    bool steppable() const;

    QLineEdit* buddy_;
    int min_ = 0, max_ = 0;
    std::function<void(int)> stepper_;
    int wheel_rest_ = 0;  // eighths of a degree not yet stepped
};

// The up-down of a time box: the arrows step the hours when the selection
// is a non-empty one starting in the first two characters, otherwise the
// minutes with the carry into the hours; both wrap within the day, and the
// stepped field is selected afterwards.
void step_time_box(QLineEdit* box, int delta);

// The leading decimal digits of text as a number; 0 when there are none.
int leading_int(const QString& text);
