#pragma once
// What the board editor needs from services above it: the runner's retry and skip of a paused
// node, the agent-program readiness test, the jump to a pane, the per-pane costs and the models
// of the inspector sheets. The composition root fills them; an empty hook is skipped.
#include <functional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoardBinding.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/Cost.h"

class QObject;

namespace kestrune {

class WorkflowCanvasController;

struct WorkflowCanvasServices {
    struct PaneCost {
        std::string agentKind;  // the pane's session agent kind, "" without a session record
        Cost cost;
    };

    std::function<void()> warmReadiness;
    std::function<bool(const std::string& profileID)> isProviderReady;
    std::function<void(const std::string& runID, const std::string& project)> retryNode;
    std::function<void(const std::string& runID, const std::string& project)> skipNode;
    std::function<void(const std::string& paneID)> jumpToPane;
    std::function<void(const std::string& text)> copyText;
    // The model an inspector sheet shows, over the editor's board: made when the sheet opens,
    // owned by `editor`, and free to follow the editor's board changes. Without one the sheet
    // does not open.
    std::function<QObject*(const std::string& nodeID, const std::vector<AgentLaunchProfile>& profiles,
                           WorkflowBoardBinding board, WorkflowCanvasController* editor)>
        agentInspector;
    std::function<QObject*(const std::string& stageID, WorkflowBoardBinding board, WorkflowCanvasController* editor)>
        stageInspector;

    static WorkflowCanvasServices& shared();
};

}  // namespace kestrune
