/*
 * Follows a slash command from discovery to routing and the completion menu. AgentChatCapabilities
 * says what an agent kind supports, and that table steers both the router and the list of app
 * commands. NativeCommandDiscovery finds user-written commands in Markdown files, while the router
 * decides whether a typed line is handled as a model, builtin or app command or goes to the agent
 * unchanged. Completion then filters the app, native and builtin commands by the typed query.
 */
#include <gtest/gtest.h>

#include "Chat/AgentChatCapabilities.h"
#include "Chat/ChatCommandRouter.h"
#include "Support/Paths.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using K = AgentPane::Kind;
using A = ChatCommandAction;
using M = ModelAction;

TEST(NativeCommandDiscovery, ReadsFrontMatterDescriptions) {
    using NativeCommandDiscovery::description;
    EXPECT_EQ(description("---\ndescription: Review the staged diff\n---\nBody"), "Review the staged diff");
    // Windows line endings must not leave a carriage return at the end of the description or hide
    // the closing dashes.
    EXPECT_EQ(description("---\r\ndescription: Review the staged diff\r\n---\r\nBody"), "Review the staged diff");
    // The dash lines are compared after trimming, so spaces around them are allowed.
    EXPECT_EQ(description("  ---  \ndescription: X\n ---\n"), "X");
    // Front matter counts only when it starts on the first line.
    EXPECT_EQ(description("# Title\n---\ndescription: X\n---\n"), "");
    // Without closing dashes the block is not front matter, so nothing is taken from it.
    EXPECT_EQ(description("---\ndescription: X\n"), "");
    // Reading stops at the closing dashes; a key in the body is ignored.
    EXPECT_EQ(description("---\nname: a\n---\ndescription: late\n"), "");
    EXPECT_EQ(description("---\ndescription: first\ndescription: second\n---\n"), "first");
    EXPECT_EQ(description("---\nDescription: X\n---\n"), "");
    EXPECT_EQ(description("---\nsummary-description: X\n---\n"), "X");
    // The value is taken as plain text, not as YAML, so the quotes stay.
    EXPECT_EQ(description("---\ndescription: 'Run tests'\n---\n"), "'Run tests'");

    const fs::path user = testing::makeTempDir(), project = testing::makeTempDir();
    testing::writeFile(user / "deploy.md", "---\ndescription: user deploy\n---\n");
    testing::writeFile(user / "review.md", "---\ndescription: Review\n---\n");
    // The same name exists in both folders. The project folder comes later in the list passed
    // below, and its description wins.
    testing::writeFile(project / "deploy.md", "---\ndescription: project deploy\n---\n");
    testing::writeFile(project / "Zeta.md", "");
    testing::writeFile(project / ".draft.md", "");
    testing::writeFile(project / "notes.MD", "");
    testing::writeFile(project / "notes.txt", "");
    // A description that is not valid UTF-8 becomes empty, but the command itself is still listed.
    testing::writeFile(project / "bad.md", "---\ndescription: \xff\n---\n");
    // A directory whose name ends in .md must not be taken for a command.
    fs::create_directories(project / "tools.md");
    auto found = NativeCommandDiscovery::commands({user / "missing", user, project});
    // Names are sorted by byte value, which puts a dot and capitals before lowercase letters. The
    // missing folder is skipped, and the extension must be exactly .md, so notes.MD is absent.
    EXPECT_EQ(found, (std::vector<NativeChatCommand>{{".draft", ""}, {"Zeta", ""}, {"bad", ""}, {"deploy", "project deploy"},
                                                     {"review", "Review"}}));
    EXPECT_TRUE(NativeCommandDiscovery::commands({}).empty());
}

TEST(AgentChatCapabilities, TablePerKind) {
    auto claude = AgentChatCapabilities::forKind(K::claude);
    ASSERT_TRUE(claude.nativeCommands);
    // The home folder comes before the project folder, so that a project command replaces a
    // personal one of the same name during discovery.
    EXPECT_EQ((*claude.nativeCommands)("/work/p"),
              (std::vector<fs::path>{paths::home() / ".claude/commands", fs::path("/work/p/.claude/commands")}));
    EXPECT_EQ(claude.builtinCommands.size(), 6u);
    auto kimi = AgentChatCapabilities::forKind(K::kimi);
    EXPECT_TRUE(kimi.readsImages && kimi.supportsModel);
    EXPECT_FALSE(kimi.supportsContext || kimi.nativeCommands || !kimi.builtinCommands.empty());
    for (K k : {K::hermes, K::terminal, K::diff, K::browser, K::graph, K::workflow}) {
        auto c = AgentChatCapabilities::forKind(k);
        EXPECT_FALSE(c.supportsModel || c.readsImages);
        EXPECT_TRUE(c.supportsContext);
    }
}

