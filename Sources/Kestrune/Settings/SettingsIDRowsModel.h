#pragma once
// The rows of a settings list as ids only: delegates read their values through the page's
// controller, so a row being typed into keeps its delegate while its values change, and a
// change of the list moves only the rows that came or went.
#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class SettingsIDRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a settings page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { RowIDRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int count() const { return int(ids_.size()); }
    const QStringList& ids() const { return ids_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(ids_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{RowIDRole, "rowID"}}; }

    void setIDs(const QStringList& ids);

Q_SIGNALS:
    void countChanged();

private:
    QStringList ids_;
};

}  // namespace kestrune
