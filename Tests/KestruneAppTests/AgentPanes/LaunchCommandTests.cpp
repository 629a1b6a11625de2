/*
 * These tests check what a pane would launch, mostly without running it: a controller built on a
 * fixture is asked for its launch, and the shell line, display text and environment are compared
 * with expected values. Local, remote, container, terminal and chat forms are covered in turn.
 * Expected paths and tokens come from the same shared status center the controllers use, so the
 * tests pin where those values appear, not what they are. The services are replaceable callbacks,
 * which is how a test plays a remote host, an executor or a view preference. Tests that change
 * global state, such as the memory configuration or the tool search folders, put it back at their
 * end.
 */
#include <gtest/gtest.h>

#include "Agents/AgentStatusArtifacts.h"
#include "Agents/AgentStatusFile.h"

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "../Shell/ShellTestApp.h"
#include "Agents/PaneShellStartup.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/AgentPaneController.h"
#include "Panes/AgentStatusCenter.h"
#include "Workspace/CodexHookConfig.h"
#include "Support/AppPaths.h"
#include "Support/JSON.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"
#include "Workspace/AutomationMCP.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using Env = std::map<std::string, std::string>;

using testing::AppFirst;

// Members are built in declaration order, so the app comes before the services and the terminal
// host. The services are held by value: a test can replace a callback here without changing the
// shared set. A controller made from a fixture points into it and must not outlive it.
struct Fixture {
    AppFirst app;
    AgentPaneServices services = AgentPaneServices::shared();
    TerminalHost host{"p-1"};

    // Every controller made here is for pane p-1 on the one host, so they share a token and any
    // setting keyed by pane id. Passing nullopt gives a pane with no workspace, which is different
    // from leaving the argument out.
    std::unique_ptr<AgentPaneController> controller(K kind, std::optional<std::string> workspace = "/w") {
        AgentPane pane;
        pane.id = "p-1";
        pane.kind = kind;
        auto c = std::make_unique<AgentPaneController>(pane, &host);
        // The controller gets a pointer, not a copy, so a callback replaced on the fixture later
        // also reaches controllers that already exist.
        c->services = &services;
        c->workspacePath = workspace;
        return c;
    }
};

std::string root() { return AppPaths::instanceRoot().string(); }
std::string hooks() { return AgentStatusCenter::shared().hooksSettingsURL.string(); }
std::string notify() { return AgentStatusCenter::shared().codexNotifyURL.string(); }
std::string codexHook() { return AgentStatusArtifacts::codexHookURL(AgentStatusCenter::shared().rootDirectory()).string(); }

// The complete environment of a local agent pane. Tests compare the whole map, so one variable too
// many fails as surely as one missing. An empty name leaves KESTRUNE_PANE_NAME out altogether
// instead of setting it to an empty string.
Env agentEnv(const std::string& name) {
    Env env{{"KESTRUNE_PANE_ID", "p-1"},
            {AgentStatusFile::tokenVariable, AgentStatusCenter::shared().statusToken("p-1")},
            {"KESTRUNE_STATUS_DIR", AgentStatusCenter::shared().statusDirectory.string()},
            {"KESTRUNE_SESSION_DIR", AgentStatusCenter::shared().sessionDirectory.string()},
            {"KESTRUNE_ROOT", root()}};
    if (!name.empty()) env["KESTRUNE_PANE_NAME"] = name;
    return env;
}

