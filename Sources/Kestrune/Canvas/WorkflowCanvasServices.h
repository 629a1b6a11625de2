#pragma once
// What the board editor needs from services above it: the runner's retry and skip of a paused
// node, the agent-program readiness test, the jump to a pane and the per-pane costs. The
// composition root fills them; an empty hook is skipped.
#include <functional>
#include <string>
#include <vector>

#include "Workspace/Cost.h"

namespace kestrune {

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

    static WorkflowCanvasServices& shared();
};

}  // namespace kestrune
