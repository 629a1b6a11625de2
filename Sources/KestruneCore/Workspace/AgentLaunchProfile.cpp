/*
 * Turns a launch profile and the options of one launch into the shell line a pane runs, and also
 * reads, writes and searches profiles. launchInvocation starts from the profile's command or a
 * resume template, inserts settings, notify and hook arguments right after the program name,
 * appends MCP arguments and puts the prompt last. launchSpec then wraps the result in the user's
 * shell. The order matters: the settings and MCP steps search the command built so far for an
 * argument of the same kind, and nothing may follow the prompt. The built-in profiles are made
 * once and shared by reference.
 */
#include "Workspace/AgentLaunchProfile.h"

#include <nlohmann/json.hpp>

#include "Workspace/MemoryJanitor.h"
#include "Support/Log.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workspace/AutomationMCP.h"
#include "Workspace/CodexHookConfig.h"
#include "Workspace/MemoryMCPConfig.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

const WireNames<AgentLaunchProfile::ResumePolicy>& resumePolicyNames() {
    using P = AgentLaunchProfile::ResumePolicy;
    // These words are the stored form. The one for autoResume is "auto", so it cannot be derived
    // from the enumerator.
    static const WireNames<P> names{{{P::ask, "ask"}, {P::autoResume, "auto"}, {P::off, "off"}}};
    return names;
}

const std::vector<AgentLaunchProfile::ResumePolicy>& allResumePolicies() {
    using P = AgentLaunchProfile::ResumePolicy;
    static const std::vector<P> all{P::ask, P::autoResume, P::off};
    return all;
}

Json toJSON(const AgentLaunchProfile& p) {
    Json j = {{"id", p.id}, {"name", p.name}, {"kind", toJSON(p.kind)}, {"command", p.command}, {"isBuiltIn", p.isBuiltIn}};
    putOptional(j, "shortcut", p.shortcut);
    putOptional(j, "resumeCommand", p.resumeCommand);
    j["resumePolicy"] = std::string(resumePolicyNames().name(p.resumePolicy));
    putOptional(j, "executorID", p.executorID);
    j["skillIDs"] = toJSON(p.skillIDs);
    return j;
}

namespace {
bool readPolicy(const Json& j, AgentLaunchProfile::ResumePolicy& out, const JsonPath& path) {
    return resumePolicyNames().read(j, out, path);
}
}  // namespace

bool fromJSON(const Json& j, AgentLaunchProfile& p, const JsonPath& path) {
    ObjectMapper o(j, path);
    // Reset first, so that fields absent from the JSON hold their defaults and not what the
    // caller's object held before. After a failed read p may be partly filled.
    p = AgentLaunchProfile{};
    if (!(o && o.map("id", p.id) && o.map("name", p.name) && o.map("kind", p.kind) && o.map("command", p.command) &&
          o.map("isBuiltIn", p.isBuiltIn) && o.mapOptional("shortcut", p.shortcut) &&
          o.mapOptional("resumeCommand", p.resumeCommand) && o.mapOptional("executorID", p.executorID) &&
          o.mapOr("skillIDs", p.skillIDs)))
        return false;
    // Read apart from the other fields: a missing or null policy keeps the default, ask, while a
    // value that readPolicy rejects fails the whole profile.
    if (const Json* policy = o.member("resumePolicy"); policy && !policy->is_null()) {
        if (!readPolicy(*policy, p.resumePolicy, path.field("resumePolicy"))) return false;
    }
    return true;
}

