// lvMain's view: a report list whose rows can be dragged within the list
// only, and which tells the window of right-clicks and of the keys and
// double-clicks that stand for its commands.
#pragma once

#include <QTreeView>

class test_list_view : public QTreeView {
    Q_OBJECT
public:
    explicit test_list_view(QWidget* parent = nullptr);

signals:
    // A row was dropped on the row at target (model rows).
    void row_dropped(int target);
    // The right button was pressed at pos (viewport coordinates).
    void right_pressed(const QPoint& pos);
    // The Delete key; Enter or Return, or a double-click on a row.
    void delete_pressed();
    void modify_requested();
    // The Menu key or Shift+F10: the current row's pop-up, shown at pos
    // (viewport coordinates).
    void menu_requested(const QPoint& pos);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The pop-up of the current row, asked for from the keyboard.
    void request_menu();
};
