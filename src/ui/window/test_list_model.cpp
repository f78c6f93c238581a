// The list's model: rows kept in display order and re-ordered in place so
// that the view's selection and current row follow their rows.
#include "ui/window/test_list_model.h"

#include <QColor>
#include <algorithm>

#include "ui/shared/shared.h"

// Holds the rows in display order and serves their text, check mark and colours to the view.
// Changes to a row come in by handle, which index_of turns into the current position, because
// sorting and moving shift rows about. Each change to the rows is bracketed or followed by the
// matching Qt notification, which keeps the view and its persistent indexes in step. A click on a
// check box passes through setData and leaves as a signal, without touching the stored row.
test_list_model::test_list_model(QObject* parent) : QAbstractTableModel(parent) {}

int test_list_model::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int test_list_model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ROW_COLUMNS; }

QVariant test_list_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= size()) return {};
    const list_row& r = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromLocal8Bit(r.texts[index.column()]);
        case Qt::CheckStateRole:
            if (index.column() != COL_DESCRIPTION) return {};
            return r.checked ? Qt::Checked : Qt::Unchecked;
        case Qt::BackgroundRole: {
            // The colour is worked out from the current time on each request, so a silver row
            // loses its colour at a later repaint without any change to the row.
            switch (row_colour_of(r, colour_failure_, highlight_hours_, tst_now())) {
                case ROW_RED: return QColor(255, 0, 0);
                case ROW_YELLOW: return QColor(255, 255, 0);
                case ROW_SILVER: return QColor(192, 192, 192);
                default: return {};
            }
        }
        case Qt::ForegroundRole:
            // Coloured rows keep black text whatever the palette.
            if (row_colour_of(r, colour_failure_, highlight_hours_, tst_now()) != ROW_DEFAULT) return QColor(0, 0, 0);
            return {};
        default:
            return {};
    }
}

QVariant test_list_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromLatin1(ui_column_name(section));
}

Qt::ItemFlags test_list_model::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    // The check box shows the enabled bit; a click on it asks the engine for
    // the Enabled command (see setData).
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // Rows without a test still show a check box, but the user cannot toggle it.
    if (index.column() == COL_DESCRIPTION && index.row() < size() && rows_[index.row()].has_test)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool test_list_model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= size() || index.column() != COL_DESCRIPTION)
        return false;
    // r.checked stays as it was; change_row with a negative column is what updates it.
    emit check_clicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::DropActions test_list_model::supportedDropActions() const { return Qt::MoveAction; }

int test_list_model::index_of(row_handle handle) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].handle == handle) return static_cast<int>(i);
    return -1;
}

void test_list_model::add_row(const list_row& row) {
    // Handles stay unique, since index_of finds only the first match.
    if (index_of(row.handle) >= 0) return;
    int at = size();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(row);
    endInsertRows();
}

void test_list_model::change_row(const list_row& row, int column) {
    int i = index_of(row.handle);
    if (i < 0) return;
    list_row& r = rows_[i];
    // A negative column replaces all texts and the check mark; otherwise one text changes and the
    // mark is kept. The counters below are copied in both cases.
    if (column < 0) {
        r.texts = row.texts;
        r.checked = row.checked;
    } else {
        r.texts[column] = row.texts[column];
    }
    r.has_test = row.has_test;
    r.state = row.state;
    // The whole row is announced, not just the changed cell, because the new counters can recolour
    // every column.
    emit dataChanged(index(i, 0), index(i, ROW_COLUMNS - 1));
}

void test_list_model::remove_row(row_handle handle) {
    int i = index_of(handle);
    if (i < 0) return;
    beginRemoveRows(QModelIndex(), i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
}

void test_list_model::sort_rows(int column, int direction) {
    // Must come before the rows move, so that views can save what they hold as persistent indexes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> perm(rows_.size());
    for (size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<int>(i);
    // Sorts positions rather than rows, which leaves a record of where each row came from. Being
    // stable, it keeps rows that compare equal in their present order.
    std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
        return row_compare(rows_[a], rows_[b], column, direction) < 0;
    });
    std::vector<list_row> sorted;
    sorted.reserve(rows_.size());
    for (int i : perm) sorted.push_back(rows_[i]);
    QModelIndexList from = persistentIndexList(), to;
    std::vector<int> where(perm.size());
    // Inverts perm from new-to-old into old-to-new. With perm {2, 0, 1}, where becomes {1, 2, 0}:
    // the row that stood at 2 is now at 0, and a selection on it follows.
    for (size_t i = 0; i < perm.size(); ++i) where[perm[i]] = static_cast<int>(i);
    for (const QModelIndex& idx : from) to.append(index(where[idx.row()], idx.column()));
    rows_.swap(sorted);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void test_list_model::move_row(int from, int before) {
    if (from < 0 || from >= size() || before < 0 || before > size()) return;
    // Both values leave the row where it is, and Qt's beginMoveRows refuses such a move, so
    // endMoveRows must not be reached.
    if (before == from || before == from + 1) return;  // already there
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), before);
    list_row moving = rows_[from];
    rows_.erase(rows_.begin() + from);
    // Erasing shifts later rows up by one. Moving row 1 before row 3 in A B C D leaves A C D, and
    // inserting at 2 gives A C B D.
    rows_.insert(rows_.begin() + (before > from ? before - 1 : before), moving);
    endMoveRows();
}

void test_list_model::set_colours(int colour_failure, int highlight_hours) {
    colour_failure_ = colour_failure;
    highlight_hours_ = highlight_hours;
    // An empty list has no valid index to announce.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(size() - 1, ROW_COLUMNS - 1));
}
