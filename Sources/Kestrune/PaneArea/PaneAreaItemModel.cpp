#include "PaneArea/PaneAreaItemModel.h"

#include <set>

namespace kestrune {

int PaneAreaItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PaneAreaItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[size_t(index.row())];
    if (role == keyRole) return row.key;
    if (role == valuesRole) return row.values;
    return {};
}

QHash<int, QByteArray> PaneAreaItemModel::roleNames() const { return {{keyRole, "itemKey"}, {valuesRole, "values"}}; }

const PaneAreaItemModel::Row* PaneAreaItemModel::row(const QString& key) const {
    int at = indexOf(key, 0);
    return at < 0 ? nullptr : &rows_[size_t(at)];
}

int PaneAreaItemModel::indexOf(const QString& key, int from) const {
    for (int i = from; i < count(); ++i)
        if (rows_[size_t(i)].key == key) return i;
    return -1;
}

void PaneAreaItemModel::setRows(std::vector<Row> rows) {
    const int before = count();
    std::set<QString> wanted;
    for (const auto& r : rows) wanted.insert(r.key);
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.count(rows_[size_t(i)].key)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    for (int i = 0; i < int(rows.size()); ++i) {
        const Row& next = rows[size_t(i)];
        int at = indexOf(next.key, i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, next);
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            Row moved = rows_[size_t(at)];
            rows_.erase(rows_.begin() + at);
            rows_.insert(rows_.begin() + i, moved);
            endMoveRows();
        }
        if (!(rows_[size_t(i)] == next)) {
            rows_[size_t(i)] = next;
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace kestrune
