#pragma once
// One line of each Claude or Codex pane's last reply, with the time it was taken; the shared
// store keeps them in the user defaults, for the panes a restart brings back. A refresh
// reads the reply at once and again a second later; a newer refresh of the pane voids the
// older delayed read.
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Support/Dates.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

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
    static constexpr size_t maxChars = 200;
    static constexpr int retryMilliseconds = 1000;
    // A turn's reply may reach its transcript late: while the read still gives the reply the pane
    // had before the turn, it is read again, at doubling waits, this many times after the first.
    static constexpr int staleRetries = 4;

    // The built-in resolver reads the agent's own transcript or session log.
    explicit PaneDigestStore(ReplyResolver resolveReply = builtInResolver(), QObject* parent = nullptr);
    static PaneDigestStore& shared();
    static ReplyResolver builtInResolver();

    ReplyResolver resolveReply;
    const std::map<std::string, Digest>& byPane() const { return byPane_; }
    std::optional<int> generation(const std::string& paneID) const;

    void refresh(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd);
    void applyIfCurrent(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd, int generation);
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
    void apply(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd);
    void readLater(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd, int generation,
                   std::optional<std::string> before, int attempt);
    void save();
    std::map<std::string, Digest> byPane_;
    std::map<std::string, int> generation_;
    UserDefaults* kept_ = nullptr;
};

}  // namespace kestrune