TEST(AgentPaneLaunch, LocalCommandLinesAreExact) {
    struct Case {
        const char* what;
        K kind;
        std::optional<std::string> workspace, task, command, resume, name;
        std::string line;  // after "cd <dir> && exec "
        // Empty means the display text equals the line, as in the resume case.
        std::string display;
    };
    // The settings option goes between the program and the pane's own arguments: "claude --model
    // opus" becomes "claude --settings '...' --model opus". The resume case sets a task as well as
    // a session, and the terminal case sets a task too, to show that neither puts it on the line.
    const std::vector<Case> cases{
        {"claude with a task", K::claude, "/tmp/it's here", "fix the bug", {}, {}, {},
         "claude --settings '" + hooks() + "' -- 'fix the bug'", "claude"},
        {"codex gets its notify script and its hooks", K::codex, "/w", {}, {}, {}, {},
         "codex " + CodexHookConfig::configArguments(codexHook()) + " -c notify='['\\''" + notify() + "'\\'']'", "codex"},
        {"the pane's own command wins", K::claude, "/w", {}, "claude --model opus", {}, {},
         "claude --settings '" + hooks() + "' --model opus", "claude"},
        {"resume keeps the template, no prompt", K::claude, "/w", "a task", {}, "abc-1", {},
         "claude --settings '" + hooks() + "' --resume abc-1", ""},
        {"kimi takes its task later", K::kimi, "/w", "hello", {}, {}, {}, "kimi", "kimi"},
        {"opencode's prompt option", K::opencode, "/w", "do x", {}, {}, {}, "opencode --prompt='do x'", "opencode"},
        {"grok's prompt word", K::grok, "/w", "it's", {}, {}, {}, "grok -- 'it'\\''s'", "grok"},
        {"a terminal", K::terminal, "/w", "ignored", {}, {}, "Shell",
         PaneShellStartup::command(loginshell::terminalCommand(), AgentStatusCenter::shared().rootDirectory()),
         loginshell::userShell()},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto pane = f.controller(c.kind, c.workspace);
        // This is a copy, so the edits count only once setPane hands it back. Fields a case leaves
        // unset are written as unset too.
        AgentPane p = pane->pane();
        p.taskSummary = c.task;
        p.command = c.command;
        p.name = c.name;
        pane->setPane(p);
        auto launch = pane->launchInvocationAndEnv(std::nullopt, c.resume);
        // Inside single quotes an apostrophe has to close the quote, be escaped, and open it
        // again: /tmp/it's here becomes '/tmp/it'\''s here'. Only the two workspaces used in the
        // table are handled.
        std::string dir = *c.workspace == "/w" ? "'/w'" : "'/tmp/it'\\''s here'";
        EXPECT_EQ(launch.spec.executablePath, loginshell::userShell()) << c.what;
        // An agent's line puts this build's programs back in front after the login files.
        const std::string front =
            c.kind == K::terminal
                ? ""
                : "PATH='" + AgentStatusArtifacts::programDirectory(AgentStatusCenter::shared().rootDirectory()).string() +
                      "':\"$PATH\"; export PATH; ";
        // The full argument list is compared, so the wrapping for the user's login shell is
        // checked along with the line inside it.
        EXPECT_EQ(launch.spec.arguments,
                  loginshell::commandArguments(loginshell::userShell(), front + "cd " + dir + " && exec " + c.line))
            << c.what;
        EXPECT_EQ(launch.spec.displayCommand, c.display.empty() ? c.line : c.display) << c.what;
        // A terminal's environment has more keys than agentEnv lists, and the next test looks at
        // those one by one.
        if (c.kind != K::terminal) {
            // A pane without a name of its own is called after its kind, for example "claude".
            EXPECT_EQ(launch.environment, agentEnv(c.name ? *c.name : std::string(wireName(c.kind)))) << c.what;
        }
    }
}

