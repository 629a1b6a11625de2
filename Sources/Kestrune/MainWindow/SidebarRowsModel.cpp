#include "MainWindow/SidebarRowsModel.h"

#include <set>

namespace kestrune {

int SidebarRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant SidebarRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case idRole:
    case Qt::DisplayRole: return row.id;
    case rowRole: return row.values;
    default: return {};
    }
}

QHash<int, QByteArray> SidebarRowsModel::roleNames() const { return {{idRole, "itemID"}, {rowRole, "row"}}; }

QVariantMap SidebarRowsModel::row(const QString& id) const {
    int at = indexOf(id);
    return at < 0 ? QVariantMap() : rows_[static_cast<size_t>(at)].values;
}

int SidebarRowsModel::indexOf(const QString& id, int from) const {
    for (int i = from; i < count(); ++i)
        if (rows_[static_cast<size_t>(i)].id == id) return i;
    return -1;
}

void SidebarRowsModel::setRows(std::vector<Row> rows) {
    const int before = count();
    std::set<QString> wanted;
    for (const auto& r : rows) wanted.insert(r.id);
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.count(rows_[static_cast<size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        Row& next = rows[static_cast<size_t>(i)];
        int at = indexOf(next.id, i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, std::move(next));
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            Row moved = std::move(rows_[static_cast<size_t>(at)]);
            rows_.erase(rows_.begin() + at);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
        }
        if (!(rows_[static_cast<size_t>(i)] == next)) {
            rows_[static_cast<size_t>(i)] = std::move(next);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace kestrune
