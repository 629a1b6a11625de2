#pragma once
// A list of keyed rows for the pane area's views (pane slots, dividers, chips). Replacing the
// rows keeps every row whose key is still there, moved rather than removed and inserted, so a
// delegate (and the terminal item it shows) lives as long as its key does.
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Platform/KeyedListModel.h"

namespace kestrune {

class PaneAreaItemModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows belong to the pane area")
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
    void setRows(std::vector<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

}  // namespace kestrune
