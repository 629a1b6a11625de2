#pragma once
// QML's view of the application's one PendingMergeCenter: the frontmost request and the
// answers of the confirmation sheet.
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class PendingMerges : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool hasFrontmost READ hasFrontmost NOTIFY changed)
    // paneID, branch, target, message, provenance, explanation, rationale (empty when none).
    Q_PROPERTY(QVariantMap frontmost READ frontmost NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit PendingMerges(QObject* parent = nullptr);
    bool hasFrontmost() const;
    QVariantMap frontmost() const;
    int count() const;
    Q_INVOKABLE void approve(const QString& paneID);
    Q_INVOKABLE void decline(const QString& paneID);

Q_SIGNALS:
    void changed();
};

}  // namespace kestrune
