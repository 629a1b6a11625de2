#pragma once
// The alerting panes the user has already acknowledged by focusing them, so the attention roster
// tells new alerts from seen ones, and the panes a workflow run drives, whose finished turns are
// the run's to read rather than the user's. The acknowledgements are kept in the user defaults,
// so a done the user saw before a restart is not news after it; the run panes last for the
// process.
#include <QObject>
#include <QStringList>
#include <set>
#include <string>

namespace kestrune {

class UserDefaults;

class AttentionAcks : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList paneIDs READ paneIDList NOTIFY paneIDsChanged)
public:
    static AttentionAcks& shared();
    static constexpr const char* defaultsKey = "Kestrune.attentionAcks";
    // Starts with what `defaults` kept (nothing when null or unreadable) and keeps each change there.
    explicit AttentionAcks(UserDefaults* defaults, QObject* parent = nullptr);

    const std::set<std::string>& paneIDs() const { return paneIDs_; }
    void setPaneIDs(std::set<std::string> ids);
    Q_INVOKABLE bool contains(const QString& paneID) const { return paneIDs_.count(paneID.toStdString()) > 0; }
    QStringList paneIDList() const;

    const std::set<std::string>& runPaneIDs() const { return runPaneIDs_; }
    bool isRunPane(const std::string& paneID) const { return runPaneIDs_.count(paneID) > 0; }
    void setRunPane(const std::string& paneID, bool driven);

Q_SIGNALS:
    void paneIDsChanged();
    void runPaneIDsChanged();

private:
    UserDefaults* defaults_ = nullptr;
    std::set<std::string> paneIDs_;
    std::set<std::string> runPaneIDs_;
};

}  // namespace kestrune
