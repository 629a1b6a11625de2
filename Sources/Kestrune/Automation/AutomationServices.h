#pragma once
// Where the services that automation methods hand their work to register themselves. Until a
// service is registered, its methods answer that it is not available.
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "Automation/AutomationWire.h"
#include "Git/Forge.h"
#include "Git/MergeConfirmations.h"
#include "Review/MergeGate.h"
#include "Support/Result.h"

namespace kestrune {

// The review side of a merge: the confirmations the user answers and the merge gate's pass (its
// checks, the per-repository line and the squash merge). All on the GUI thread.
class MergeServiceAPI {
public:
    virtual ~MergeServiceAPI() = default;
    // The pending confirmations the user sees; call confirmationsChanged() after changing them.
    virtual MergeConfirmations& confirmations() = 0;
    virtual void confirmationsChanged() {}
    // MergeGate::merge: the same checks and line as every other merge into the main checkout.
    virtual QCoro::Task<Result<void, MergeRefusal>> merge(MergeGate::Request request) = 0;
};

// Forge access for repositories: their origin's forge, a client built with the stored account
// and the push of a branch.
class ForgeServiceAPI {
public:
    virtual ~ForgeServiceAPI() = default;
    virtual std::optional<ForgeRemote> remote(const std::string& repoPath) = 0;
    // The error is the service's own text ("No forge account is configured for …"). The origin
    // and the token are read off the GUI thread.
    virtual QCoro::Task<Result<std::shared_ptr<Forge>, std::string>> forge(std::string repoPath) = 0;
    virtual QCoro::Task<Result<void, std::string>> push(std::string branch, std::string cwd) = 0;
};

// The plan view: where a plan's page is written, and the watch that writes it again after the
// plan changes and announces it (AppCommands::planViewUpdated).
class PlanViewServiceAPI {
public:
    virtual ~PlanViewServiceAPI() = default;
    virtual std::string pagePath(const std::string& planPath) = 0;
    virtual void watch(const std::string& planPath) = 0;
};

class AutomationServices {
public:
    static AutomationServices& shared();
    std::shared_ptr<MergeServiceAPI> merges;
    std::shared_ptr<ForgeServiceAPI> forges;
    std::shared_ptr<PlanViewServiceAPI> plans;

private:
    AutomationServices() = default;
};

}  // namespace kestrune
