/*
 * Serves rows of a key and a value map to QML, with row updates left to the keyed base's
 * replaceRows, as rows_ is the only state.
 */
#include "Platform/KeyedValuesModel.h"

namespace kestrune {

int KeyedValuesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedValuesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[size_t(index.row())];
    if (role == keyRole) return row.key;
    if (role == valuesRole) return row.values;
    return {};
}

QHash<int, QByteArray> KeyedValuesModel::roleNames() const { return {{keyRole, "itemKey"}, {valuesRole, "values"}}; }

// Returns the first match, or null. The pointer leads into rows_, so it must not be kept across
// setRows.
const KeyedValuesModel::Row* KeyedValuesModel::row(const QString& key) const {
    int at = indexOf<Row, &Row::key>(rows_, key);
    return at < 0 ? nullptr : &rows_[size_t(at)];
}

void KeyedValuesModel::setRows(std::vector<Row> next) {
    if (replaceRows<Row, &Row::key>(rows_, std::move(next))) Q_EMIT countChanged();
}

}  // namespace kestrune
