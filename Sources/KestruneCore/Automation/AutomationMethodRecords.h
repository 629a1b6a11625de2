#pragma once
// Which parameter and result record each automation method takes: MethodRecords<M>::Params and
// MethodRecords<M>::Result.
#include <vector>

#include "Automation/AutomationWire.h"
#include "Automation/BrowserMethodRecords.h"
#include "Automation/ListingMethodRecords.h"
#include "Automation/PaneMethodRecords.h"
#include "Automation/ReviewMethodRecords.h"
#include "Automation/TabMethodRecords.h"
#include "Automation/WorkflowMethodRecords.h"

namespace kestrune {

template <AutomationMethod M>
struct MethodRecords;

template <>
struct MethodRecords<AutomationMethod::listWorkspaces> {
    using Params = NoParams;
    using Result = ListWorkspacesResult;
};
template <>
struct MethodRecords<AutomationMethod::createTab> {
    using Params = CreateTabParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::splitPane> {
    using Params = SplitPaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::launchProfile> {
    using Params = LaunchParams;
    using Result = LaunchResult;
};
template <>
struct MethodRecords<AutomationMethod::sendText> {
    using Params = SendTextParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::readScreen> {
    using Params = ReadScreenParams;
    using Result = ReadScreenResult;
};
template <>
struct MethodRecords<AutomationMethod::paneStatus> {
    using Params = PaneStatusParams;
    using Result = PaneStatusResult;
};
template <>
struct MethodRecords<AutomationMethod::waitIdle> {
    using Params = WaitIdleParams;
    using Result = PaneStatusResult;
    // The answer when a non-empty "paneIDs" is given: the array itself.
    using ListResult = std::vector<PaneWaitStatus>;
};
template <>
struct MethodRecords<AutomationMethod::closePane> {
    using Params = ClosePaneParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::closeTab> {
    using Params = TabRefParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::selectTab> {
    using Params = TabRefParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::selectWorkspace> {
    using Params = SelectWorkspaceParams;
    using Result = WorkspaceResult;
};
template <>
struct MethodRecords<AutomationMethod::workspaceFlag> {
    using Params = WorkspaceFlagParams;
    using Result = WorkspaceFlagResult;
};
template <>
struct MethodRecords<AutomationMethod::renameTab> {
    using Params = RenameTabParams;
    using Result = CreateTabResult;
};
template <>
struct MethodRecords<AutomationMethod::selectPane> {
    using Params = SelectPaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::renamePane> {
    using Params = RenamePaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::merge> {
    using Params = MergeParams;
    using Result = MergeResult;
};
template <>
struct MethodRecords<AutomationMethod::createPR> {
    using Params = CreatePRParams;
    using Result = CreatePRResult;
};
template <>
struct MethodRecords<AutomationMethod::resumeSession> {
    using Params = ResumeSessionParams;
    using Result = ResumeSessionResult;
};
template <>
struct MethodRecords<AutomationMethod::compare> {
    using Params = CompareParams;
    using Result = CompareResult;
};
template <>
struct MethodRecords<AutomationMethod::info> {
    using Params = InfoParams;
    using Result = InfoResult;
};
template <>
struct MethodRecords<AutomationMethod::capabilities> {
    using Params = NoParams;
    using Result = CapabilitiesResult;
};
template <>
struct MethodRecords<AutomationMethod::createBrowserPane> {
    using Params = CreateBrowserPaneParams;
    using Result = PaneResult;
};
template <>
struct MethodRecords<AutomationMethod::browserNavigate> {
    using Params = BrowserNavigateParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::browserSnapshot> {
    using Params = BrowserSnapshotParams;
    using Result = BrowserSnapshotResult;
};
template <>
struct MethodRecords<AutomationMethod::browserClick> {
    using Params = BrowserClickParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::browserType> {
    using Params = BrowserTypeParams;
    using Result = OKResult;
};
template <>
struct MethodRecords<AutomationMethod::browserEval> {
    using Params = BrowserEvalParams;
    using Result = BrowserEvalResult;
};
template <>
struct MethodRecords<AutomationMethod::browserScreenshot> {
    using Params = BrowserScreenshotParams;
    using Result = BrowserScreenshotResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowList> {
    using Params = WorkflowListParams;
    using Result = WorkflowListResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowRun> {
    using Params = WorkflowRunParams;
    using Result = WorkflowRunStartResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowStatus> {
    using Params = WorkflowStatusParams;
    using Result = WorkflowStatusResult;
};
template <>
struct MethodRecords<AutomationMethod::branchStatus> {
    using Params = BranchStatusParams;
    using Result = BranchStatusResult;
};
template <>
struct MethodRecords<AutomationMethod::screenshotPane> {
    using Params = ScreenshotPaneParams;
    using Result = ScreenshotPaneResult;
};
template <>
struct MethodRecords<AutomationMethod::planOpen> {
    using Params = PlanOpenParams;
    using Result = PlanOpenResult;
};
template <>
struct MethodRecords<AutomationMethod::planClaim> {
    using Params = PlanClaimParams;
    using Result = PlanClaimResult;
};
template <>
struct MethodRecords<AutomationMethod::workflowCancel> {
    using Params = WorkflowCancelParams;
    using Result = WorkflowCancelResult;
};
template <>
struct MethodRecords<AutomationMethod::agentApproval> {
    using Params = AgentApprovalParams;
    using Result = AgentApprovalResult;
};

}  // namespace kestrune
