#pragma once
// Keeps squash merges into a main checkout orderly: one line of panes per repository, the
// checks every merge makes (no agent running in the main checkout, branch not behind its base)
// and the checkout-drift record. Used on the GUI thread; git runs on ReviewWork's pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "Git/CheckoutDrift.h"
#include "Git/MergeQueue.h"
#include "Support/Result.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

// Why a merge did not happen; the automation layer answers with `code()` and `message()`.
struct MergeRefusal {
    enum class Kind {
        checkoutBusy,      // names: the panes running in the main checkout
        mergeBranchStale,  // count: commits of the base the branch lacks
        mergePending,      // the pane already has a place in the repository's line
        leftQueue,         // the place was taken away while waiting
        cancelled,         // the merge's owner gave up while waiting
        noWorkspace,       // the workspace closed while waiting
        failed,            // the squash merge failed: detail is its text
    };
    Kind kind = Kind::failed;
    std::vector<std::string> names;
    int count = 0;
    std::string detail;

    static MergeRefusal busy(std::vector<std::string> names) { return {Kind::checkoutBusy, std::move(names), 0, {}}; }
    static MergeRefusal stale(int count) { return {Kind::mergeBranchStale, {}, count, {}}; }
    static MergeRefusal pending() { return {Kind::mergePending, {}, 0, {}}; }
    static MergeRefusal failure(std::string detail) { return {Kind::failed, {}, 0, std::move(detail)}; }

    std::string message() const;
    // The automation error code (AutomationErrorCode) of the refusal.
    int64_t code() const;
    bool operator==(const MergeRefusal&) const = default;
};

class MergeGate : public QObject {
    Q_OBJECT
public:
    static MergeGate& shared();
    MergeGate();

    MergeQueue queue;
    CheckoutDrift drift;

    // How often a waiting merge looks at its place.
    std::chrono::milliseconds pollInterval{300};

    static Result<void, MergeRefusal> requireIdleCheckout(const WorkspaceSpace& space);
    // Blocking (git): refuses a branch one or more commits behind the main checkout's branch.
    static Result<void, MergeRefusal> requireUpToDate(const std::string& repoPath, const std::string& branch);
    // Commits of the base (the main checkout's branch, else "main") the branch lacks; 0 when unknown.
    static int commitsBehindBase(const std::string& repoPath, const std::string& branch);

    struct Request {
        std::string repoPath;      // the main checkout: the line's key
        std::string worktreePath;  // merged from
        std::string branch;        // the worktree's branch
        std::string paneID;        // the identity in the line
        // The workspace as it is now; nothing once it has closed. Asked before queuing and at the head.
        std::function<std::optional<WorkspaceSpace>()> space;
        // Read when the squash merge starts.
        std::function<std::string()> commitMessage;
        // Once, when the merge has to wait: the merges ahead.
        std::function<void(int ahead)> onQueued;
        // Asked at every poll; true gives up the place.
        std::function<bool()> cancelled;
    };

    // Idle check, queue, wait, idle check, staleness, squash merge; the place is released on every
    // way out, a cancelled wait included. A waiter whose place was taken away stops waiting.
    QCoro::Task<Result<void, MergeRefusal>> merge(Request request);

    // Takes the pane out of every line (its pane closed); its waiting merge stops.
    void forgetPane(const std::string& paneID);

Q_SIGNALS:
    void queueChanged();

private:
    struct Place;
    uint64_t admit(const std::string& repoPath, const std::string& paneID);
    bool holds(const std::string& repoPath, const std::string& paneID, uint64_t ticket) const;
    void release(const std::string& repoPath, const std::string& paneID, uint64_t ticket);

    uint64_t nextTicket_ = 0;
    std::map<std::pair<std::string, std::string>, uint64_t> tickets_;
};

}  // namespace kestrune
