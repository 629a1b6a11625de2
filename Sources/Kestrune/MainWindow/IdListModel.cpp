/*
 * Turns a whole new list of rows into single removals, moves, inserts and updates, matched by id,
 * so views keep the delegates of rows that stay instead of being reset. Each structural change
 * sits between its begin and end call, as Qt's model contract demands.
 */
#include "MainWindow/IdListModel.h"

#include <set>

namespace kestrune {

int IdListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant IdListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case idRole: return row.id;
    case nameRole:
    case Qt::DisplayRole: return row.name;
    case kindRole: return row.kind;
    case selectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> IdListModel::roleNames() const {
    return {{idRole, "itemID"}, {nameRole, "name"}, {kindRole, "kind"}, {selectedRole, "selected"}};
}

int IdListModel::indexOf(const QString& id, int from) const {
    for (int i = from; i < count(); ++i)
        if (rows_[static_cast<size_t>(i)].id == id) return i;
    return -1;
}

// With unique ids, A B C becoming C A D first drops B, then moves C from 1 to 0, finds A in place
// and inserts D at 2.
void IdListModel::setRows(std::vector<Row> rows) {
    const int before = count();
    std::set<QString> wanted;
    for (const auto& r : rows) wanted.insert(r.id);
    // 1. Rows whose id is gone, from the back so indices stay valid.
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.count(rows_[static_cast<size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // 2. Walk the new order: move rows that stay into place, insert new ones, refresh changed ones.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& next = rows[static_cast<size_t>(i)];
        // Rows before i are already final, so the search starts at i and a match is never earlier
        // than i.
        int at = indexOf(next.id, i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, next);
            endInsertRows();
            continue;
        }
        if (at != i) {
            // Since the row always moves up, the destination is simply i, without the offset Qt
            // needs for downward moves.
            beginMoveRows({}, at, at, {}, i);
            Row moved = rows_[static_cast<size_t>(at)];
            rows_.erase(rows_.begin() + at);
            rows_.insert(rows_.begin() + i, moved);
            endMoveRows();
        }
        if (!(rows_[static_cast<size_t>(i)] == next)) {
            rows_[static_cast<size_t>(i)] = next;
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    // Compares only the totals: three rows replaced by three others emit nothing here.
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace kestrune
