// lvMain's view: a report list whose rows can be dragged within the list
// only, and which tells the window of right-clicks.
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

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