const std::vector<AgentLaunchProfile>& AgentLaunchProfile::defaultProfiles() {
    // Runs once, on the first call, so the terminal command found then stays in use for the life
    // of the process.
    static const std::vector<AgentLaunchProfile> profiles = [] {
        using K = AgentPane::Kind;
        auto builtIn = [](const char* id, K kind, std::string command) {
            AgentLaunchProfile p;
            p.id = id;
            p.name = id;
            p.kind = kind;
            p.command = command;
            p.isBuiltIn = true;
            return p;
        };
        // The terminal entry must stay first, because defaultLaunchProfile falls back to front().
        // The order must also match builtInIDs in the header.
        return std::vector<AgentLaunchProfile>{builtIn("terminal", K::terminal, loginshell::terminalCommand()),
                                               builtIn("opencode", K::opencode, "opencode"),
                                               builtIn("claude", K::claude, "claude"),
                                               builtIn("codex", K::codex, "codex"),
                                               builtIn("kimi", K::kimi, "kimi"),
                                               builtIn("hermes", K::hermes, "hermes chat"),
                                               builtIn("grok", K::grok, "grok"),
                                               MemoryJanitor::builtInProfile()};
    }();
    return profiles;
}

const AgentLaunchProfile& defaultLaunchProfile(AgentPane::Kind kind) {
    const auto& all = AgentLaunchProfile::defaultProfiles();
    // The first match wins, so if the janitor's kind equals that of an earlier entry, the earlier
    // one is returned.
    for (const auto& p : all)
        if (p.kind == kind) return p;
    return all.front();
}

AgentLaunchProfile launchProfileApplyingCommand(const AgentPane& pane, const AgentLaunchProfile& profile) {
    if (!pane.command || pane.command->empty()) return profile;
    // Only the command of the copy changes: kind, resume template and policy stay the profile's,
    // and a shared built-in is left as it was.
    AgentLaunchProfile copy = profile;
    copy.command = *pane.command;
    return copy;
}

