/*
 * Serves rows of id, name, kind and selected flag to QML; a new set goes through the keyed base's
 * replaceRows, which edits rows_ in place and sends the row signals.
 */
#include "Platform/IdListModel.h"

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

void IdListModel::setRows(std::vector<Row> rows) {
    // A rename or a reorder leaves the length as it was, so it sends no countChanged.
    if (replaceRows(rows_, std::move(rows))) Q_EMIT countChanged();
}

}  // namespace kestrune