TEST(AgentPaneLaunch, TerminalPanesGetTheShimsAndTheTabAgentPanesDoNot) {
    Fixture f;
    auto terminal = f.controller(K::terminal);
    terminal->tabID = "tab-9";
    Env env = terminal->launchInvocationAndEnv(std::nullopt, std::nullopt).environment;
    const auto& center = AgentStatusCenter::shared();
    // Searching backwards from position 0 can match only at the start, so this requires the shim
    // folder to be first on PATH. Anywhere later, a real program of the same name could be found
    // before its shim.
    EXPECT_EQ(env["PATH"].rfind(center.commandShimDirectory.string() + ":", 0), 0u);
    EXPECT_EQ(env["KESTRUNE_TAB_ID"], "tab-9");
    EXPECT_EQ(env["KESTRUNE_CLAUDE_SETTINGS"], hooks());
    EXPECT_EQ(env["KESTRUNE_CODEX_NOTIFY"], notify());
    EXPECT_EQ(env["KESTRUNE_MEMORY_CONFIG"], center.memoryConfigURL.string());
    EXPECT_EQ(env["KESTRUNE_QUIET_AGENTS"], "1");
    EXPECT_EQ(env["KESTRUNE_PANE_NAME"], "terminal");

    auto agent = f.controller(K::claude);
    agent->tabID = "tab-9";
    // The tab is set here as well, yet the exact map has neither a tab id nor a PATH.
    EXPECT_EQ(agent->launchInvocationAndEnv(std::nullopt, std::nullopt).environment, agentEnv("claude"));
}

TEST(AgentPaneLaunch, NoPaneNameWithoutANameInEitherPath) {
    Fixture f;
    f.services.remoteArtifacts = [](const std::string&) { return std::optional<RemoteArtifactPaths>(); };
    // The fixture's pane has no name, so the profile's is the last one left; emptying it leaves
    // nothing to report.
    AgentLaunchProfile nameless = defaultLaunchProfile(K::codex);
    nameless.name = "";
    auto local = f.controller(K::codex);
    local->launchProfile = nameless;
    EXPECT_EQ(local->launchInvocationAndEnv(std::nullopt, std::nullopt).environment, agentEnv(""));

    // No session folder is given here, so the remote environment below has no
    // KESTRUNE_SESSION_DIR.
    f.services.remoteArtifacts = [](const std::string&) {
        return std::optional<RemoteArtifactPaths>(RemoteArtifactPaths{"/r/status", "/r/claude.json", "/r/notify.sh"});
    };
    auto remote = f.controller(K::codex);
    remote->launchProfile = nameless;
    remote->remoteHostID = "host-1";
    Env env = remote->launchInvocationAndEnv(std::nullopt, std::nullopt).environment;
    EXPECT_EQ(env, (Env{{"KESTRUNE_PANE_ID", "p-1"}, {"KESTRUNE_STATUS_DIR", "/r/status"},
                        {AgentStatusFile::tokenVariable, AgentStatusCenter::shared().statusToken("p-1")},
                        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}));
}

TEST(AgentPaneLaunch, RemotePanesGetTheRemoteHooksAndExactlyTheRemoteKeys) {
    Fixture f;
    f.services.remoteArtifacts = [](const std::string& host) {
        EXPECT_EQ(host, "host-1");
        return std::optional<RemoteArtifactPaths>(
            RemoteArtifactPaths{"/r/status", "/r/claude.json", "/r/notify.sh", std::nullopt, "/r/sessions"});
    };
    auto remote = f.controller(K::claude, "/remote/w");
    remote->remoteHostID = "host-1";
    remote->tabID = "t";
    auto launch = remote->launchInvocationAndEnv(std::nullopt, std::nullopt);
    // Unlike a local agent's line, a remote one has no PATH prefix, and its settings file is the
    // path on the host.
    EXPECT_EQ(launch.spec.arguments[1], "cd '/remote/w' && exec claude --settings '/r/claude.json'");
    // KESTRUNE_ROOT is absent, since it names a folder on this machine. The tab id is present,
    // though a local agent pane would not get it.
    EXPECT_EQ(launch.environment, (Env{{"KESTRUNE_PANE_ID", "p-1"},
                                       {AgentStatusFile::tokenVariable, AgentStatusCenter::shared().statusToken("p-1")},
                                       {"KESTRUNE_STATUS_DIR", "/r/status"},
                                       {"KESTRUNE_SESSION_DIR", "/r/sessions"},
                                       {"TERM", "xterm-256color"},
                                       {"COLORTERM", "truecolor"},
                                       {"KESTRUNE_PANE_NAME", "claude"},
                                       {"KESTRUNE_TAB_ID", "t"}}));
    EXPECT_FALSE(remote->isChat());

    // A host whose paths cannot be had falls back to the local form.
    f.services.remoteArtifacts = [](const std::string&) { return std::optional<RemoteArtifactPaths>(); };
    // The same controller picks up the replaced callback, and the remote keys, tab id included,
    // are gone.
    EXPECT_EQ(remote->launchInvocationAndEnv(std::nullopt, std::nullopt).environment, agentEnv("claude"));
}

