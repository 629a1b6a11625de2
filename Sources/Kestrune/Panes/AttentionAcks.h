#pragma once
// The alerting panes the user has already acknowledged by focusing them, so the attention roster
// tells new alerts from seen ones. Kept for the life of the process.
#include <QObject>
#include <QStringList>
#include <set>
#include <string>

namespace kestrune {

class AttentionAcks : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList paneIDs READ paneIDList NOTIFY paneIDsChanged)
public:
    static AttentionAcks& shared();
    explicit AttentionAcks(QObject* parent = nullptr) : QObject(parent) {}

    const std::set<std::string>& paneIDs() const { return paneIDs_; }
    void setPaneIDs(std::set<std::string> ids);
    Q_INVOKABLE bool contains(const QString& paneID) const { return paneIDs_.count(paneID.toStdString()) > 0; }
    QStringList paneIDList() const;

Q_SIGNALS:
    void paneIDsChanged();

private:
    std::set<std::string> paneIDs_;
};

}  // namespace kestrune
