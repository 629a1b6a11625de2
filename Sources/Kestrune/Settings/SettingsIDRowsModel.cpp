#include "Settings/SettingsIDRowsModel.h"

namespace kestrune {

QVariant SettingsIDRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= ids_.size() || role != RowIDRole) return {};
    return ids_[index.row()];
}

void SettingsIDRowsModel::setIDs(const QStringList& ids) {
    if (ids == ids_) return;
    const int before = int(ids_.size());
    // Rows that went, from the end so the indexes stay right.
    for (int i = int(ids_.size()) - 1; i >= 0; --i) {
        if (ids.contains(ids_[i])) continue;
        beginRemoveRows({}, i, i);
        ids_.removeAt(i);
        endRemoveRows();
    }
    // The survivors keep their order: new rows go in where they belong; a reorder resets.
    QStringList kept;
    for (const auto& id : ids)
        if (ids_.contains(id)) kept << id;
    if (kept != ids_) {
        beginResetModel();
        ids_ = ids;
        endResetModel();
    } else {
        for (int i = 0; i < ids.size(); ++i) {
            if (i < ids_.size() && ids_[i] == ids[i]) continue;
            beginInsertRows({}, i, i);
            ids_.insert(i, ids[i]);
            endInsertRows();
        }
    }
    if (int(ids_.size()) != before) Q_EMIT countChanged();
}

}  // namespace kestrune
