/*
 * Keeps a flat list of keyed rows for a view and turns each new list into the fewest kinds of
 * change it needs: removals first, then inserts, moves and value updates from front to back. Rows
 * whose key persists are kept, not rebuilt.
 */
#include "Canvas/WorkflowCanvasItemModel.h"

#include <set>

namespace kestrune {

int WorkflowCanvasItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant WorkflowCanvasItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[size_t(index.row())];
    if (role == keyRole) return row.key;
    if (role == valuesRole) return row.values;
    return {};
}

QHash<int, QByteArray> WorkflowCanvasItemModel::roleNames() const {
    return {{keyRole, "itemKey"}, {valuesRole, "values"}};
}

int WorkflowCanvasItemModel::indexOf(const QString& key, int from) const {
    for (int i = from; i < count(); ++i)
        if (rows_[size_t(i)].key == key) return i;
    return -1;
}

// The pointer leads into rows_ and is no longer valid once setRows changes the list.
const WorkflowCanvasItemModel::Row* WorkflowCanvasItemModel::row(const QString& key) const {
    int at = indexOf(key);
    return at < 0 ? nullptr : &rows_[size_t(at)];
}

void WorkflowCanvasItemModel::setRows(std::vector<Row> next) {
    const size_t before = rows_.size();
    std::set<QString> wanted;
    for (const auto& r : next) wanted.insert(r.key);
    // Runs backwards so that an erase does not shift rows still to be checked.
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.count(rows_[size_t(i)].key)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    for (int i = 0; i < int(next.size()); ++i) {
        Row& row = next[size_t(i)];
        // Rows before i are final, so the search starts at i, and a found row can only move
        // forward.
        int at = indexOf(row.key, i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, std::move(row));
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            Row moved = std::move(rows_[size_t(at)]);
            rows_.erase(rows_.begin() + at);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
        }
        if (!(rows_[size_t(i)] == row)) {
            rows_[size_t(i)] = std::move(row);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    // Swapping one key for another keeps the size, so it signals no count change.
    if (rows_.size() != before) Q_EMIT countChanged();
}

}  // namespace kestrune
