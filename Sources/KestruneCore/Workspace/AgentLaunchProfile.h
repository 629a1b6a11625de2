#pragma once
// A named command line for one pane kind, and the routine that turns it into what runs in a pane.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"
#include "Workspace/AgentLaunchSpec.h"
#include "Workspace/AgentPane.h"
#include "Workspace/LaunchInvocation.h"

namespace kestrune {

struct MemoryMCPConfig;

struct AgentLaunchProfile {
    enum class ResumePolicy { ask, autoResume, off };

    std::string id;
    std::string name;
    AgentPane::Kind kind = AgentPane::Kind::terminal;
    std::string command;  // blank: the kind's default launch command
    bool isBuiltIn = false;
    std::optional<std::string> shortcut;
    std::optional<std::string> resumeCommand;  // "{sessionID}" is replaced by the session id
    ResumePolicy resumePolicy = ResumePolicy::ask;
    std::optional<std::string> executorID;
    std::vector<std::string> skillIDs;

    bool operator==(const AgentLaunchProfile&) const = default;

    // The eight built-in profiles: terminal, opencode, claude, codex, kimi, hermes, grok, janitor.
    static const std::vector<AgentLaunchProfile>& defaultProfiles();
    // Their ids, in that order, for readers that need no more of them (a completion).
    static constexpr std::string_view builtInIDs[] = {"terminal", "opencode", "claude", "codex",
                                                      "kimi",     "hermes",   "grok",   "builtin-memory-janitor"};

    // The resume template: the profile's own when not blank, else the kind's default.
    std::optional<std::string> effectiveResumeCommand() const;

    struct LaunchOptions {
        std::optional<std::string> workspacePath;
        std::optional<std::string> claudeSettingsPath;
        std::optional<std::string> codexNotifyPath;
        // The status script codex's lifecycle hooks run.
        std::optional<std::string> codexHookPath;
        std::optional<std::string> initialPrompt;
        const MemoryMCPConfig* memoryMCP = nullptr;
        // The project whose memory the agent shares; none: the working folder's. A worktree's
        // agents share the memory of the project the worktree belongs to.
        std::optional<std::string> memoryProject;
        std::optional<std::string> memoryTaskID;
        std::optional<std::string> resumeSessionID;
        // The kestrune-mcp program, for an agent whose task drives the application.
        std::optional<std::string> automationMCP;
    };
    LaunchInvocation launchInvocation(const LaunchOptions& options) const;
    // The invocation run on this machine through the login shell.
    AgentLaunchSpec launchSpec(const LaunchOptions& options) const;

    bool matchesSearch(const std::string& query) const;
};

const WireNames<AgentLaunchProfile::ResumePolicy>& resumePolicyNames();
const std::vector<AgentLaunchProfile::ResumePolicy>& allResumePolicies();

Json toJSON(const AgentLaunchProfile& profile);
bool fromJSON(const Json& j, AgentLaunchProfile& profile, const JsonPath& path);

// The first built-in of the kind; the "terminal" built-in for kinds without one.
const AgentLaunchProfile& defaultLaunchProfile(AgentPane::Kind kind);
// The kind's default profile launched without a session to resume.
AgentLaunchSpec launchSpec(AgentPane::Kind kind, AgentLaunchProfile::LaunchOptions options);
// The profile with the pane's own command in place of its command, when the pane has one.
AgentLaunchProfile launchProfileApplyingCommand(const AgentPane& pane, const AgentLaunchProfile& profile);

}  // namespace kestrune
