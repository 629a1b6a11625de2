/*
 * Serves a flat list of keyed rows to item views through two roles, the key and the map of values.
 * Lookups scan the rows by key, and replacing the rows emits countChanged only when replaceRows
 * returns true.
 */
#include "PaneArea/PaneAreaItemModel.h"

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
    int at = indexOf<Row, &Row::key>(rows_, key);
    // The pointer aims into rows_, so use it before the rows are next replaced.
    return at < 0 ? nullptr : &rows_[size_t(at)];
}

void PaneAreaItemModel::setRows(std::vector<Row> rows) {
    if (replaceRows<Row, &Row::key>(rows_, std::move(rows))) Q_EMIT countChanged();
}

}  // namespace kestrune
