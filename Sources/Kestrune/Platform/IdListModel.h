#pragma once
// A list of records keyed by id for QML. Replacing the rows keeps every row whose id is still
// there (moved, not removed and inserted), so views keep the delegates of records that stay.
#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Platform/KeyedListModel.h"

namespace kestrune {

class IdListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("lists belong to their window model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString id;
        QString name;
        QString kind;
        bool selected = false;
        bool operator==(const Row&) const = default;
    };
    enum Role { idRole = Qt::UserRole + 1, nameRole, kindRole, selectedRole };

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    void setRows(std::vector<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> rows_;
};

}  // namespace kestrune