namespace {

std::string trimSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The flag with which each program stops asking for approval. It is used only to carry a choice
// already present in the profile's command over to a resumed session; a launch never gains it
// otherwise.
std::optional<std::string> permissionFlag(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    switch (kind) {
        case K::opencode: return "--auto";
        case K::claude: return "--dangerously-skip-permissions";
        case K::codex: return "--dangerously-bypass-approvals-and-sandbox";
        case K::kimi: return "--yolo";
        case K::grok: return "--always-approve";
        default: return std::nullopt;
    }
}

bool contains(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

void replaceAll(std::string& s, std::string_view what, const std::string& with) {
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        // Steps over the inserted text, so a replacement that contains the pattern is not expanded
        // again, which would never end. The pattern must not be empty, since an empty one matches
        // at every position.
        pos += with.size();
    }
}

// Accepts "codex" and "codex resume x", but not "codex-dev" or a path ending in codex. Callers
// rely on this when they cut the program name off by its fixed length.
bool isProgram(const std::string& command, std::string_view program) {
    return command == program || command.rfind(std::string(program) + " ", 0) == 0;
}

// Builds the text that makes an agent load its memory before the user's task, which comes last.
// The task id selects the wording: with one, the agent is told that its memory task exists and
// will be closed for it; without one, it is told to create and close the task itself. A blank id
// counts as none.
std::string memoryPreflightPrompt(const std::string& workspacePath, const std::optional<std::string>& initialPrompt,
                                  const std::optional<std::string>& memoryTaskID) {
    std::string userTask = initialPrompt ? unicode::trimmed(*initialPrompt) : "";
    std::string title;
    if (userTask.empty()) {
        userTask = "No user task was supplied; ask what to do after memory preflight.";
        title = "Kestrune session in " + workspacePath;
    } else {
        title = userTask;
    }
    std::string taskID = memoryTaskID ? unicode::trimmed(*memoryTaskID) : "";
    std::vector<std::string> lines{"MEMORY PREFLIGHT REQUIRED"};
    if (!taskID.empty()) lines.push_back("Kestrune already created active memory task \"" + taskID + "\".");
    lines.push_back("Before doing any other work:");
    lines.push_back("1. Call memory_bootstrap for project \"" + workspacePath + "\".");
    lines.push_back(
        "2. Use its curated memory as standing context. If active or blocked tasks may conflict, inspect details with "
        "memory_search before changing files.");
    lines.push_back(
        "3. Use session_search only when bootstrap awareness or the user task points to relevant prior transcript "
        "details.");
    if (!taskID.empty()) {
        lines.push_back("Kestrune will close memory task \"" + taskID + "\" when this pane finishes.");
    } else {
        lines.push_back(
            "4. If no Kestrune task id was created for this pane, call memory_store with type \"task\", status "
            "\"active\", project \"" +
            workspacePath + "\", title \"" + title + "\", and a short body for this session.");
        lines.push_back("When finished, close that task with memory_supersede using status \"done\".");
    }
    lines.push_back("");
    lines.push_back("User task:");
    lines.push_back(userTask);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> AgentLaunchProfile::effectiveResumeCommand() const {
    // Trimming serves only the blank test; a template that passes it is returned with its own
    // spacing.
    if (resumeCommand && !trimSpacesAndTabs(*resumeCommand).empty()) return resumeCommand;
    return defaultResumeCommand(kind);
}

LaunchInvocation AgentLaunchProfile::launchInvocation(const LaunchOptions& o) const {
    using K = AgentPane::Kind;
    std::string workingDirectory = o.workspacePath ? *o.workspacePath : paths::home().string();

    std::string cmd = unicode::trimmed(command);
    // The kinds diff, browser, graph and workflow have an empty default as well, so cmd can still
    // be empty after this.
    if (cmd.empty()) cmd = defaultLaunchCommand(kind);

    bool isResume = false;
    if (o.resumeSessionID) {
        // A kind without a template, such as terminal with no resume command of its own, ignores
        // the session id and launches afresh; isResume then stays false.
        if (auto tmpl = effectiveResumeCommand()) {
            std::string resumed = *tmpl;
            // The id becomes part of a shell line, hence the quoting. A template without the
            // placeholder, such as "grok --continue", passes through unchanged and the id goes
            // unused.
            replaceAll(resumed, "{sessionID}", shellQuotedIfUnsafe(*o.resumeSessionID));
            // The template replaces the profile's command, so the arguments of that command are
            // lost, and the permission flag is put back here. For example, "claude
            // --dangerously-skip-permissions" resumed with id s1 becomes "claude --resume s1
            // --dangerously-skip-permissions".
            if (auto flag = permissionFlag(kind); flag && contains(command, *flag) && !contains(resumed, *flag)) {
                resumed += " " + *flag;
            }
            cmd = resumed;
            isResume = true;
        }
    }

    if (kind == K::claude && o.claudeSettingsPath && !contains(cmd, "--settings") && isProgram(cmd, "claude")) {
        // 6 is the length of "claude", so the rest keeps its leading space: "claude -c" becomes
        // "claude --settings PATH -c", with PATH quoted.
        cmd = "claude --settings " + shellQuoted(*o.claudeSettingsPath) + cmd.substr(6);
    }
    // Hooks of a command's own are the user's to trust; ours stay out of them.
    const bool ownHooks = contains(cmd, "hooks.");
    // Quoted twice: the inner quoting makes the path a string inside the list, the outer one makes
    // the list a single shell word. Inserting after the program name keeps the option ahead of a
    // subcommand, so "codex resume s1" becomes "codex -c notify=... resume s1".
    if (kind == K::codex && o.codexNotifyPath && !contains(cmd, "notify=") && isProgram(cmd, "codex")) {
        cmd = "codex -c notify=" + shellQuoted("[" + shellQuoted(*o.codexNotifyPath) + "]") + cmd.substr(5);
    }
    // ownHooks was worked out before the notify argument went in, so a notify path that happens to
    // contain "hooks." does not suppress these hooks.
    if (kind == K::codex && o.codexHookPath && !ownHooks && isProgram(cmd, "codex"))
        cmd = "codex " + CodexHookConfig::configArguments(*o.codexHookPath) + cmd.substr(5);

    std::vector<std::string> hostFiles;
    if (kind == K::codex) {
        // A command that already configures a server of this name keeps its own setting. The two
        // servers are checked separately, so one can be added without the other.
        if (o.automationMCP && !contains(cmd, "mcp_servers.kestrune"))
            cmd += " " + AutomationMCP::codexConfigArguments(*o.automationMCP);
        if (o.memoryMCP && !contains(cmd, "mcp_servers.memory")) cmd += " " + o.memoryMCP->codexConfigArguments();
    } else if (kind == K::claude && (o.memoryMCP || o.automationMCP) && !contains(cmd, "--mcp-config")) {
        // The document may hold the bearer token, so it goes by file, never on the command line.
        auto file = AutomationMCP::writeClaudeDocument(o.automationMCP, o.memoryMCP);
        // A failed write does not stop the launch; the agent starts without the servers and the
        // reason is logged.
        if (file) {
            cmd += " --mcp-config=" + shellQuoted(file->string());
            hostFiles.push_back(file->string());
        } else {
            log::error("AgentLaunchProfile", "MCP servers left out of the launch: " + file.error());
        }
    }

    std::optional<std::string> prompt;
    // With memory on, an agent gets a prompt even when the caller gave none, because the preflight
    // text stands in for it. Without a memory project, the working directory names the project.
    if (o.memoryMCP && kind != K::terminal && kind != K::diff) {
        prompt = memoryPreflightPrompt(o.memoryProject.value_or(workingDirectory), o.initialPrompt, o.memoryTaskID);
    } else {
        prompt = o.initialPrompt;
    }
    if (prompt) prompt = unicode::trimmed(*prompt);

    // The task is always the prompt, never an option: a task such as "--settings=x" must not
    // change how the agent runs. Claude, codex and grok end their options at "--"; opencode's
    // prompt is the value of its flag.
    if (prompt && !prompt->empty() && kind != K::terminal && !isResume) {
        switch (kind) {
            case K::opencode: cmd += " --prompt=" + shellQuoted(*prompt); break;
            case K::claude:
            case K::codex:
            case K::grok: cmd += " -- " + shellQuoted(*prompt); break;
            // The remaining kinds get no prompt on the command line. For kimi,
            // needsPostLaunchPromptSend says that it is to be sent after the start.
            default: break;
        }
    }

    std::string display;
    // A resumed session shows its whole command; a new one shows only the program, so "hermes
    // chat" shows as "hermes" and a long prompt stays out of the display text. An empty command
    // shows the profile's name.
    if (isResume) {
        display = cmd;
    } else {
        size_t b = cmd.find_first_not_of(' ');
        if (b == std::string::npos) {
            display = name;
        } else {
            size_t e = cmd.find(' ', b);
            display = cmd.substr(b, e == std::string::npos ? std::string::npos : e - b);
        }
    }
    return LaunchInvocation{workingDirectory, cmd, display, kind, std::move(hostFiles)};
}

AgentLaunchSpec AgentLaunchProfile::launchSpec(const LaunchOptions& options) const {
    auto inv = launchInvocation(options);
    const std::string& shell = loginshell::userShell();
    // The && keeps the agent from starting in the wrong folder when cd fails, and exec lets the
    // program take the shell's place instead of running as its child. The command is inserted
    // unquoted because it is already shell text whose variable parts were quoted above.
    return AgentLaunchSpec{shell,
                           loginshell::commandArguments(shell, "cd " + shellQuoted(inv.workingDirectory) + " && exec " + inv.command),
                           inv.displayCommand};
}

AgentLaunchSpec launchSpec(AgentPane::Kind kind, AgentLaunchProfile::LaunchOptions options) {
    // The options are a copy, so the caller's session id survives. Left in place, it would make
    // launchInvocation choose the resume template.
    options.resumeSessionID.reset();
    return defaultLaunchProfile(kind).launchSpec(options);
}

bool AgentLaunchProfile::matchesSearch(const std::string& query) const {
    std::string q = unicode::lowercased(unicode::trimmed(query));
    if (q.empty()) return true;
    if (contains(unicode::lowercased(name), q)) return true;
    // The wire words are all lowercase, so unlike the other fields they can be compared with the
    // lowered query directly.
    if (contains(std::string(wireName(kind)), q)) return true;
    if (contains(unicode::lowercased(command), q)) return true;
    return shortcut && contains(unicode::lowercased(*shortcut), q);
}

}  // namespace kestrune
