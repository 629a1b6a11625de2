#pragma once
// One pane of a tab: what it runs or shows, and the few facts that identify it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct AgentPane {
    // The first six are agent kinds; the rest are tool panes.
    enum class Kind { opencode, claude, codex, kimi, hermes, grok, terminal, diff, browser, graph, workflow };
    // failed: the last turn ended in an error (the program's own, an API error after its retries).
    enum class Status { idle, running, blocked, done, failed };

    std::string id;
    Kind kind = Kind::terminal;
    bool autoStart = false;          // run-time only
    Status status = Status::idle;    // run-time only
    // Run-time only: its process was alive in the daemon when the state was restored, so its
    // view adopts that process whatever status the pane shows.
    bool adoptsProcess = false;
    // Run-time only: its process had already ended in the daemon, with this status, when the state
    // was restored, so its view shows it ended (and why) instead of a blank terminal.
    std::optional<int32_t> restoredExitCode;
    // Run-time only: how the pane's process stands, known for every pane from the start (the
    // daemon's list when the window opens, what was kept of it) and told by its host since.
    // Every reader of the pane's status reads it, whether the pane has a host or not.
    struct Process {
        // unknown: never seen running since the start, nor known to have run before it;
        // stopped: ended by a stop (Quit and Stop All Agents, the user's, its daemon's end) or
        // gone since before the start; exited: its program ended by itself.
        enum class Life { unknown, running, exited, stopped } life = Life::unknown;
        std::optional<int32_t> exitCode;  // exited, when known
        bool ended() const { return life == Life::exited || life == Life::stopped; }
        static Process running() { return {Life::running, std::nullopt}; }
        static Process exited(std::optional<int32_t> code) { return {Life::exited, code}; }
        static Process stopped() { return {Life::stopped, std::nullopt}; }
        bool operator==(const Process&) const = default;
    };
    Process process;
    std::optional<std::string> worktreePath;
    std::optional<std::string> launchProfileID;
    std::optional<std::string> taskSummary;
    std::optional<std::string> name;  // trimmed, never empty
    std::optional<std::string> comparisonGroupID;
    std::optional<std::string> url;
    std::optional<std::string> command;
    std::optional<std::string> sourcePaneID;
    bool isOrchestrator = false;

    bool operator==(const AgentPane&) const = default;

    // The pane with its name cleaned (trimmed; blank becomes none). Use for every pane built in code.
    static AgentPane make(AgentPane pane);
    // A copy with the name set by the same rule.
    AgentPane renamed(const std::optional<std::string>& newName) const;
    // A short name made from a task text, cut at a word boundary when it is longer than `limit`.
    static std::optional<std::string> nameFromTask(const std::string& task, size_t limit);
    // The trimmed name, or none when it is blank.
    static std::optional<std::string> cleanName(const std::optional<std::string>& name);
};

const WireNames<AgentPane::Kind>& agentPaneKindNames();
const WireNames<AgentPane::Status>& agentPaneStatusNames();
inline std::string_view wireName(AgentPane::Kind kind) { return agentPaneKindNames().name(kind); }
inline std::string_view wireName(AgentPane::Status status) { return agentPaneStatusNames().name(status); }
const std::vector<AgentPane::Kind>& allAgentPaneKinds();
// Whether the kind runs a process of its own in the daemon (a terminal or an agent).
bool runsProcess(AgentPane::Kind kind);
// The word scripts read for a pane whose process has ended: "exited" or "stopped"; none while
// its status stands.
std::optional<std::string_view> endedWord(const AgentPane::Process& process);
// The symbol that stands for a pane kind in every view (headers, tab strip, launchers).
std::string_view symbolName(AgentPane::Kind kind);

std::string defaultLaunchCommand(AgentPane::Kind kind);
std::optional<std::string> defaultResumeCommand(AgentPane::Kind kind);
// What the program prints as it exits when asked to resume a session it no longer has.
std::optional<std::string_view> sessionGoneText(AgentPane::Kind kind);
// Whether the lines a start of the program wrote (nothing from before it) end in its words for a
// data store held or half made by another of it starting in the same instant: a start worth
// making again.
bool storeBusyAtStart(AgentPane::Kind kind, const std::vector<std::string>& linesOfTheStart);
// Kimi takes its first prompt typed into the running pane.
bool needsPostLaunchPromptSend(AgentPane::Kind kind);

// Order value in the attention roster; larger values are listed first.
int rosterRank(AgentPane::Status status, bool unreviewed);
// The status a pane takes when its process starts: an agent handed a first prompt is at work;
// a shell, and an agent waiting for its first prompt, are idle until a report says otherwise.
AgentPane::Status launchStatus(AgentPane::Kind kind, bool hasStartPrompt);
// The status a pane takes when it is sent input; none when it does not change. An agent works
// on a turn submitted to it (typed, sent by automation, a comment, a workflow turn) until it
// next reports done or blocked, and any key answers a blocked agent.
std::optional<AgentPane::Status> statusAfterInput(AgentPane::Status current, AgentPane::Kind kind,
                                                  bool submitted = false);

Json toJSON(AgentPane::Kind kind);
inline bool fromJSON(const Json& j, AgentPane::Kind& out, const JsonPath& path) {
    return agentPaneKindNames().read(j, out, path);
}
Json toJSON(AgentPane::Status status);
inline bool fromJSON(const Json& j, AgentPane::Status& out, const JsonPath& path) {
    return agentPaneStatusNames().read(j, out, path);
}

Json toJSON(const AgentPane& pane);
bool fromJSON(const Json& j, AgentPane& pane, const JsonPath& path);

}  // namespace kestrune
