/*
 * Ties each automation method to its wire name and record types at compile time, then gives
 * servers a way from a method known at run time to those types. The entries are full
 * specialisations of MethodRecords; the helpers after them count the entries and build a
 * dispatcher over that count. A server would pick the method with withMethod and, inside the
 * callback, use respond to decode the params, run the handler and form the reply. The entries must
 * stand before the counting code, which looks them up.
 */
#pragma once
// The automation method table: each method's wire name, parameter record and result record
// (MethodRecords<M>::name, ::Params, ::Result). The client's typed call, the command line, the
// MCP tool table and servers all read it; a method's wire name is written here only.
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "Automation/AutomationWire.h"
#include "Automation/BrowserMethodRecords.h"
#include "Automation/ListingMethodRecords.h"
#include "Automation/PaneMethodRecords.h"
#include "Automation/ReviewMethodRecords.h"
#include "Automation/TabMethodRecords.h"
#include "Automation/WorkflowMethodRecords.h"

namespace kestrune {

// NoParams stands for a method without arguments, so that generic code can name Params for it like
// for the others. The order of the entries is free: they are found by enumerator and not by
// position.
template <>
struct MethodRecords<AutomationMethod::listWorkspaces> {
    // The string is the protocol itself: changing it breaks peers that still send the old word,
    // whereas the enumerator can be renamed freely.
    static constexpr std::string_view name = "listWorkspaces";
    using Params = NoParams;
    using Result = ListWorkspacesResult;
};
template <>
struct MethodRecords<AutomationMethod::createTab> {
    static constexpr std::string_view name = "createTab";
    using Params = CreateTabParams;
    using Result = CreateTabResult;
};
// PaneResult is also the answer of selectPane, renamePane and createBrowserPane, so a field added
// to it shows up in all four.
template <>
struct MethodRecords<AutomationMethod::splitPane> {
    static constexpr std::string_view name = "splitPane";
    using Params = SplitPaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::launchProfile> {
    static constexpr std::string_view name = "launchProfile";
    using Params = LaunchParams;
    using Result = LaunchResult;
};
// OKResult is shared with closePane and with the browser's navigate, click and type methods. A
// method that has to return more needs a record of its own.
template <>
struct MethodRecords<AutomationMethod::sendText> {
    static constexpr std::string_view name = "sendText";
    using Params = SendTextParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::readScreen> {
    static constexpr std::string_view name = "readScreen";
    using Params = ReadScreenParams;
    using Result = ReadScreenResult;
};
template <>
struct MethodRecords<AutomationMethod::paneStatus> {
    static constexpr std::string_view name = "paneStatus";
    using Params = PaneStatusParams;
    using Result = PaneStatusResult;
};
// Has two answer shapes. The client's typed call and respond both use Result, the single pane's
// status; for a batch a caller names the other type, as in
// call<MethodRecords<AutomationMethod::waitIdle>::ListResult>(name, params).
template <>
struct MethodRecords<AutomationMethod::waitIdle> {
    static constexpr std::string_view name = "waitIdle";
    using Params = WaitIdleParams;
    using Result = PaneStatusResult;
    // The answer when a non-empty "paneIDs" is given: the array itself.
    using ListResult = std::vector<PaneWaitStatus>;
};
template <>
struct MethodRecords<AutomationMethod::closePane> {
    static constexpr std::string_view name = "closePane";
    using Params = ClosePaneParams;
    using Result = OKResult;
};
// closeTab and selectTab take the same TabRefParams, and with renameTab they answer with
// createTab's result record. A change made for one of them reaches the others.
template <>
struct MethodRecords<AutomationMethod::closeTab> {
    static constexpr std::string_view name = "closeTab";
    using Params = TabRefParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::selectTab> {
    static constexpr std::string_view name = "selectTab";
    using Params = TabRefParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::selectWorkspace> {
    static constexpr std::string_view name = "selectWorkspace";
    using Params = SelectWorkspaceParams;
    using Result = WorkspaceResult;
};
template <>
struct MethodRecords<AutomationMethod::workspaceFlag> {
    static constexpr std::string_view name = "workspaceFlag";
    using Params = WorkspaceFlagParams;
    using Result = WorkspaceFlagResult;
};
template <>
struct MethodRecords<AutomationMethod::renameTab> {
    static constexpr std::string_view name = "renameTab";
    using Params = RenameTabParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::selectPane> {
    static constexpr std::string_view name = "selectPane";
    using Params = SelectPaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::renamePane> {
    static constexpr std::string_view name = "renamePane";
    using Params = RenamePaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::merge> {
    static constexpr std::string_view name = "merge";
    using Params = MergeParams;
    using Result = MergeResult;
};
template <>
struct MethodRecords<AutomationMethod::createPR> {
    static constexpr std::string_view name = "createPR";
    using Params = CreatePRParams;
    using Result = CreatePRResult;
};
template <>
struct MethodRecords<AutomationMethod::resumeSession> {
    static constexpr std::string_view name = "resumeSession";
    using Params = ResumeSessionParams;
    using Result = ResumeSessionResult;
};
template <>
struct MethodRecords<AutomationMethod::compare> {
    static constexpr std::string_view name = "compare";
    using Params = CompareParams;
    using Result = CompareResult;
};
template <>
struct MethodRecords<AutomationMethod::info> {
    static constexpr std::string_view name = "info";
    using Params = InfoParams;
    using Result = InfoResult;
};
// Needs no arguments, like listWorkspaces.
template <>
struct MethodRecords<AutomationMethod::capabilities> {
    static constexpr std::string_view name = "capabilities";
    using Params = NoParams;
    using Result = CapabilitiesResult;
};
template <>
struct MethodRecords<AutomationMethod::createBrowserPane> {
    static constexpr std::string_view name = "createBrowserPane";
    using Params = CreateBrowserPaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::browserNavigate> {
    static constexpr std::string_view name = "browserNavigate";
    using Params = BrowserNavigateParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::browserSnapshot> {
    static constexpr std::string_view name = "browserSnapshot";
    using Params = BrowserSnapshotParams;
    using Result = BrowserSnapshotResult;
};
template <>
struct MethodRecords<AutomationMethod::browserClick> {
    static constexpr std::string_view name = "browserClick";
    using Params = BrowserClickParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::browserType> {
    static constexpr std::string_view name = "browserType";
    using Params = BrowserTypeParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::browserEval> {
    static constexpr std::string_view name = "browserEval";
    using Params = BrowserEvalParams;
    using Result = BrowserEvalResult;
};
template <>
struct MethodRecords<AutomationMethod::browserScreenshot> {
    static constexpr std::string_view name = "browserScreenshot";
    using Params = BrowserScreenshotParams;
    using Result = BrowserScreenshotResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowList> {
    static constexpr std::string_view name = "workflowList";
    using Params = WorkflowListParams;
    using Result = WorkflowListResult;
};
// The result type is named apart from the pattern of its neighbours, so generic code should go
// through ::Result and not build the type's name.
template <>
struct MethodRecords<AutomationMethod::workflowRun> {
    static constexpr std::string_view name = "workflowRun";
    using Params = WorkflowRunParams;
    using Result = WorkflowRunStartResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowStatus> {
    static constexpr std::string_view name = "workflowStatus";
    using Params = WorkflowStatusParams;
    using Result = WorkflowStatusResult;
};
template <>
struct MethodRecords<AutomationMethod::branchStatus> {
    static constexpr std::string_view name = "branchStatus";
    using Params = BranchStatusParams;
    using Result = BranchStatusResult;
};
template <>
struct MethodRecords<AutomationMethod::screenshotPane> {
    static constexpr std::string_view name = "screenshotPane";
    using Params = ScreenshotPaneParams;
    using Result = ScreenshotPaneResult;
};
template <>
struct MethodRecords<AutomationMethod::planOpen> {
    static constexpr std::string_view name = "planOpen";
    using Params = PlanOpenParams;
    using Result = PlanOpenResult;
};
template <>
struct MethodRecords<AutomationMethod::planClaim> {
    static constexpr std::string_view name = "planClaim";
    using Params = PlanClaimParams;
    using Result = PlanClaimResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowCancel> {
    static constexpr std::string_view name = "workflowCancel";
    using Params = WorkflowCancelParams;
    using Result = WorkflowCancelResult;
};
// A new method gets its enumerator and an entry like this one together. The count below stops at
// the first enumerator without an entry, so one gap would also hide the methods numbered after it
// from withMethod.
template <>
struct MethodRecords<AutomationMethod::agentApproval> {
    static constexpr std::string_view name = "agentApproval";
    using Params = AgentApprovalParams;
    using Result = AgentApprovalResult;
};

namespace detail {
template <size_t I>
concept AutomationMethodIndex = requires { MethodRecords<static_cast<AutomationMethod>(I)>::name; };

// Tries 0, 1, 2 and so on. With entries for the values 0 to 2, the check fails at I = 3 and 3 is
// returned. This works because the enumerators are expected to run from 0 without holes.
template <size_t I = 0>
constexpr size_t countAutomationMethods() {
    // if constexpr drops the untaken branch, which is what ends the recursion; with a plain if the
    // next instance would be instantiated without end.
    if constexpr (AutomationMethodIndex<I>)
        return countAutomationMethods<I + 1>();
    else
        return I;
}

// Compares the method with each index in turn and calls f for the one that matches. For the value
// 2, the indices 0 and 1 give false, index 2 stores the result and gives true, and || skips the
// rest. f's return type is taken from method 0, so the other calls must return something
// assignable to it, and f has to compile for each method.
template <class F, size_t... I>
auto withMethod(AutomationMethod method, F& f, std::index_sequence<I...>) {
    using R = decltype(f.template operator()<static_cast<AutomationMethod>(0)>());
    // Needs a return type that can be default-constructed, which rules out void. This value is
    // what the caller gets when the method lies outside the table, and f is then not called.
    R result{};
    (void)((static_cast<size_t>(method) == I
                ? (result = f.template operator()<static_cast<AutomationMethod>(I)>(), true)
                : false) ||
           ...);
    return result;
}
}  // namespace detail

// Every enumerator from the first on has its entry above.
inline constexpr size_t automationMethodCount = detail::countAutomationMethods();

// Calls f.template operator()<M>() for the method M that `method` names, so code that learns the
// method at run time (a server reading a request) reaches what is typed by its records.
template <class F>
auto withMethod(AutomationMethod method, F&& f) {
    // f is passed on as an lvalue, even when the caller gave a temporary, since the fold names it
    // once per method although it runs it at most once.
    return detail::withMethod(method, f, std::make_index_sequence<automationMethodCount>{});
}

// A server's handler of method M: its params record in, its result record or an error out.
template <AutomationMethod M>
using MethodHandler = std::function<Result<typename MethodRecords<M>::Result, RPCError>(
    const typename MethodRecords<M>::Params&)>;

// The response to a request for M: -32602 when its params do not decode, else the handler's
// answer.
template <AutomationMethod M>
RPCResponse<typename MethodRecords<M>::Result> respond(int64_t id, const Json& request, const MethodHandler<M>& handler) {
    using R = typename MethodRecords<M>::Result;
    auto params = AutomationWire::decodeParams<typename MethodRecords<M>::Params>(request);
    // The handler is not run on params that did not decode, so it can rely on a complete record.
    if (!params) return RPCResponse<R>(id, std::nullopt, params.error());
    // The handler must hold a function: calling an empty std::function throws
    // std::bad_function_call. Exceptions are not caught here, so a handler reports a failure by
    // returning an RPCError.
    auto result = handler(*params);
    if (!result) return RPCResponse<R>(id, std::nullopt, result.error());
    // A reply carries either a result or an error, never both. The client's decodeReply looks at
    // the error first and treats a reply with neither as undecodable.
    return RPCResponse<R>(id, std::move(*result), std::nullopt);
}

}  // namespace kestrune
