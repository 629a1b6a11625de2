#pragma once
// Starting an orchestration: one change of the workspace state that registers the roles'
// transient profiles, opens or reuses a tab, places the orchestrator pane with the protocol
// prompt as its task and stores the orchestration record on the tab.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentModels.h"
#include "Workspace/Skill.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

struct OrchestrationKickoff {
    AgentLaunchProfile orchestrator;
    std::string orchestratorModel;
    std::string name;
    std::string goal;
    std::vector<OrchestrationWorker> workers;
    int64_t maxRework = 3;
    std::optional<OrchestrationWorker> reviewer;
    std::optional<OrchestrationWorker> prReviewer;
    bool autoCloseWorkers = true;
    std::optional<std::string> promptOverride;
    std::vector<std::string> orchestratorSkillIDs;
    std::vector<Skill> skillCatalog;
    std::optional<std::string> reuseTabID;
    bool sharedMemory = true;  // a memory server answers: the prompt names its tools
};

// The new orchestrator pane's id, or "" when nothing was placed (the state may be partly changed).
std::string kickoffOrchestration(WorkspaceState& state, const OrchestrationKickoff& request);

// Typing a pane's task in once its agent program has settled.
namespace PromptDelivery {
enum class Step { wait, send, giveUp };
bool shouldDeliver(bool needsPostLaunchSend, bool autoStart, bool alreadyDelivered, const std::string& prompt);
// `tails`: the screen tails read so far, oldest first.
Step step(const std::vector<std::string>& tails, size_t maxPolls);
std::optional<AgentPane::Status> statusAfter(Step step);
}  // namespace PromptDelivery

}  // namespace kestrune
