#pragma once
// One line of each Claude or Codex pane's last reply, with the time it was taken; the shared
// store keeps them in the user defaults, for the panes a restart brings back. A refresh reads the
// reply at once; while the read still gives the reply the pane had before (the turn's reply not
// yet in its transcript, or the pane's session not yet reported), the pane waits for it: it is
// read again whenever its transcript file changes or the pane's session becomes known, until a
// new reply is read, the pane's next turn starts or a newer refresh takes over.
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Support/Dates.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class SessionRegistry;
class UserDefaults;

class PaneDigestStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap digests READ digests NOTIFY changed)
public:
    struct Digest {
        std::string text;
        Date date;
        bool operator==(const Digest&) const = default;
    };
    using ReplyResolver = std::function<std::optional<std::string>(const std::string& paneID, AgentPane::Kind kind,
                                                                   const std::string& cwd)>;
    // The file the pane's reply is read from, once its session is known.
    using TranscriptLocator = std::function<std::optional<std::filesystem::path>(const std::string& paneID, AgentPane::Kind kind)>;
    static constexpr size_t maxChars = 200;

    // The built-in resolver and locator read the agent's own transcript or session log.
    explicit PaneDigestStore(ReplyResolver resolveReply = builtInResolver(), TranscriptLocator locate = builtInLocator(),
                             QObject* parent = nullptr);
    static PaneDigestStore& shared();
    static ReplyResolver builtInResolver();
    static TranscriptLocator builtInLocator();
    // Over `sessions` and the agents' log roots `claudeProjects` and `codexSessions`.
    static ReplyResolver resolverOver(const SessionRegistry& sessions, std::filesystem::path claudeProjects,
                                      std::filesystem::path codexSessions);
    static TranscriptLocator locatorOver(const SessionRegistry& sessions, std::filesystem::path claudeProjects,
                                         std::filesystem::path codexSessions);

    ReplyResolver resolveReply;
    TranscriptLocator locateTranscript;
    const std::map<std::string, Digest>& byPane() const { return byPane_; }
    std::optional<int> generation(const std::string& paneID) const;

    void refresh(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd);
    void applyIfCurrent(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd, int generation);
    // The pane's next turn has started: what it still waited for is no longer this turn's.
    void turnStarted(const std::string& paneID);
    // The panes' session records changed: a waiting pane whose transcript is now known (or
    // another) is read from it.
    void sessionsChanged();
    bool isWaiting(const std::string& paneID) const { return waiting_.count(paneID) > 0; }
    void retainOnly(const std::set<std::string>& paneIDs);
    void forget(const std::string& paneID);
    // Keeps the lines in `defaults` from now on, starting with what it kept (an entry that is no
    // digest is left out), so a pane's row shows its last reply again after a restart.
    static constexpr const char* defaultsKey = "Kestrune.paneDigests";
    void keepIn(UserDefaults* defaults);

    // Pane id -> digest text, for the views.
    QVariantMap digests() const;

Q_SIGNALS:
    void changed();

private:
    struct Waiting {
        AgentPane::Kind kind;
        std::string cwd;
        std::optional<std::string> before;
        std::optional<std::filesystem::path> transcript;
        std::set<std::string> watched;
    };
    void apply(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd);
    bool isNew(const std::string& paneID, const std::optional<std::string>& before) const;
    void readWaiting(const std::string& paneID);
    void locateAndWatch(const std::string& paneID);
    void unwatch(const std::string& paneID, const std::string& path);
    void stopWaiting(const std::string& paneID);
    void pathChanged(const QString& path);
    void save();
    std::map<std::string, Digest> byPane_;
    std::map<std::string, int> generation_;
    std::map<std::string, Waiting> waiting_;
    // Each watched path with the panes that wait on it.
    std::map<std::string, std::set<std::string>> watchers_;
    QFileSystemWatcher watcher_;
    std::set<std::string> changedPanes_;
    QTimer readChanged_;
    UserDefaults* kept_ = nullptr;
};

}  // namespace kestrune
