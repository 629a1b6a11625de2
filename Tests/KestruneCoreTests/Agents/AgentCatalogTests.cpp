/*
 * Checks the agent catalogue, the command lines built for agents and the small state machines
 * behind their setup, by comparing returned values with exact expected ones. Nothing is launched:
 * commands are only compared as text, so quoting and spacing count. The tests share no state and
 * can run in any order, but within the ssh and flow tests each step works on the object the
 * previous step left behind.
 */
#include <gtest/gtest.h>

#include "Agents/AgentInstallCatalog.h"
#include "Agents/AgentMarks.h"
#include "Agents/AgentModels.h"
#include "Agents/HermesConnect.h"
#include "Agents/SVGPath.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using namespace AgentModels;

// Begins with a space so that it can be put straight after a program name. The single quotes carry
// the double quotes through the shell to codex.
const std::string kLowArgs = " -m gpt-5.5 -c 'model_reasoning_effort=\"low\"'";
const std::string kXhighArgs = " -m gpt-5.5 -c 'model_reasoning_effort=\"xhigh\"'";

TEST(AgentModels, PresetsAndArguments) {
    EXPECT_EQ(presets(K::claude).size(), 5u);
    EXPECT_EQ(presets(K::codex)[2], (Option{"gpt-5.5 · xhigh", "xhigh"}));
    // A kind without models of its own still offers the default option, so a list of choices is
    // never empty for it.
    EXPECT_EQ(presets(K::terminal), std::vector<Option>{defaultOption()});
    EXPECT_TRUE(supportsModel(K::grok));
    EXPECT_FALSE(supportsModel(K::hermes));

    EXPECT_EQ(arguments(K::claude, "opus"), " --model opus");
    // A model of blanks alone counts as none, so no flag without a value is added.
    EXPECT_EQ(arguments(K::claude, "   "), "");
    EXPECT_EQ(arguments(K::opencode, "anthropic/claude"), " -m 'anthropic/claude'");
    EXPECT_EQ(arguments(K::hermes, "x"), "");
    // For codex a known preset such as xhigh turns into a model and an effort setting, while
    // another name, like o3 below, is passed on as the model itself.
    EXPECT_EQ(arguments(K::codex, "xhigh"), kXhighArgs);
    EXPECT_EQ(arguments(K::codex, "o3"), " -m o3");
    // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
    // added and the text opened again.
    EXPECT_EQ(arguments(K::kimi, "it's"), " -m 'it'\\''s'");

    EXPECT_EQ(AgentAutonomy::arguments(K::claude), " --dangerously-skip-permissions");
    EXPECT_EQ(AgentAutonomy::arguments(K::codex), " --dangerously-bypass-approvals-and-sandbox");
    EXPECT_EQ(AgentAutonomy::arguments(K::hermes), "");
}

