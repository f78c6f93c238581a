// Builders for the controls of TfrmTest's panels, placed by their designed
// coordinates; shared by the files that build the dialog's panels.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "ui/window/up_down.h"

namespace frm_test_widgets {

// Where each kind's panel lies in the dialog.
inline constexpr int kPanelX = 8, kPanelY = 52, kPanelW = 426, kPanelH = 180;

inline QLabel* label(QWidget* parent, const char* text, int x, int y, int w = 0) {
    auto* l = new QLabel(text, parent);
    l->move(x, y + 3);
    if (w) l->resize(w, l->sizeHint().height());
    else l->adjustSize();
    return l;
}

inline QLineEdit* box(QWidget* parent, const char* name, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, w, 21);
    return e;
}

inline QCheckBox* check(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    c->setGeometry(x, y, w, 20);
    return c;
}

inline up_down* arrows(QLineEdit* buddy, const char* name, int min, int max) {
    auto* u = new up_down(buddy, min, max, buddy->parentWidget());
    u->setObjectName(name);
    return u;
}

inline QWidget* panel(QWidget* parent, const char* name) {
    auto* p = new QWidget(parent);
    p->setObjectName(name);
    p->setGeometry(kPanelX, kPanelY, kPanelW, kPanelH);
    return p;
}

}  // namespace frm_test_widgets
