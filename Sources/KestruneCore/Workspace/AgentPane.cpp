/*
 * Holds the rules that follow from a pane's kind and status: symbols, default commands, start
 * failures, roster order and the effect of input, together with the saving and loading of panes.
 * The functions keep no state beyond constant tables built on first use. The name tables give both
 * enums their stored words, and the list of kinds is derived from its table. Pane names set
 * through make, renamed or fromJSON pass through cleanName, so they are either absent or trimmed
 * text that is not blank.
 */
#include "Workspace/AgentPane.h"

#include <nlohmann/json.hpp>

#include "Support/LoginShell.h"
#include "Support/Unicode.h"
#include "Workspace/AttentionInbox.h"
#include "Workspace/ScalarText.h"

namespace kestrune {

std::string_view symbolName(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new kind. The last return covers a value outside the enum.
    switch (kind) {
        case K::opencode: return "chevron.left.forwardslash.chevron.right";
        case K::claude: return "sparkle";
        case K::codex: return "terminal";
        case K::kimi: return "sparkles";
        case K::hermes: return "bolt.horizontal.circle";
        case K::grok: return "bolt.fill";
        case K::terminal: return "apple.terminal";
        case K::diff: return "doc.text.magnifyingglass";
        case K::browser: return "globe";
        case K::graph: return "point.3.connected.trianglepath.dotted";
        case K::workflow: return "arrow.triangle.branch";
    }
    return "apple.terminal";
}

const WireNames<AgentPane::Kind>& agentPaneKindNames() {
    using K = AgentPane::Kind;
    // Saved panes hold these words, so changing one affects the reading of existing data. The
    // order here is also the order of allAgentPaneKinds.
    static const WireNames<K> names{{{K::opencode, "opencode"},
                                     {K::claude, "claude"},
                                     {K::codex, "codex"},
                                     {K::kimi, "kimi"},
                                     {K::hermes, "hermes"},
                                     {K::grok, "grok"},
                                     {K::terminal, "terminal"},
                                     {K::diff, "diff"},
                                     {K::browser, "browser"},
                                     {K::graph, "graph"},
                                     {K::workflow, "workflow"}}};
    return names;
}

const WireNames<AgentPane::Status>& agentPaneStatusNames() {
    using S = AgentPane::Status;
    static const WireNames<S> names{{{S::idle, "idle"}, {S::running, "running"}, {S::blocked, "blocked"}, {S::done, "done"}, {S::failed, "failed"}}};
    return names;
}

const std::vector<AgentPane::Kind>& allAgentPaneKinds() {
    static const std::vector<AgentPane::Kind> kinds = [] {
        std::vector<AgentPane::Kind> all;
        // Taken from the name table, so a kind added there appears here without a second list to
        // maintain.
        for (const auto& [k, n] : agentPaneKindNames().entries) all.push_back(k);
        return all;
    }();
    return kinds;
}

bool runsProcess(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    // Written as exclusions: a new kind counts as running a process until it is named here.
    return kind != K::diff && kind != K::browser && kind != K::graph && kind != K::workflow;
}

std::optional<std::string_view> endedWord(const AgentPane::Process& process) {
    using L = AgentPane::Process::Life;
    switch (process.life) {
        case L::exited: return "exited";
        case L::stopped: return "stopped";
        // An unknown life gives no word, just as a running one does, so an empty result does not
        // prove that the process is alive.
        case L::unknown:
        case L::running: break;
    }
    return std::nullopt;
}

// Used by launchInvocation when a profile's command is blank. The built-in profiles repeat these
// commands, so change both together to keep a blank command equal to the built-in one.
std::string defaultLaunchCommand(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    switch (kind) {
        case K::opencode: return "opencode";
        case K::claude: return "claude";
        case K::codex: return "codex";
        case K::kimi: return "kimi";
        case K::hermes: return "hermes chat";
        case K::grok: return "grok";
        case K::terminal: return loginshell::terminalCommand();
        default: return "";
    }
}

// launchInvocation replaces "{sessionID}" in these. The hermes and grok templates lack it, so the
// program itself picks the session to continue. No template means that a resume request turns into
// a fresh launch.
std::optional<std::string> defaultResumeCommand(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    switch (kind) {
        case K::opencode: return "opencode -s {sessionID}";
        case K::claude: return "claude --resume {sessionID}";
        case K::codex: return "codex resume {sessionID}";
        case K::kimi: return "kimi -S {sessionID}";
        case K::hermes: return "hermes chat --continue";
        case K::grok: return "grok --continue";
        default: return std::nullopt;
    }
}

std::optional<std::string_view> sessionGoneText(AgentPane::Kind kind) {
    if (kind == AgentPane::Kind::opencode) return "Session not found";
    return std::nullopt;
}

// Tells a start that failed because another process held or was setting up the database from other
// failures. The texts must stand at the very start of a line, so the same words quoted further
// along a line do not count.
bool storeBusyAtStart(AgentPane::Kind kind, const std::vector<std::string>& lines) {
    if (kind != AgentPane::Kind::opencode) return false;
    // opencode prints its error at the line's start once its screen is gone: the database held as
    // it opened it, or another opencode's first run making the same tables as its own.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.starts_with("Error: database is locked")) return true;
        // A table the other made between its look at the database and its own making of it.
        if (line.starts_with("Error: table `") && line.find("` already exists") != std::string_view::npos) return true;
        // A failed query alone is not enough, since any statement can fail; only one that creates
        // a table or an index counts.
        if (!line.starts_with("Error: Failed query:")) continue;
        // The query follows, on its own lines: a statement of its database's making.
        std::string statement = unicode::trimmed(line.substr(std::string_view("Error: Failed query:").size()));
        // Takes the rest of the error line, or else the first later line that is not blank. With
        // "Error: Failed query:", "" and "CREATE TABLE x" the third line is used and the result is
        // true; with "SELECT 1" there, the outer loop goes on searching.
        for (size_t j = i + 1; statement.empty() && j < lines.size(); ++j) statement = unicode::trimmed(lines[j]);
        if (statement.starts_with("CREATE TABLE ") || statement.starts_with("CREATE INDEX ") ||
            statement.starts_with("CREATE UNIQUE INDEX "))
            return true;
    }
    return false;
}