TEST(AgentPaneLaunch, ContainerPanesGetNoHookFileAndReachTheMemoryServerByTheHostAlias) {
    testing::LoopbackHTTPServer server(testing::routes({}));
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", server.port()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
    // Without this, an answer remembered from an earlier test could decide whether the server just
    // started counts as reachable.
    MemoryServerConfig::resetReachabilityCache();
    Fixture f;
    f.services.executor = [](const std::string& id) -> std::optional<ContainerExecutor> {
        if (id != "box") return std::nullopt;
        return ContainerExecutor{"box", "Box", "/usr/bin/docker", "img:1", {}, {}, false};
    };
    AgentLaunchProfile boxed = defaultLaunchProfile(K::claude);
    boxed.executorID = "box";
    auto pane = f.controller(K::claude);
    pane->launchProfile = boxed;
    ASSERT_TRUE(pane->resolvedExecutor().container);
    auto launch = pane->launchInvocationAndEnv(std::nullopt, std::nullopt);
    EXPECT_TRUE(launch.environment.empty());
    const std::string& line = launch.spec.arguments.at(1);
    EXPECT_EQ(line.find("--settings"), std::string::npos) << line;
    EXPECT_NE(line.find("'/usr/bin/docker' run --rm -it"), std::string::npos) << line;
    EXPECT_NE(line.find("--mcp-config="), std::string::npos) << line;
    // The document's full file name is not known here, so all files with the prefix are joined and
    // searched together. Inside a container the loopback address means the container itself, hence
    // the host alias with the server's port.
    std::string documents;
    for (const auto& entry : std::filesystem::directory_iterator(AppPaths::instanceRoot()))
        if (entry.path().filename().string().rfind("memory-mcp-claude-", 0) == 0) documents += testing::readFile(entry.path());
    EXPECT_NE(documents.find("host.docker.internal:" + std::to_string(server.port())), std::string::npos) << documents;
    EXPECT_FALSE(pane->isChat());

    // An executor the store no longer holds never runs the agent on this machine: the pane's
    // process only says why and fails.
    boxed.executorID = "gone";
    pane->launchProfile = boxed;
    auto refused = pane->launchInvocationAndEnv(std::nullopt, std::nullopt);
    EXPECT_EQ(refused.spec.executablePath, "/bin/sh");
    // The count is asserted first because the checks below index into the list. The reason is an
    // argument of its own at index 3, apart from the script at index 1.
    ASSERT_EQ(refused.spec.arguments.size(), 4u);
    EXPECT_NE(refused.spec.arguments[3].find("\"gone\", which no longer exists"), std::string::npos);
    EXPECT_EQ(refused.spec.arguments[1].find("claude"), std::string::npos);
    // The refusal is really run, to prove that the message reaches standard output and the exit
    // status is 1.
    auto ran = runSubprocess({"/bin/sh", {refused.spec.arguments.begin(), refused.spec.arguments.end()}, {}, {}, {}, {}, true});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exitStatus, 1);
    EXPECT_NE(ran->standardOutput.find("the agent was not started on this machine."), std::string::npos);
    // The server ends with this test, so neither its configuration nor a remembered answer may
    // stay for later ones.
    std::filesystem::remove(MemoryServerConfig::defaultURL());
    MemoryServerConfig::resetReachabilityCache();
}

