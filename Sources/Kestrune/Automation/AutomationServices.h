#pragma once
// Where the services that automation methods hand their work to register themselves. Until a
// service is registered, its methods answer that it is not available.
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "Automation/AutomationWire.h"
#include "Git/Forge.h"
#include "Support/Result.h"

namespace kestrune {

// Forge access for repositories: their origin's forge, a client built with the stored account
// and the push of a branch.
class ForgeServiceAPI {
public:
    virtual ~ForgeServiceAPI() = default;
    virtual std::optional<ForgeRemote> remote(const std::string& repoPath) = 0;
    // The error is the service's own text ("No forge account is configured for …").
    virtual Result<std::shared_ptr<const Forge>, std::string> forge(const std::string& repoPath) = 0;
    virtual QCoro::Task<Result<void, std::string>> push(std::string branch, std::string cwd) = 0;
};

// Automation methods answered by another subsystem (the browser pane's): given the whole request
// line, it returns the result record as JSON and throws AppActionError for its failures.
class AutomationMethodProvider {
public:
    virtual ~AutomationMethodProvider() = default;
    virtual QCoro::Task<Json> call(AutomationMethod method, Json request) = 0;
};

class AutomationServices {
public:
    static AutomationServices& shared();
    std::shared_ptr<ForgeServiceAPI> forges;
    // createBrowserPane and the browser* methods, and screenshots of browser panes.
    std::shared_ptr<AutomationMethodProvider> browser;

private:
    AutomationServices() = default;
};

}  // namespace kestrune