// Must agree with launchInvocation, which leaves kimi's prompt off the command line. A kind listed
// here whose prompt is also passed there would receive it twice.
bool needsPostLaunchPromptSend(AgentPane::Kind kind) { return kind == AgentPane::Kind::kimi; }

// From high to low: blocked 5, unreviewed failure 4, unreviewed done 3, running 2, reviewed
// endings 1, idle 0. Reviewing a failed pane therefore drops it from 4 to 1, below those still
// running.
int rosterRank(AgentPane::Status status, bool unreviewed) {
    switch (status) {
        case AgentPane::Status::blocked: return 5;
        // A failure waits for the user as a question does, before the turns that ended well.
        case AgentPane::Status::failed: return unreviewed ? 4 : 1;
        case AgentPane::Status::done: return unreviewed ? 3 : 1;
        case AgentPane::Status::running: return 2;
        case AgentPane::Status::idle: return 0;
    }
    return 0;
}

AgentPane::Status launchStatus(AgentPane::Kind kind, bool hasStartPrompt) {
    // An agent given a prompt starts work at once, so it counts as running from the launch;
    // without one it waits for input.
    return AttentionInbox::isAgent(kind) && hasStartPrompt ? AgentPane::Status::running : AgentPane::Status::idle;
}

// An empty result means that the status stays as it is. For a blocked agent any input counts as an
// answer, while an idle, done or failed one starts running only when the input is submitted, so
// typing a draft changes nothing.
std::optional<AgentPane::Status> statusAfterInput(AgentPane::Status current, AgentPane::Kind kind, bool submitted) {
    if (!AttentionInbox::isAgent(kind) || current == AgentPane::Status::running) return std::nullopt;
    if (current == AgentPane::Status::blocked || submitted) return AgentPane::Status::running;
    return std::nullopt;
}

