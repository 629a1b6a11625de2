#pragma once
// How each agent pane's last turn ended when it did not simply finish: failed (with the
// program's error text) or interrupted. The attention roster, the notices and the status that
// callers read say so in place of the last reply; a pane's next turn forgets it. Set on the GUI
// thread before the pane's status is applied, read from any thread; not kept across restarts.
#include <QObject>
#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Agents/AgentDetectionRules.h"

namespace kestrune {

class TurnEndings {
public:
    static TurnEndings& shared();

    void set(const std::string& paneID, TurnEnding ending) {
        std::lock_guard lock(mutex_);
        endings_[paneID] = std::move(ending);
    }
    void clear(const std::string& paneID) {
        std::lock_guard lock(mutex_);
        endings_.erase(paneID);
    }
    std::optional<TurnEnding> find(const std::string& paneID) const {
        std::lock_guard lock(mutex_);
        auto it = endings_.find(paneID);
        if (it == endings_.end()) return std::nullopt;
        return it->second;
    }
    // "failed: <text>" or "interrupted", for the roster.
    static std::string describe(const TurnEnding& ending);
    // Why the pane's last turn failed, for callers of its status; nothing when it did not.
    std::optional<std::string> failureReason(const std::string& paneID) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, TurnEnding> endings_;
};

// The turns their program is retrying now (opencode after a server error: its words, its attempt),
// by pane: the header and the attention roster say so while the pane reads running. Set and read
// on the GUI thread; `changed` tells the views of the pane whose retry came, moved or ended.
class TurnRetries : public QObject {
    Q_OBJECT
public:
    struct Retry {
        std::string message;
        int attempt = 0;
        bool operator==(const Retry&) const = default;
    };
    static TurnRetries& shared();

    void set(const std::string& paneID, std::optional<Retry> retry);
    std::optional<Retry> find(const std::string& paneID) const;
    std::set<std::string> paneIDs() const {
        std::set<std::string> ids;
        for (const auto& [id, retry] : retries_) ids.insert(id);
        return ids;
    }
    // "retrying (attempt 4): Internal server error".
    static std::string describe(const Retry& retry);
    // The note opencode's status plugin keeps beside the pane's status word; none when it is not
    // retrying or the note is no retry.
    static std::optional<Retry> parseNote(const std::string& text);

Q_SIGNALS:
    void changed(const QString& paneID);

private:
    std::map<std::string, Retry> retries_;
};

}  // namespace kestrune
