#pragma once
// The rows of one layer of the board editor (node cards, links, stage pills, group frames),
// keyed by item id: replacing the rows keeps the delegate of every item still there, so a live
// run's badges update a card in place.
#include <QAbstractListModel>
#include <QVariantMap>
#include <vector>

#include <QtQml/qqmlregistration.h>

namespace kestrune {

class WorkflowCanvasItemModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows belong to the board editor")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString key;
        QVariantMap values;
        bool operator==(const Row&) const = default;
    };
    enum Role { keyRole = Qt::UserRole + 1, valuesRole };

    using QAbstractListModel::QAbstractListModel;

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
    int indexOf(const QString& key, int from = 0) const;
    std::vector<Row> rows_;
};

}  // namespace kestrune
