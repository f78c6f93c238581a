// Builders for the controls of TfrmTest's panels, laid out by Qt layouts at
// the dialog's font; shared by the files that build the dialog's panels.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

#include "ui/window/up_down.h"

namespace frm_test_widgets {

// The dialog's designed client size: its smallest size at any font.
inline constexpr int kDesignW = 442, kDesignH = 431;

// A width designed for the small dialog font, grown in proportion for a
// larger font so the same number of characters fits.
inline int scaled_width(const QWidget* w, int design) {
    const int digit = w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    return std::max(design, design * digit / 6);
}

inline QLabel* label(QWidget* parent, const char* text) { return new QLabel(text, parent); }

// w 0: the box takes the width its layout gives it; otherwise a number box
// that keeps w (scaled to the font).
inline QLineEdit* box(QWidget* parent, const char* name, int w = 0) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    if (w) e->setFixedWidth(scaled_width(e, w));
    return e;
}

inline QCheckBox* check(QWidget* parent, const char* name, const char* text) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

inline up_down* arrows(QLineEdit* buddy, const char* name, int min, int max) {
    auto* u = new up_down(buddy, min, max, buddy->parentWidget());
    u->setObjectName(name);
    return u;
}

// A number box with its arrows right beside it, then whatever follows; with
// stretch, the row's spare room goes after them.
inline QHBoxLayout* number_row(QLineEdit* box, QWidget* arrows, QWidget* after = nullptr, bool stretch = true) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(box);
    if (arrows) row->addWidget(arrows);
    if (after) {
        row->addSpacing(6);
        row->addWidget(after);
    }
    if (stretch) row->addStretch(1);
    return row;
}

// A panel with a grid of captions and controls; the caption column is
// as wide as the widest caption.
inline QWidget* panel(QWidget* parent, const char* name, QGridLayout** grid) {
    auto* p = new QWidget(parent);
    p->setObjectName(name);
    *grid = new QGridLayout(p);
    (*grid)->setContentsMargins(0, 0, 0, 0);
    (*grid)->setHorizontalSpacing(6);
    (*grid)->setVerticalSpacing(5);
    return p;
}

}  // namespace frm_test_widgets
