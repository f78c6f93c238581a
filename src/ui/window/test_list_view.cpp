// Drops are taken only from the list itself and only onto a row; the window
// decides what a drop does.
#include "ui/window/test_list_view.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

// Turns mouse, keyboard and drag events on the list into signals and leaves the action to whoever
// is connected. Double-click and Enter both ask to modify, while the menu keys go through
// request_menu to find a position at the current row. A drag passes the enter and move handlers
// before dropEvent reports the row under the pointer, and all three turn away drags from other
// sources.
test_list_view::test_list_view(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    // A double-click on the check box toggles it twice and is not reported.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
        if (at.isValid()) emit modify_requested();
    });
}

void test_list_view::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void test_list_view::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void test_list_view::dropEvent(QDropEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QModelIndex target = indexAt(event->position().toPoint());
    // The window moves the row itself; the view must not move or remove it.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The base dropEvent is not called, so its tidying is done here: auto-scroll ends, the
    // dragging state is cleared and a repaint removes the drop indicator.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    // A drop on the blank area is accepted but reports nothing.
    if (target.isValid()) emit row_dropped(target.row());
}

void test_list_view::mousePressEvent(QMouseEvent* event) {
    // The base class goes first, so the selection and current row already reflect the press when
    // right_pressed is emitted.
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::RightButton) emit right_pressed(event->position().toPoint());
}

void test_list_view::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad carries KeypadModifier; masking it lets that key count as
    // unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && event->key() == Qt::Key_Delete) {
        emit delete_pressed();
    } else if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // With no current row the key is still consumed, but nothing is emitted.
        if (currentIndex().isValid()) emit modify_requested();
    } else if ((mods == Qt::NoModifier && event->key() == Qt::Key_Menu) ||
               (mods == Qt::ShiftModifier && event->key() == Qt::Key_F10)) {
        request_menu();
    } else {
        QTreeView::keyPressEvent(event);
        // Leaves early so that the base class's own accept or ignore stands.
        return;
    }
    event->accept();
}

void test_list_view::contextMenuEvent(QContextMenuEvent* event) {
    // The mouse's pop-up comes with the right button's press.
    if (event->reason() == QContextMenuEvent::Keyboard) request_menu();
    event->accept();
}

void test_list_view::request_menu() {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;
    const QRect r = visualRect(current.sibling(current.row(), 0));
    // In viewport coordinates, half a row height in from the left: a row 20 high starting at 0
    // gives x = 10.
    emit menu_requested(QPoint(r.left() + r.height() / 2, r.center().y()));
}