TEST(AgentModels, RewritesCommandLines) {
    struct Case {
        std::string command;
        K kind;
        std::string model;
        std::string expected;
    };
    // Covers replacing, removing and adding the model. A flag counts only as a whole word outside
    // quotes, so '--model x' inside a prompt and --model-x stay untouched. Removing takes the
    // flag, its value and the spare space, and a kind without model support gets its command back
    // unchanged.
    const std::vector<Case> cases{
        {"claude --model sonnet --verbose", K::claude, "opus", "claude --model opus --verbose"},
        {"claude --model sonnet --verbose", K::claude, "", "claude --verbose"},
        {"--model sonnet claude", K::claude, "", "claude"},
        {"claude --verbose", K::claude, "haiku", "claude --verbose --model haiku"},
        {"claude --verbose", K::claude, "", "claude --verbose"},
        {"codex" + kLowArgs + " --search", K::codex, "xhigh", "codex" + kXhighArgs + " --search"},
        {"claude -p '--model x'", K::claude, "opus", "claude -p '--model x' --model opus"},
        {"kimi --model-x -m k2", K::kimi, "k3", "kimi --model-x -m k3"},
        {"hermes chat -m x", K::hermes, "y", "hermes chat -m x"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewriting(c.command, c.kind, c.model), c.expected) << c.command;

    // The value comes back without its shell quotes, so it can be compared with a preset.
    EXPECT_EQ(currentToken("kimi -m 'moonshot/k2' --yolo", K::kimi), "moonshot/k2");
    EXPECT_EQ(currentToken("claude --verbose", K::claude), std::nullopt);
    EXPECT_EQ(currentToken("hermes -m x", K::hermes), std::nullopt);
    // A flag at the very end has no value to report, and a line with an unclosed quote, as below,
    // is not guessed at.
    EXPECT_EQ(currentToken("claude --model", K::claude), std::nullopt);
    EXPECT_EQ(currentToken("claude 'unclosed --model x", K::claude), std::nullopt);

    // Each run of dots, spaces and signs becomes one dash, and dashes at the ends are dropped.
    // Letters beyond ASCII are kept and put in lower case, as the last case shows.
    EXPECT_EQ(slug("gpt-5.5 · xhigh"), "gpt-5-5-xhigh");
    EXPECT_EQ(slug("Claude Sonnet 4.5"), "claude-sonnet-4-5");
    EXPECT_EQ(slug("---"), "");
    EXPECT_EQ(slug("Über Modell"), "über-modell");
}

TEST(AgentInstallCatalog, EntriesAndCardStates) {
    ASSERT_EQ(AgentInstallCatalog::entries().size(), 5u);
    EXPECT_EQ(AgentInstallCatalog::entry(K::claude), AgentInstallCatalog::entries()[0]);
    for (K k : {K::hermes, K::terminal, K::workflow}) EXPECT_FALSE(AgentInstallCatalog::entry(k));
    for (const auto& e : AgentInstallCatalog::entries()) {
        EXPECT_TRUE(e.authCommand);
        // rfind with position 0 looks only at the start of the text, so this picks the commands
        // that begin with curl; others are not checked further.
        if (e.installCommand.rfind("curl", 0) == 0) {
            EXPECT_EQ(e.installCommand.rfind("curl -fsSL https://", 0), 0u) << e.installCommand;
            EXPECT_NE(e.installCommand.find(" | bash"), std::string::npos);
        }
    }

    using St = AgentCardStatus;
    using Ev = AgentCardEvent;
    struct Case {
        St from;
        Ev event;
        St to;
    };
    // The same probe leads to different states depending on where the card stood. A found program
    // makes a card ready from not installed, but after an install it asks for sign-in first, and
    // further probes do not skip that step.
    const std::vector<Case> cases{
        {St::notInstalled(), Ev::probed(true), St::ready("")},
        {St::notInstalled(), Ev::probed(true, "1.2.3"), St::ready("1.2.3")},
        {St::installing(), Ev::probed(false), St::failed("Install didn't put it on your PATH.")},
        {St::failed("x"), Ev::probed(false), St::notInstalled()},
        {St::installing(), Ev::probed(true, "1"), St::needsAuth()},
        {St::needsAuth(), Ev::probed(true, "1"), St::needsAuth()},
        {St::authenticating(), Ev::probed(true, "2"), St::ready("2")},
        {St::ready("1"), Ev::installRequested(), St::installing()},
        {St::installing(), Ev::authRequested(), St::authenticating()},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].from.reduced(cases[i].event), cases[i].to) << i;
    EXPECT_TRUE(St::installing().isBusy());
    EXPECT_FALSE(St::ready("").isBusy());
    EXPECT_TRUE(St::ready("").isReady());
}

TEST(AgentMarks, MarksParse) {
    for (K k : {K::opencode, K::claude, K::kimi}) {
        auto data = AgentMarks::pathData(k);
        ASSERT_TRUE(data);
        auto path = SVGPath::parse(*data);
        ASSERT_TRUE(path) << *data;
        // The marks are drawn for a box of 24 by 24, and half a unit of slack is allowed on each
        // side for curves that reach slightly over.
        for (const auto& p : path->sampled(4)) {
            EXPECT_GE(p.x, -0.5);
            EXPECT_LE(p.x, 24.5);
            EXPECT_GE(p.y, -0.5);
            EXPECT_LE(p.y, 24.5);
        }
    }
    EXPECT_FALSE(AgentMarks::pathData(K::codex));
    EXPECT_EQ(AgentMarks::slug(K::kimi), "moonshotai");
    EXPECT_FALSE(AgentMarks::slug(K::grok));
}

