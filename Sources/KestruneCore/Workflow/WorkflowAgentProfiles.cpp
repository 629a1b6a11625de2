/*
 * Copies out the profiles whose kind is a workflow agent, in the order given, and makes a fresh
 * list from program names when none qualify.
 */
#include "Workflow/WorkflowAgentProfiles.h"

#include <set>

#include "Workspace/AgentPane.h"

namespace kestrune {

std::vector<AgentLaunchProfile> workflowAgentProfiles(const std::vector<AgentLaunchProfile>& profiles) {
    static const std::set<AgentPane::Kind> agentKinds{AgentPane::Kind::opencode, AgentPane::Kind::claude,
                                                      AgentPane::Kind::codex,    AgentPane::Kind::kimi,
                                                      AgentPane::Kind::hermes,   AgentPane::Kind::grok};
    std::vector<AgentLaunchProfile> out;
    for (const auto& p : profiles)
        if (agentKinds.count(p.kind)) out.push_back(p);
    // One matching profile is enough to skip the built-in list, so the result never mixes the two.
    if (!out.empty()) return out;
    for (const char* word : {"claude", "codex", "grok", "kimi", "opencode"}) {
        AgentLaunchProfile p;
        p.id = word;
        p.name = word;
        p.command = word;
        // A word the name table does not know would get the claude kind.
        p.kind = agentPaneKindNames().value(word).value_or(AgentPane::Kind::claude);
        p.isBuiltIn = true;
        p.resumePolicy = AgentLaunchProfile::ResumePolicy::ask;
        out.push_back(p);
    }
    return out;
}

}  // namespace kestrune
