/*
 * Checks how a launch profile and its options become a shell command line, a display name and the
 * files written for a launch. The launch tests take a built-in profile, at times with its command
 * replaced, and compare the text of the resulting invocation whole or in part. The server tests
 * also follow the path inside the command to the file on disk and read it back. AutomationMCP's
 * search folders are shared by the whole process, so the test that changes them restores them at
 * its end. The last tests cover hook digests and telling a busy database from other failed starts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Support/LoginShell.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AutomationMCP.h"
#include "Workspace/CodexHookConfig.h"
#include "Workspace/MemoryMCPConfig.h"
#include "Workspace/ShellQuoting.h"
#include "Workspace/InstanceRoot.h"

using namespace kestrune;

namespace {

using K = AgentPane::Kind;
using Options = AgentLaunchProfile::LaunchOptions;

// The result refers to an element of the list from defaultProfiles(), so a caller copies it before
// changing it. An unknown id throws, which stops the test instead of letting it go on with the
// wrong profile.
const AgentLaunchProfile& builtIn(const char* id) {
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.id == id) return p;
    throw std::runtime_error("no built-in");
}

AgentLaunchProfile withCommand(const char* id, const char* command) {
    // Plain auto makes a copy here, so the new command does not leak into the built-in that other
    // tests read.
    auto p = builtIn(id);
    p.command = command;
    return p;
}

}  // namespace

TEST(ShellQuoting, BothForms) {
    EXPECT_EQ(shellQuoted(""), "''");
    // Nothing can be escaped inside single quotes, so the text closes the quote, adds \' and opens
    // a new one.
    EXPECT_EQ(shellQuoted("don't"), "'don'\\''t'");
    EXPECT_EQ(shellQuotedIfUnsafe("abc-1.2_X"), "abc-1.2_X");
    // Empty text counts as unsafe because unquoted it would vanish from the argument list. The
    // slash, the colon and non-ASCII letters are quoted as well, so the unquoted form is kept for
    // a narrow set of characters.
    for (const char* unsafe : {"", "a b", "a/b", "a:b", "é"}) EXPECT_EQ(shellQuotedIfUnsafe(unsafe), shellQuoted(unsafe));
}

// A prompt is trimmed first: " fix it\n" arrives as 'fix it', and one of only spaces adds nothing.
// How it is passed depends on the kind: claude, codex and grok take it after --, opencode takes it
// joined to --prompt=, and kimi, hermes and the terminal are started without it.
TEST(LaunchCommand, BuiltInsAndFreshStarts) {
    struct Case {
        AgentLaunchProfile profile;
        Options options;
        std::string command;
        std::string display;
    };
    // Added flags go right after the program word, ahead of the user's own: `claude --model opus`
    // gets --settings before --model. They are left out when the command already sets the same
    // thing, or when its program is a path such as /opt/bin/claude. The notify value is quoted
    // twice: the shell turns '['\''/p/n.sh'\'']' into ['/p/n.sh'], which codex reads as a TOML
    // array.
    std::vector<Case> cases{
        {withCommand("claude", "  "), {.workspacePath = "/w"}, "claude", "claude"},
        {builtIn("claude"), {.workspacePath = "/w", .claudeSettingsPath = "/tmp/x y/hooks.json"},
         "claude --settings '/tmp/x y/hooks.json'", "claude"},
        {withCommand("claude", "claude --model opus"), {.claudeSettingsPath = "/tmp/x y/hooks.json"},
         "claude --settings '/tmp/x y/hooks.json' --model opus", "claude"},
        {withCommand("claude", "claude --settings a.json"), {.claudeSettingsPath = "/s"}, "claude --settings a.json", "claude"},
        {withCommand("claude", "/opt/bin/claude"), {.claudeSettingsPath = "/s"}, "/opt/bin/claude", "/opt/bin/claude"},
        {builtIn("codex"), {.codexNotifyPath = "/p/n.sh"}, "codex -c notify='['\\''/p/n.sh'\\'']'", "codex"},
        {withCommand("codex", "codex -c notify=x"), {.codexNotifyPath = "/p/n.sh"}, "codex -c notify=x", "codex"},
        {withCommand("codex", "codex -c hooks.Stop=x"), {.codexHookPath = "/p/h.sh"}, "codex -c hooks.Stop=x", "codex"},
        {builtIn("opencode"), {.initialPrompt = " fix it\n"}, "opencode --prompt='fix it'", "opencode"},
        {builtIn("kimi"), {.initialPrompt = "fix it"}, "kimi", "kimi"},
        {builtIn("hermes"), {.initialPrompt = "fix it"}, "hermes chat", "hermes"},
        {builtIn("grok"), {.initialPrompt = "don't"}, "grok -- 'don'\\''t'", "grok"},
        // A task that reads as an option is still the prompt: the options end before it.
        {builtIn("claude"), {.initialPrompt = "--dangerously-skip-permissions"}, "claude -- '--dangerously-skip-permissions'", "claude"},
        {builtIn("codex"), {.initialPrompt = "--dangerously-bypass-approvals-and-sandbox"},
         "codex -- '--dangerously-bypass-approvals-and-sandbox'", "codex"},
        {builtIn("opencode"), {.initialPrompt = "--auto"}, "opencode --prompt='--auto'", "opencode"},
        {builtIn("claude"), {.initialPrompt = "  "}, "claude", "claude"},
        {builtIn("terminal"), {.initialPrompt = "ls"}, loginshell::terminalCommand(), loginshell::userShell()},
    };
    // The display name is the program word alone, without flags, prompt or settings path, so
    // `hermes chat` is shown as hermes.
    for (const auto& c : cases) {
        auto inv = c.profile.launchInvocation(c.options);
        EXPECT_EQ(inv.command, c.command) << c.profile.command;
        EXPECT_EQ(inv.displayCommand, c.display) << c.profile.command;
        EXPECT_EQ(inv.kind, c.profile.kind);
    }
    // A blank command with the kind diff leaves no program to show, so the display name falls back
    // to the profile's name.
    auto blank = withCommand("terminal", "");
    blank.kind = K::diff;
    blank.name = "Review";
    EXPECT_EQ(blank.launchInvocation({}).displayCommand, "Review");  // no word at all
}

// Resuming puts the kind's resume arguments directly after the program word and keeps the user's
// flags behind them: `opencode --auto` with ses_1 becomes `opencode -s ses_1 --auto`. The session
// id is quoted only when it needs it, and an empty id still takes up its argument as ''.
TEST(LaunchCommand, Resume) {
    struct Case {
        AgentLaunchProfile profile;
        std::string session;
        std::string command;
    };
    // A resumeCommand of only spaces counts as not set, so the kind's usual form applies. One with
    // text is taken word for word, and the session id then does not appear in it.
    auto blankResume = builtIn("claude");
    blankResume.resumeCommand = "   ";
    auto ownResume = builtIn("codex");
    ownResume.resumeCommand = "codex resume --last";
    std::vector<Case> cases{
        {builtIn("claude"), "abc-123", "claude --resume abc-123"},
        {builtIn("claude"), "a b", "claude --resume 'a b'"},
        {builtIn("claude"), "", "claude --resume ''"},
        {withCommand("claude", "claude --dangerously-skip-permissions"), "s1",
         "claude --resume s1 --dangerously-skip-permissions"},
        {withCommand("opencode", "opencode --auto"), "ses_1", "opencode -s ses_1 --auto"},
        {blankResume, "s1", "claude --resume s1"},
        {ownResume, "s1", "codex resume --last"},
        {builtIn("terminal"), "s1", loginshell::terminalCommand()},  // no template: a fresh start
    };
    for (const auto& c : cases) {
        // A prompt is passed along with the session so that the exact comparisons below fail if it
        // ever reaches a resumed command.
        auto inv = c.profile.launchInvocation({.initialPrompt = "ignored on resume", .resumeSessionID = c.session});
        // The terminal has nothing to resume, so it shows the user's shell and not the full
        // command that the resumed kinds show.
        if (c.profile.kind == K::terminal) {
            EXPECT_EQ(inv.command, c.command);
            EXPECT_EQ(inv.displayCommand, loginshell::userShell());
            continue;
        }
        EXPECT_EQ(inv.command, c.command);
        EXPECT_EQ(inv.displayCommand, c.command);  // a resume shows the whole command
    }
}

// Command lines can be seen in the system's process list, so the token must not be part of one.
// claude is given a file that holds it, and codex the name of an environment variable.
TEST(LaunchCommand, MemoryServerKeepsTheTokenOffTheCommandLine) {
    MemoryMCPConfig memory{"http://127.0.0.1:7777/mcp", "s3cret-token"};

    auto claude = builtIn("claude").launchInvocation({.workspacePath = "/w", .memoryMCP = &memory});
    EXPECT_EQ(claude.command.find("s3cret"), std::string::npos);
    // The path is cut out between the quote that ends this flag and the next quote. That works as
    // long as the path itself contains no single quote.
    auto flag = claude.command.find(" --mcp-config='");
    ASSERT_NE(flag, std::string::npos);
    size_t start = flag + std::string(" --mcp-config='").size();
    std::string path = claude.command.substr(start, claude.command.find('\'', start) - start);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), workspace::instanceRoot());
    EXPECT_EQ(files::read(path), memory.claudeMCPJSON());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds the bearer token, so only its owner may read or write it. The mask drops the
    // file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The document is compared as text, so the order of its keys counts too.
    EXPECT_EQ(memory.claudeMCPJSON(),
              R"({"mcpServers":{"memory":{"headers":{"Authorization":"Bearer s3cret-token"},"type":"http","url":"http://127.0.0.1:7777/mcp"}}})");
    // The preflight prompt goes on as the positional argument, with the fallback user task.
    std::string expectedPrompt =
        "MEMORY PREFLIGHT REQUIRED\nBefore doing any other work:\n1. Call memory_bootstrap for project \"/w\".\n"
        "2. Use its curated memory as standing context. If active or blocked tasks may conflict, inspect details with "
        "memory_search before changing files.\n3. Use session_search only when bootstrap awareness or the user task "
        "points to relevant prior transcript details.\n4. If no Kestrune task id was created for this pane, call "
        "memory_store with type \"task\", status \"active\", project \"/w\", title \"Kestrune session in /w\", and a "
        "short body for this session.\nWhen finished, close that task with memory_supersede using status \"done\".\n\n"
        "User task:\nNo user task was supplied; ask what to do after memory preflight.";
    // The whole prompt is one quoted shell word in spite of its line breaks and double quotes, and
    // ends_with shows that no flag comes after it.
    EXPECT_TRUE(claude.command.ends_with(" " + shellQuoted(expectedPrompt))) << claude.command;

    // The task id is trimmed, so " T-9 " appears as "T-9". With an id given, the preflight names
    // the task that already exists and says who closes it.
    auto codex = builtIn("codex").launchInvocation({.workspacePath = "/w", .initialPrompt = "go", .memoryMCP = &memory,
                                                    .memoryTaskID = " T-9 "});
    EXPECT_EQ(codex.command.find("s3cret"), std::string::npos);
    EXPECT_NE(codex.command.find(" " + memory.codexConfigArguments()), std::string::npos) << codex.command;
    // The single quote that closes this argument matters: inside single quotes the shell does not
    // expand ${...}, so the started program's arguments carry the variable's name and not the
    // token.
    EXPECT_NE(codex.command.find("\"http://127.0.0.1:7777/mcp\",\"--header\",\"Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}\"]'"),
              std::string::npos)
        << codex.command;
    EXPECT_NE(codex.command.find("Kestrune already created active memory task \"T-9\"."), std::string::npos);
    EXPECT_NE(codex.command.find("Kestrune will close memory task \"T-9\" when this pane finishes."), std::string::npos);
    EXPECT_EQ(memory.authorizationHeaderValue(), "Bearer s3cret-token");

    auto terminal = builtIn("terminal").launchInvocation({.initialPrompt = "x", .memoryMCP = &memory});
    EXPECT_EQ(terminal.command, loginshell::terminalCommand());
    // The user's file name is not quoted, so searching for the flag with a quote behind it finds
    // only a flag that the launch added.
    auto already = withCommand("claude", "claude --mcp-config=mine.json").launchInvocation({.memoryMCP = &memory});
    EXPECT_EQ(already.command.find("--mcp-config='"), std::string::npos);
}

// An agent that drives the application gets kestrune-mcp for that launch, beside the memory
// server when one answers; one Claude document holds both.
TEST(LaunchCommand, AutomationServerJoinsTheMemoryServerForOneLaunch) {
    MemoryMCPConfig memory{"http://127.0.0.1:7777/mcp", "s3cret-token"};
    const std::string program = "/opt/kestrune/bin/kestrune-mcp";
    // Reads back the document a command points to. A missing flag and an unreadable file both give
    // "", so a comparison with real content also proves that the file was named and written.
    auto documentOf = [](const std::string& command) -> std::string {
        auto flag = command.find(" --mcp-config='");
        if (flag == std::string::npos) return "";
        size_t start = flag + std::string(" --mcp-config='").size();
        return files::read(command.substr(start, command.find('\'', start) - start)).value_or("");
    };
    // Kept apart because the same entry must appear unchanged with and without the memory server
    // beside it.
    const std::string kestrune = R"("kestrune":{"args":[],"command":"/opt/kestrune/bin/kestrune-mcp","type":"stdio"})";

    auto both = builtIn("claude").launchInvocation({.initialPrompt = "go", .memoryMCP = &memory, .automationMCP = program});
    EXPECT_EQ(both.command.find("s3cret"), std::string::npos) << both.command;
    // The keys stand in alphabetical order, which puts kestrune before memory and args before
    // command.
    EXPECT_EQ(documentOf(both.command), R"({"mcpServers":{)" + kestrune +
                                            R"(,"memory":{"headers":{"Authorization":"Bearer s3cret-token"},"type":"http","url":"http://127.0.0.1:7777/mcp"}}})");
    // Both servers share one document, so the launch reports one file and not one for each server.
    EXPECT_EQ(both.hostFiles.size(), 1u);
    auto alone = builtIn("claude").launchInvocation({.initialPrompt = "go", .automationMCP = program});
    EXPECT_EQ(documentOf(alone.command), R"({"mcpServers":{)" + kestrune + "}}");
    EXPECT_TRUE(alone.command.ends_with(" 'go'")) << alone.command;  // no memory: no preflight
    // A memory-only launch keeps its own document: the two never share a file.
    auto memoryOnly = builtIn("claude").launchInvocation({.initialPrompt = "go", .memoryMCP = &memory});
    EXPECT_EQ(documentOf(memoryOnly.command), memory.claudeMCPJSON());

    auto codex = builtIn("codex").launchInvocation({.initialPrompt = "go", .memoryMCP = &memory, .automationMCP = program});
    // Each codex setting is its own -c argument, quoted for the shell around a TOML value.
    // env_vars lists names only: codex hands those variables from its own environment to the
    // server it starts.
    EXPECT_NE(codex.command.find(" -c 'mcp_servers.kestrune.command=\"/opt/kestrune/bin/kestrune-mcp\"' -c "
                                 "'mcp_servers.kestrune.args=[]' -c 'mcp_servers.kestrune.env_vars=[\"KESTRUNE_ROOT\","),
              std::string::npos)
        << codex.command;
    EXPECT_NE(codex.command.find("\"KESTRUNE_PANE_ID\""), std::string::npos);
    EXPECT_NE(codex.command.find(memory.codexConfigArguments()), std::string::npos);

    // The user's own server settings win; kinds without a per-launch form get nothing.
    auto mine = withCommand("claude", "claude --mcp-config=mine.json").launchInvocation({.automationMCP = program});
    // Comparing the whole command shows that neither a second flag nor a path was added to what
    // the user wrote.
    EXPECT_EQ(mine.command, "claude --mcp-config=mine.json");
    auto ownCodex = withCommand("codex", "codex -c mcp_servers.kestrune.command=x").launchInvocation({.automationMCP = program});
    EXPECT_EQ(ownCodex.command, "codex -c mcp_servers.kestrune.command=x");
    EXPECT_EQ(builtIn("kimi").launchInvocation({.automationMCP = program}).command, "kimi");
}

// The program is found beside the application first, else in ~/.local/bin; an entry that is
// not an executable file does not count.
TEST(LaunchCommand, TheAutomationProgramIsLookedForInOrder) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    auto root = std::filesystem::temp_directory_path() / ("automation-mcp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "app");
    std::filesystem::create_directories(root / "bin");
    // The first folder holds a file with the right name but mode 0644, so the search has to pass
    // over it and go on to bin.
    ASSERT_TRUE(files::writeAtomically(root / "app/kestrune-mcp", "not executable", 0644));
    ASSERT_TRUE(files::writeAtomically(root / "bin/kestrune-mcp", "#!/bin/sh\n", 0755));
    AutomationMCP::setSearchFolders({root / "app", root / "bin"});
    EXPECT_EQ(AutomationMCP::program(), root / "bin/kestrune-mcp");
    // The same file is now executable and its earlier folder wins. The folders were not set again
    // in between, so this also shows that program() looks at the disk anew and does not repeat its
    // last answer.
    ASSERT_TRUE(files::writeAtomically(root / "app/kestrune-mcp", "#!/bin/sh\n", 0755));
    EXPECT_EQ(AutomationMCP::program(), root / "app/kestrune-mcp");
    AutomationMCP::setSearchFolders({root / "none"});
    EXPECT_EQ(AutomationMCP::program(), std::nullopt);
    // An empty list brings the default folders back, which also undoes the override for tests that
    // run later in this process.
    AutomationMCP::setSearchFolders({});
    EXPECT_EQ(AutomationMCP::searchFolders().back(), paths::home() / ".local/bin");
    std::filesystem::remove_all(root);
}

TEST(LaunchCommand, SpecsProfilesAndSearch) {
    // The command runs through the user's shell as a login and interactive shell, so the user's
    // startup files are read first. && keeps claude from starting in the wrong folder when cd
    // fails, and exec lets claude replace the shell instead of running as its child.
    auto spec = builtIn("claude").launchSpec({.workspacePath = "/w/it's"});
    EXPECT_EQ(spec, (AgentLaunchSpec{loginshell::userShell(), {"-lic", "cd '/w/it'\\''s' && exec claude"}, "claude"}));
    // Without a workspace path the launch starts in the home folder.
    auto home = builtIn("claude").launchSpec({});
    EXPECT_EQ(home.arguments[1], "cd " + shellQuoted(paths::home().string()) + " && exec claude");

    const auto& all = AgentLaunchProfile::defaultProfiles();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[7].id, "builtin-memory-janitor");
    // Profiles and ids are matched by position, so a new built-in needs the same place in both
    // lists, and the count above changes with it.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, AgentLaunchProfile::builtInIDs[i]);
    EXPECT_EQ(all[7].kind, K::terminal);
    EXPECT_EQ(all[7].resumePolicy, AgentLaunchProfile::ResumePolicy::off);
    // There is no agent to start for a browser pane, so the lookup falls back to the terminal
    // profile.
    EXPECT_EQ(defaultLaunchProfile(K::browser).id, "terminal");
    EXPECT_EQ(defaultLaunchProfile(K::claude).id, "claude");
    EXPECT_EQ(defaultLaunchProfile(K::terminal).id, "terminal");

    // A search of only spaces filters nothing out, and upper or lower case makes no difference.
    EXPECT_TRUE(builtIn("claude").matchesSearch("   "));
    EXPECT_TRUE(builtIn("claude").matchesSearch("CLA"));
    EXPECT_TRUE(builtIn("terminal").matchesSearch("-il"));
    EXPECT_FALSE(builtIn("codex").matchesSearch("zsh"));

    AgentPane pane = AgentPane::make({.id = "p", .kind = K::claude, .command = "claude --x"});
    // A command stored on the pane replaces the profile's own. An empty one leaves the profile as
    // it was, which the second check proves by comparing it whole.
    EXPECT_EQ(launchProfileApplyingCommand(pane, builtIn("claude")).command, "claude --x");
    pane.command = "";
    EXPECT_EQ(launchProfileApplyingCommand(pane, builtIn("claude")), builtIn("claude"));
}

// codex runs a hook only when the trust it keeps for the hook matches the hook: these digests
// are the ones codex itself wrote and accepted for these hooks.
TEST(CodexHookConfig, TrustIsTheDigestCodexKeeps) {
    // The expected digests are fixed text and not computed here, so a change in how the hashed
    // input is put together fails even if the rest of the code still agrees with itself.
    EXPECT_EQ(CodexHookConfig::trustHash("PermissionRequest", "/tmp/cx/hook.sh PermissionRequest", 600),
              "sha256:84e18399ef8bfa063250dd85639f6422cf19f75b25485b97d0603d8db7d3666e");
    EXPECT_EQ(CodexHookConfig::trustHash("UserPromptSubmit", "/tmp/cx/hook.sh UserPromptSubmit", 600),
              "sha256:6d2e7190cceaa3054e1f6f3df797433ac9fc343851b5bfc7809270127f272714");
    // A path that needs quoting: the hook's command is one shell word and its digest is of that.
    const std::string args = CodexHookConfig::configArguments("/home/o'neil/k root/codex-hook.sh");
    // The folder name holds both a quote and a space. The quote turns into '\'' and done follows
    // outside the quotes. A digest of the bare path would not match the command codex sees, and
    // the hook would not run.
    const std::string command = R"('/home/o'\''neil/k root/codex-hook.sh' done)";
    EXPECT_NE(args.find(CodexHookConfig::trustHash("Stop", command, 10)), std::string::npos) << args;
}

// What opencode 1.19.5 printed, row by row, when two of it opened or made its database in the
// same instant; a start is made again only on those words, at a row's start.
TEST(StoreBusyAtStart, OpencodesOwnWordsForItsDatabaseInUse) {
    const std::vector<std::string> locked = {"Error: database is locked",
                                             "    at <anonymous> (/$bunfs/root/chunk-2vzethkx.js:2:832)"};
    // The header row ends before the statement, which begins indented on the next row, so one row
    // is not enough to decide. A CREATE after the header counts as busy, while the SELECT in a
    // case below is an ordinary failure.
    const std::vector<std::string> halfMade = {
        "Error: Failed query:",
        "        CREATE TABLE `workspace` (",
        "          `id` text PRIMARY KEY,",
        "          `type` text NOT NULL,",
        "          `project_id` text NOT NULL,",
        "          CONSTRAINT `fk_workspace_project_id_project_id_fk` FOREIGN KEY (`project_id`) REFERENCES `project`(`id`) ON DELETE CASCADE",
        "        );",
        "params:",
        "    at <anonymous> (/$bunfs/root/chunk-2vzethkx.js:2:832)"};
    struct Case {
        const char* name;
        K kind;
        std::vector<std::string> lines;
        bool busy;
    };
    // The false cases keep a start from being repeated needlessly. In the grep case the words are
    // there but not at the start of the row, and in the last case the right words come from a
    // program of another kind.
    const Case cases[] = {
        {"locked", K::opencode, locked, true},
        {"tables made by another", K::opencode, halfMade, true},
        {"query on the header's line", K::opencode, {"Error: Failed query: CREATE INDEX `a` ON `b` (`c`);"}, true},
        {"a table made by another", K::opencode, {"Error: table `session` already exists", "    at <anonymous> (x.js:2:832)"}, true},
        {"another failed query", K::opencode, {"Error: Failed query:", "  SELECT * FROM `session`", "params: ses_1"}, false},
        {"the words in other output", K::opencode, {"$ grep 'Error: database is locked' log", "no such file"}, false},
        {"another error", K::opencode, {"Error: Session not found"}, false},
        {"nothing written", K::opencode, {}, false},
        {"another program", K::claude, locked, false},
    };
    for (const auto& c : cases) EXPECT_EQ(storeBusyAtStart(c.kind, c.lines), c.busy) << c.name;
}
