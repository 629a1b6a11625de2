/*
 * Serves the sidebar's rows to QML by position and by id, and signals changes to the count or to
 * one row's values as setRows and setRow store them.
 */
#include "MainWindow/SidebarRowsModel.h"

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
    int at = indexOf(rows_, id);
    return at < 0 ? QVariantMap() : rows_[static_cast<size_t>(at)].values;
}

void SidebarRowsModel::setRows(std::vector<Row> rows) {
    if (replaceRows(rows_, std::move(rows))) Q_EMIT countChanged();
}

void SidebarRowsModel::setRow(Row row) {
    int at = indexOf(rows_, row.id);
    // An equal row stops here, so delegates are not told to read their bindings again for nothing.
    if (at < 0 || rows_[size_t(at)] == row) return;
    rows_[size_t(at)] = std::move(row);
    // Without a list of roles, dataChanged stands for every role of the row.
    Q_EMIT dataChanged(index(at), index(at));
}

}  // namespace kestrune
