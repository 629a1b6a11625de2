#pragma once
// Rows of the sidebar for QML, each an id and a map of the values its delegate binds to.
// Replacing the rows keeps every row whose id is still there (moved, not removed and inserted),
// so a change reuses the delegates of the rows that stay.
#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Platform/KeyedListModel.h"

namespace kestrune {

class SidebarRowsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows belong to the sidebar")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString id;
        QVariantMap values;
        bool operator==(const Row&) const = default;
    };
    enum Role { idRole = Qt::UserRole + 1, rowRole };

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    // The values of the row with that id; empty when there is none.
    Q_INVOKABLE QVariantMap row(const QString& id) const;
    void setRows(std::vector<Row> rows);
    // The row of that id takes these values, told when they differ; nothing when there is none.
    void setRow(Row row);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

}  // namespace kestrune