std::optional<std::string> AgentPane::cleanName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string t = unicode::trimmed(*name);
    if (t.empty()) return std::nullopt;
    return t;
}

AgentPane AgentPane::make(AgentPane pane) {
    pane.name = cleanName(pane.name);
    return pane;
}

// A missing or blank new name removes the name; the pane itself is not changed.
AgentPane AgentPane::renamed(const std::optional<std::string>& newName) const {
    AgentPane copy = *this;
    copy.name = cleanName(newName);
    return copy;
}

// Makes a short lowercase name from a task. With limit 10, "Fix  the Login bug" becomes "fix the
// login bug", is cut to "fix the lo" and then back to the last space, giving "fix the".
std::optional<std::string> AgentPane::nameFromTask(const std::string& task, size_t limit) {
    std::string joined;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined.push_back(' ');
        joined += word;
        word.clear();
    };
    for (char32_t c : scalars::decode(task)) {
        if (unicode::isWhitespace(c)) {
            flush();
        } else {
            scalars::append(word, c);
        }
    }
    // The last word has no white space after it to trigger the flush, so it would be lost without
    // this call.
    flush();
    std::string lowered = unicode::lowercased(joined);
    if (lowered.empty()) return std::nullopt;
    // Measured after lowering, because case mapping can change the length, and in graphemes, so
    // that a letter is not parted from its combining marks.
    if (unicode::graphemeCount(lowered) <= limit) return lowered;
    std::string prefix = unicode::graphemePrefix(lowered, limit);
    auto space = prefix.rfind(' ');
    if (space != std::string::npos && space > 0) return prefix.substr(0, space);
    // A first word longer than the limit has no space to cut at, so it is cut in the middle.
    return prefix;
}

Json toJSON(const AgentPane& p) {
    Json j = {{"id", p.id}, {"kind", toJSON(p.kind)}};
    putOptional(j, "worktreePath", p.worktreePath);
    putOptional(j, "launchProfileID", p.launchProfileID);
    putOptional(j, "taskSummary", p.taskSummary);
    putOptional(j, "name", p.name);
    putOptional(j, "comparisonGroupID", p.comparisonGroupID);
    putOptional(j, "url", p.url);
    putOptional(j, "command", p.command);
    putOptional(j, "sourcePaneID", p.sourcePaneID);
    // Written only when true; fromJSON accepts a pane without the key.
    if (p.isOrchestrator) j["isOrchestrator"] = true;
    return j;
}

bool fromJSON(const Json& j, AgentPane& p, const JsonPath& path) {
    ObjectMapper o(j, path);
    // Clears what the caller's object held, so nothing from an earlier pane shows through where a
    // key is absent.
    p = AgentPane{};
    bool ok = o && o.map("id", p.id) && o.map("kind", p.kind) && o.mapOptional("worktreePath", p.worktreePath) &&
              o.mapOptional("launchProfileID", p.launchProfileID) && o.mapOptional("taskSummary", p.taskSummary) &&
              o.mapOptional("name", p.name) && o.mapOptional("comparisonGroupID", p.comparisonGroupID) &&
              o.mapOptional("url", p.url) && o.mapOptional("command", p.command) &&
              o.mapOptional("sourcePaneID", p.sourcePaneID) && o.mapOr("isOrchestrator", p.isOrchestrator);
    if (!ok) return false;
    // Stored names follow the same rule as new ones: a saved name of only spaces loads as no name.
    p.name = AgentPane::cleanName(p.name);
    return true;
}

Json toJSON(AgentPane::Kind kind) { return std::string(wireName(kind)); }
Json toJSON(AgentPane::Status status) { return std::string(wireName(status)); }

}  // namespace kestrune