TEST(ChatCommandRouter, RoutesLines) {
    const auto claude = AgentChatCapabilities::forKind(K::claude);
    const auto kimi = AgentChatCapabilities::forKind(K::kimi);
    const auto opencode = AgentChatCapabilities::forKind(K::opencode);
    const auto hermes = AgentChatCapabilities::forKind(K::hermes);
    const std::vector<std::string> models{"opus", "sonnet"};
    // One typed line with the capabilities and the known models it is routed under. The
    // capabilities are held by pointer, so the objects above must outlive the table.
    struct Case {
        std::string line;
        const AgentChatCapabilities* caps;
        std::vector<std::string> known;
        A expected;
    };
    // Spaces and tabs around a line are ignored, but a newline is not, so "/new\n" passes through.
    // A model name is checked against the known list, with case; if the list is empty, an agent
    // that supports models accepts the name, as kimi does with k2, and one that does not reports
    // it as unknown. A builtin goes ahead of the app command of the same name: /usage is builtin
    // for claude and an app command for opencode. Extra words or doubled inner spaces make a line
    // passthrough.
    const std::vector<Case> cases{
        {"  /model \t", &hermes, {}, A::ofModel({M::Kind::list, ""})},
        {"/model sonnet", &claude, models, A::ofModel({M::Kind::switchTo, "sonnet"})},
        {"/model nonsense", &claude, models, A::ofModel({M::Kind::unknown, "nonsense"})},
        {"/model Sonnet", &claude, {"sonnet"}, A::ofModel({M::Kind::unknown, "Sonnet"})},
        {"/model k2", &kimi, {}, A::ofModel({M::Kind::switchTo, "k2"})},
        {"/model k2", &hermes, {}, A::ofModel({M::Kind::unknown, "k2"})},
        {"/model\tsonnet", &claude, models, A::ofModel({M::Kind::switchTo, "sonnet"})},
        {"/model   sonnet  ", &claude, models, A::ofModel({M::Kind::switchTo, "sonnet"})},
        {"/model two words", &claude, models, A::passthrough()},
        {"/models", &claude, models, A::passthrough()},
        {"/usage", &claude, {}, A::ofBuiltin("/usage")},
        {"/compact", &claude, {}, A::ofBuiltin("/compact")},
        {"/usage now", &claude, {}, A::passthrough()},
        {"/usage", &opencode, {}, A::ofApp(AppChatCommand::usage)},
        {"/context", &opencode, {}, A::ofApp(AppChatCommand::context)},
        {"/context", &kimi, {}, A::passthrough()},
        {"/permissions ask", &kimi, {}, A::ofApp(AppChatCommand::permissionsAsk)},
        {"/permissions  ask", &kimi, {}, A::passthrough()},
        {"/Permissions ask", &kimi, {}, A::passthrough()},
        {"/new\n", &kimi, {}, A::passthrough()},
        {"/stop now", &kimi, {}, A::passthrough()},
        {"", &kimi, {}, A::passthrough()},
    };
    for (const auto& c : cases) EXPECT_EQ(ChatCommandRouter::route(c.line, *c.caps, c.known), c.expected) << c.line;
    EXPECT_EQ(appchatcommand::match(" \t/new  "), AppChatCommand::newSession);
    EXPECT_FALSE(appchatcommand::match("/New"));
}

TEST(ChatCommandRouter, MenuCommandsAndCompletion) {
    using AC = AppChatCommand;
    // The usage and context commands are missing here because claude has builtins with those
    // tokens, and the menu would otherwise show them twice.
    EXPECT_EQ(ChatCommandRouter::menuAppCommands(AgentChatCapabilities::forKind(K::claude)),
              (std::vector<AC>{AC::terminal, AC::model, AC::permissionsAsk, AC::permissionsAuto, AC::newSession, AC::stop}));
    // Kimi does not support context, so usage is the last entry left.
    EXPECT_EQ(ChatCommandRouter::menuAppCommands(AgentChatCapabilities::forKind(K::kimi)).back(), AC::usage);
    EXPECT_EQ(ChatCommandRouter::menuAppCommands(AgentChatCapabilities::forKind(K::codex)).size(), 8u);
    // A diff pane has no model support, which removes one of the eight commands that codex shows.
    EXPECT_EQ(ChatCommandRouter::menuAppCommands(AgentChatCapabilities::forKind(K::diff)).size(), 7u);

    const auto& builtins = BuiltinChatCommand::claude();
    const auto tokens = [](const std::vector<BuiltinChatCommand>& list) {
        std::vector<std::string> out;
        for (const auto& b : list) out.push_back(b.token);
        return out;
    };
    const auto& all = appchatcommand::allCases();
    using ChatCommandCompletion::completions;
    // With an empty query the list is cut to five in table order, which drops /config.
    EXPECT_EQ(tokens(ChatCommandCompletion::capped(completions("", all, {}, builtins).builtin, "", 5)),
              (std::vector<std::string>{"/usage", "/cost", "/context", "/compact", "/mcp"}));
    EXPECT_EQ(tokens(completions("co", all, {}, builtins).builtin),
              (std::vector<std::string>{"/cost", "/context", "/compact", "/config"}));
    // Commands that start with the query come first, then those that merely contain it, so /mcp
    // moves behind /config.
    EXPECT_EQ(tokens(completions("c", all, {}, builtins).builtin),
              (std::vector<std::string>{"/cost", "/context", "/compact", "/config", "/mcp"}));
    EXPECT_EQ(tokens(completions("ex", all, {}, builtins).builtin), (std::vector<std::string>{"/context"}));
    EXPECT_EQ(completions("ex", all, {}, builtins).app, (std::vector<AC>{AC::context}));
    // Matching ignores case, unlike the routing of a finished line.
    EXPECT_EQ(completions("TER", all, {}, builtins).app, (std::vector<AC>{AC::terminal}));
    // The query may match inside a command with several words, here the second word of the
    // permissions command.
    EXPECT_EQ(completions("ask", all, {}, builtins).app, (std::vector<AC>{AC::permissionsAsk}));
    EXPECT_EQ(completions("permissions a", all, {}, {}).app, (std::vector<AC>{AC::permissionsAsk, AC::permissionsAuto}));
    // The query is expected without its leading slash; with the slash even deploy is not found.
    auto none = completions("/de", all, {{"deploy", ""}}, builtins);
    EXPECT_TRUE(none.app.empty() && none.native.empty() && none.builtin.empty());
    // The cap applies only while the query is empty, so with a query the six builtins are returned
    // whole.
    EXPECT_EQ(ChatCommandCompletion::capped(builtins, "x", 5).size(), 6u);
}

}  // namespace
}  // namespace kestrune
