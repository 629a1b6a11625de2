#include "Automation/AutomationWire.h"

#include "Automation/AppPaths.h"

namespace kestrune {

bool fromJSON(const Json& j, OKResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok);
}

Json toJSON(const OKResult& r) { return Json{{"ok", r.ok}}; }

bool fromJSON(const Json& j, RPCError& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("code", r.code) && o.map("message", r.message);
}

Json toJSON(const RPCError& r) { return Json{{"code", r.code}, {"message", r.message}}; }

bool fromJSON(const Json& j, RPCHeader& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("id", r.id) && o.map("method", r.method);
}

const WireNames<AutomationMethod>& automationMethodNames() {
    using M = AutomationMethod;
    static const WireNames<AutomationMethod> names{{
        {M::listWorkspaces, "listWorkspaces"},
        {M::createTab, "createTab"},
        {M::splitPane, "splitPane"},
        {M::launchProfile, "launchProfile"},
        {M::sendText, "sendText"},
        {M::readScreen, "readScreen"},
        {M::paneStatus, "paneStatus"},
        {M::waitIdle, "waitIdle"},
        {M::closePane, "closePane"},
        {M::closeTab, "closeTab"},
        {M::selectTab, "selectTab"},
        {M::selectWorkspace, "selectWorkspace"},
        {M::workspaceFlag, "workspaceFlag"},
        {M::renameTab, "renameTab"},
        {M::selectPane, "selectPane"},
        {M::renamePane, "renamePane"},
        {M::merge, "merge"},
        {M::createPR, "createPR"},
        {M::resumeSession, "resumeSession"},
        {M::compare, "compare"},
        {M::info, "info"},
        {M::capabilities, "capabilities"},
        {M::createBrowserPane, "createBrowserPane"},
        {M::browserNavigate, "browserNavigate"},
        {M::browserSnapshot, "browserSnapshot"},
        {M::browserClick, "browserClick"},
        {M::browserType, "browserType"},
        {M::browserEval, "browserEval"},
        {M::browserScreenshot, "browserScreenshot"},
        {M::workflowList, "workflowList"},
        {M::workflowRun, "workflowRun"},
        {M::workflowStatus, "workflowStatus"},
        {M::branchStatus, "branchStatus"},
        {M::screenshotPane, "screenshotPane"},
        {M::planOpen, "planOpen"},
        {M::planClaim, "planClaim"},
        {M::workflowCancel, "workflowCancel"},
        {M::agentApproval, "agentApproval"},
    }};
    return names;
}

std::string_view wireName(AutomationMethod method) { return automationMethodNames().name(method); }

std::optional<AutomationMethod> automationMethod(std::string_view name) { return automationMethodNames().value(name); }

const std::vector<AutomationMethod>& allAutomationMethods() {
    static const std::vector<AutomationMethod> all = [] {
        std::vector<AutomationMethod> v;
        for (const auto& [m, n] : automationMethodNames().entries) v.push_back(m);
        return v;
    }();
    return all;
}

namespace AutomationWire {

const std::vector<std::string>& methodNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& [m, n] : automationMethodNames().entries) v.emplace_back(n);
        return v;
    }();
    return names;
}

RPCError invalidParams() { return RPCError(invalidParamsCode, "missing or invalid params"); }

std::filesystem::path socketURL() { return AppPaths::instanceRoot() / "kestrune.sock"; }

}  // namespace AutomationWire

}  // namespace kestrune
