// The rows of lvMain: the engine's texts, check boxes and colours, sorted by
// the window's comparison. Lives on the window's thread.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "ui/window/row_order.h"

class test_list_model : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit test_list_model(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A click on a row's check box: reported as check_clicked, the mark itself
    // changes only once the engine has changed the test.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::DropActions supportedDropActions() const override;

    // Appends a row; replaces the row's cells and counters (column -1: the
    // check box); removes a row. Unknown handles are ignored.
    void add_row(const list_row& row);
    void change_row(const list_row& row, int column);
    void remove_row(row_handle handle);

    // Orders the rows by row_compare, keeping the selection (persistent
    // indexes follow their rows).
    void sort_rows(int column, int direction);
    // Moves the row at from to stand immediately before the row at before.
    void move_row(int from, int before);

    int index_of(row_handle handle) const;  // -1 when unknown
    const list_row& row(int index) const { return rows_[index]; }
    int size() const { return static_cast<int>(rows_.size()); }
    // Sets the explicit position the rows' copies remember (after a drop).
    void set_order(int index, int order) { rows_[index].state.order = order; }

    // The colour settings and "now" the painting uses.
    void set_colours(int colour_failure, int highlight_hours);
    int colour_failure() const { return colour_failure_; }
    int highlight_hours() const { return highlight_hours_; }

signals:
    // The user clicked the check box of the row at index, asking for on.
    void check_clicked(int index, bool on);

private:
    std::vector<list_row> rows_;
    int colour_failure_ = 0;
    int highlight_hours_ = 0;
};
