#pragma once
// Holds each tool-approval request of the approval hook until the user answers, a standing grant
// answers at once, or the time-out denies it. Every operation runs on the broker's scheduler
// (call them there); answers arrive through the request's completion.
#include <functional>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Agents/AgentApprovalDecision.h"
#include "Agents/ClaudeHooksSettings.h"
#include "Support/Scheduler.h"

namespace kestrune {

class ApprovalBroker {
public:
    struct Pending {
        std::string id;
        std::string tool;
        std::string detail;
        std::string paneID;
        bool operator==(const Pending&) const = default;
    };
    using Completion = std::function<void(AgentApprovalDecision)>;

    static constexpr double defaultTimeout = 300;
    static constexpr double minTimeout = 0.001;
    static constexpr double maxTimeout = 540;
    // What Claude allows the hook; above maxTimeout, so the broker always answers first.
    static constexpr int hookTimeout = ClaudeHooksSettings::approvalHookTimeout;

    // The time-out is clamped to minTimeout...maxTimeout; not-a-number becomes minTimeout.
    explicit ApprovalBroker(Scheduler& scheduler, double timeout = defaultTimeout);
    ~ApprovalBroker();

    double timeout() const { return timeout_; }
    std::vector<Pending> pending() const;
    void request(const std::string& id, const std::string& tool, const std::string& detail, const std::string& paneID,
                 Completion completion);
    bool resolve(const std::string& id, AgentApprovalDecision decision);
    void clearGrants(const std::string& paneID);
    // How a request was answered through resolve (the last few hundred); nothing for one still
    // open, timed out or never seen. Lets a late second answer tell "answered elsewhere" from
    // "denied".
    std::optional<AgentApprovalDecision> answered(const std::string& id) const;

private:
    struct Waiting {
        Completion completion;
        Scheduler::TaskID timer = 0;
        std::string grantKey;
    };
    static std::string grantKey(const std::string& paneID, const std::string& tool) { return paneID + "\n" + tool; }
    void answer(const std::string& id, AgentApprovalDecision decision);

    Scheduler& scheduler_;
    double timeout_;
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, Pending> open_;
    std::set<std::string> sessionAllowed_;
    std::map<std::string, AgentApprovalDecision> answered_;
    std::deque<std::string> answeredOrder_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