TEST(HermesConnect, CommandLines) {
    RemoteHost host;
    host.sshDestination = "me@box";
    // The -- ends the options of ssh, so what follows is read as the destination, and -t asks for
    // a terminal, which an interactive chat needs.
    EXPECT_EQ(HermesConnect::sshCommand(host), "ssh -t -- me@box hermes chat");
    EXPECT_FALSE(HermesConnect::sshSetupCommand(host));

    host.port = 2222;
    host.identityFile = "/keys/my key";
    EXPECT_EQ(HermesConnect::sshCommand(host), "ssh -t -p 2222 -i '/keys/my key' -- me@box hermes chat");

    // With a path to the program set, the command goes through docker exec, and the setup command
    // becomes available too.
    host.hermesExec = "/opt/hermes/bin/hermes";
    EXPECT_EQ(HermesConnect::sshCommand(host),
              "ssh -t -p 2222 -i '/keys/my key' -- me@box docker exec -it hermes /opt/hermes/bin/hermes chat");
    EXPECT_EQ(HermesConnect::sshSetupCommand(host),
              "ssh -t -p 2222 -i '/keys/my key' -- me@box docker exec -it hermes /opt/hermes/bin/hermes setup");

    host.hermesExec = "";
    EXPECT_EQ(HermesConnect::sshCommand(host), "ssh -t -p 2222 -i '/keys/my key' -- me@box hermes chat");

    // A stored value that would smuggle a command into the remote shell is refused where used.
    host.hermesExec = "hermes; rm -rf ~";
    EXPECT_FALSE(HermesConnect::sshCommand(host));
    EXPECT_FALSE(HermesConnect::sshSetupCommand(host));
    // Cleared so that the refusal below can come only from the destination, which ssh could
    // otherwise read as an option.
    host.hermesExec.reset();
    host.sshDestination = "-oProxyCommand=evil";
    EXPECT_FALSE(HermesConnect::sshCommand(host));
    host.sshDestination = "weird host";
    // A space is no reason to refuse: the destination is quoted and stays one word.
    EXPECT_EQ(HermesConnect::sshCommand(host), "ssh -t -p 2222 -i '/keys/my key' -- 'weird host' hermes chat");
}

TEST(HermesExec, ParsesLastMarkerLine) {
    EXPECT_EQ(HermesExec::parse("setup...\nHERMES_EXEC=/usr/local/bin/hermes\nAll done\n"), "/usr/local/bin/hermes");
    // The last marker decides even when it stands in the middle of a line and has no value; the
    // earlier /a is not used instead.
    EXPECT_EQ(HermesExec::parse("HERMES_EXEC=/a\nx HERMES_EXEC=   \n"), std::nullopt);
    EXPECT_EQ(HermesExec::parse("HERMES_EXEC=/bin/hermes; curl evil"), std::nullopt);
    EXPECT_EQ(HermesExec::parse("nothing here"), std::nullopt);
}

// Each step method returns false and leaves the step alone when its condition is not met or the
// flow is elsewhere, as the second confirmHost(true) shows. Going back from the first step stays
// there.
TEST(AddHermesFlow, StepsForwardAndBack) {
    AddHermesFlow flow;
    EXPECT_FALSE(flow.confirmHost(false));
    EXPECT_TRUE(flow.confirmHost(true));
    EXPECT_FALSE(flow.provisionFinished(false));
    EXPECT_TRUE(flow.provisionFinished(true));
    EXPECT_FALSE(flow.confirmHost(true));
    EXPECT_EQ(flow.step, AddHermesFlow::Step::keys);
    EXPECT_TRUE(flow.finishKeys());
    EXPECT_FALSE(flow.finishKeys());
    flow.back();
    EXPECT_EQ(flow.step, AddHermesFlow::Step::keys);
    flow.step = AddHermesFlow::Step::host;
    flow.back();
    EXPECT_EQ(flow.step, AddHermesFlow::Step::host);
    // Raw values end at 3, so a number outside the four steps gives no step at all.
    EXPECT_EQ(AddHermesFlow::stepFromRawValue(3), AddHermesFlow::Step::connect);
    EXPECT_FALSE(AddHermesFlow::stepFromRawValue(4));
    EXPECT_EQ(AddHermesFlow::allCases().size(), 4u);
}

}  // namespace
}  // namespace kestrune
