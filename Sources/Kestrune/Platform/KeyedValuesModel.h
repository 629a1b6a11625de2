#pragma once
// Keyed rows of named values for views that lay items out by key (pane slots, dividers, board
// cards, links): replacing the rows keeps every row whose key is still there, moved rather than
// removed and inserted, so a delegate lives as long as its key does. Views read `itemKey` and
// `values`; each folder registers its own subclass for QML.
#include <QString>
#include <QVariantMap>
#include <vector>

#include "Platform/KeyedListModel.h"

namespace kestrune {

class KeyedValuesModel : public KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString key;
        QVariantMap values;
        bool operator==(const Row&) const = default;
    };
    enum Role { keyRole = Qt::UserRole + 1, valuesRole };

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    const Row* row(const QString& key) const;
    // Removes, moves, inserts and refreshes rows so that the model holds `next`.
    void setRows(std::vector<Row> next);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

}  // namespace kestrune
