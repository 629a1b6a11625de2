#pragma once
// One terminal host per pane id; hosts are torn down when their panes go away.
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace kestrune {

class TerminalHost;
class DaemonPTYClient;

class PaneHostStore : public QObject {
    Q_OBJECT
public:
    explicit PaneHostStore(QObject* parent = nullptr);
    ~PaneHostStore() override;

    // The pane's host, created on first use; its remote client is set to `remoteClient` every time.
    TerminalHost* host(const QString& paneID, std::shared_ptr<DaemonPTYClient> remoteClient = nullptr);
    TerminalHost* existingHost(const QString& paneID) const;
    void close(const QString& paneID);
    void closeAll(const std::vector<QString>& paneIDs);
    void retainOnly(const std::set<QString>& keep);
    size_t count() const { return hosts_.size(); }

    // What else forgets a pane when it closes (pending skill notices, chat state).
    static std::vector<std::function<void(const QString& paneID)>>& paneForgetters();

private:
    void forget(const QString& paneID);
    std::map<QString, std::unique_ptr<TerminalHost>> hosts_;
};

}  // namespace kestrune