// Shown as a chat, an orchestrator's claude still gets kestrune-mcp; other panes' chat command is
// their profile's.
TEST(AgentPaneLaunch, AnOrchestratorShownAsAChatKeepsItsTools) {
    // The orchestrator's tools are looked up in these folders; pointing them at the build's own
    // programs lets the path be checked exactly below.
    AutomationMCP::setSearchFolders({testing::binDir()});
    Fixture f;
    f.services.agentViewRaw = [] { return std::string("chat"); };
    AgentLaunchProfile profile = defaultLaunchProfile(K::claude);
    profile.command = "claude --dangerously-skip-permissions";
    auto worker = f.controller(K::claude);
    worker->launchProfile = profile;
    EXPECT_EQ(worker->chatCommand().toStdString(), "claude --dangerously-skip-permissions");

    // Built by hand because the fixture's helper offers no way to mark a pane as an orchestrator.
    AgentPane pane;
    pane.id = "orch-1";
    pane.kind = K::claude;
    pane.isOrchestrator = true;
    AgentPaneController orchestrator(pane, &f.host);
    orchestrator.services = &f.services;
    orchestrator.launchProfile = profile;
    ASSERT_TRUE(orchestrator.isChat());
    const std::string command = orchestrator.chatCommand().toStdString();
    const std::string flag = "claude --dangerously-skip-permissions --mcp-config='";
    ASSERT_EQ(command.rfind(flag, 0), 0u) << command;
    // The flag ends with the opening quote, and the extra 1 drops the closing one. With the
    // 52-character flag and '/tmp/a.json', the command has 64 characters, and 64 - 52 - 1 = 11 is
    // the path's length. This relies on the option being last and the path having no apostrophe.
    std::string file = command.substr(flag.size(), command.size() - flag.size() - 1);
    EXPECT_NE(testing::readFile(file).find((testing::binDir() / "kestrune-mcp").string()), std::string::npos);
    AutomationMCP::setSearchFolders({});
}

TEST(AgentPaneLaunch, TranscriptTagsAndTheChatFormRule) {
    Fixture f;
    auto terminal = f.controller(K::terminal, std::nullopt);
    terminal->tabID = "t1";
    // A plain shell's output is never kept: whatever is echoed there stays out of shared memory.
    EXPECT_EQ(terminal->transcriptContext(), std::nullopt);
    auto codex = f.controller(K::codex, std::nullopt);
    codex->tabID = "t1";
    auto tags = codex->transcriptContext();
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->sessionID, "p-1");
    // With no workspace, the home folder stands in as the project.
    EXPECT_EQ(tags->project, paths::home().string());
    EXPECT_EQ(tags->tabID, "t1");
    EXPECT_EQ(tags->agent, "codex");

    std::string preference = "chat";
    // Captured by reference, so changing the preference further down takes effect at the next
    // question.
    f.services.agentViewRaw = [&] { return preference; };
    std::map<std::string, bool> overrides;
    // No entry means the user made no choice for the pane, which is not the same as false.
    // Counting first also keeps the lookup from inserting a false entry.
    f.services.chatOverride = [&](const std::string& id) -> std::optional<bool> {
        if (!overrides.count(id)) return std::nullopt;
        return overrides[id];
    };
    f.services.setChatOverride = [&](const std::string& id, bool chat) { overrides[id] = chat; };
    // The preference alone gives a chat, an override of false beats it, and the toggle then turns
    // the chat back on.
    auto kimi = f.controller(K::kimi);
    EXPECT_TRUE(kimi->isChat());
    overrides["p-1"] = false;
    EXPECT_FALSE(kimi->isChat());
    kimi->toggleChatView();
    EXPECT_TRUE(kimi->isChat());
    // Codex stays a terminal although the preference is "chat" and this pane id was just toggled
    // to a chat.
    EXPECT_FALSE(f.controller(K::codex)->isChat());
    preference = "terminal";
    // The override left under p-1 has to go, or it would be asked before the preference for the
    // claude pane, which has the same id.
    overrides.clear();
    EXPECT_FALSE(f.controller(K::claude)->isChat());
}

}  // namespace
}  // namespace kestrune
