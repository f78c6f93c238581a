// An up-down control bound to a text box: its arrows step the number in the
// box within a range, while the box itself still takes any text typed.
#pragma once

#include <QWidget>

class QLineEdit;

class up_down : public QWidget {
    Q_OBJECT
public:
    up_down(QLineEdit* buddy, int min, int max, QWidget* parent);
    // One step up (+1) or down (-1) from the box's number, kept in range.
    void step(int delta);

private:
    QLineEdit* buddy_;
    int min_, max_;
};

// The leading decimal digits of text as a number; 0 when there are none.
int leading_int(const QString& text);
