// The status each pane shows when its process starts or is adopted, and the dot colour that
// status gets: only an agent at work may wear the working colour.
#include <gtest/gtest.h>

#include "../Shell/ShellTestApp.h"
#include "DesignSystem/StatusColors.h"
#include "Panes/AgentPaneController.h"
#include "Panes/TerminalHost.h"
#include "Themes/ThemePair.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using S = AgentPane::Status;
using RGBA = KestruneTheme::RGBA;

// The colour a case expects, kept apart from the pane status because several situations share one
// colour: a waiting agent and an ended one are both muted.
enum class Dot { muted, running, blocked, done };

// Reads the colours straight from the theme and not through StatusColors, so the expected value
// does not depend on the code under test. Muted comes from the palette, the other three from the
// status colours.
RGBA colourOf(Dot dot, const KestruneTheme& theme) {
    switch (dot) {
        case Dot::muted: return theme.palette.muted;
        case Dot::running: return theme.status.running;
        case Dot::blocked: return theme.status.blocked;
        case Dot::done: return theme.status.done;
    }
    return {};
}

// Exact comparison without tolerance; a difference in opacity alone also makes two colours
// different.
bool same(const RGBA& a, const RGBA& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.opacity == b.opacity;
}

// With the process running in each case, the result depends on kind, task and autoStart. A shell
// stays muted even with the command "make", a task of three spaces counts as none, and kimi with
// the task "review" is running with autoStart on but muted with it off.
TEST(StatusDotColours, LaunchedPanesAreIdleUnlessAnAgentWasGivenWork) {
    testing::shellApp();
    struct Case {
        const char* what;
        K kind;
        std::optional<std::string> task;
        bool autoStart;
        Dot dot;
    } cases[] = {
        {"a shell at its prompt", K::terminal, std::nullopt, true, Dot::muted},
        {"a shell started with a command", K::terminal, std::string("make"), true, Dot::muted},
        {"claude waiting for its first prompt", K::claude, std::nullopt, true, Dot::muted},
        {"codex with a blank task", K::codex, std::string("   "), true, Dot::muted},
        {"claude handed a task", K::claude, std::string("fix the build"), true, Dot::running},
        {"opencode handed a task", K::opencode, std::string("add tests"), true, Dot::running},
        {"kimi handed a task it is typed", K::kimi, std::string("review"), true, Dot::running},
        {"kimi restarted by hand: its task is not typed again", K::kimi, std::string("review"), false, Dot::muted},
    };
    for (const auto& theme : {ThemePair::controlRoom().dark, ThemePair::controlRoom().light}) {
        // If the theme drew both alike, the cases below could not tell an idle pane from a working
        // one.
        ASSERT_FALSE(same(theme.palette.muted, theme.status.running));
        for (const auto& c : cases) {
            AgentPane pane;
            pane.id = "pane";
            pane.kind = c.kind;
            pane.taskSummary = c.task;
            TerminalHost host(QString::fromStdString(pane.id));
            AgentPaneController controller(pane, &host);
            controller.autoStart = c.autoStart;
            // The host status is passed in by hand, so no process has to be started. autoStart is
            // set before this call because the kimi cases depend on it.
            auto status = controller.paneStatusForHost(TerminalHost::Status::running());
            ASSERT_TRUE(status) << c.what;
            EXPECT_TRUE(same(StatusColors::paneStatus(*status, theme), colourOf(c.dot, theme)))
                << c.what << ": " << wireName(*status);
        }
    }
}

// A pane's dot tells its status at a glance in every built-in theme, dark and light, as stored
// and as shown with its contrast enforced: no two statuses share a colour, except done and
// running in a theme that gives both one colour of its own choosing.
TEST(StatusDotColours, EveryStatusHasItsOwnColourInEveryTheme) {
    // Running stands before done, so the exception below needs to test the pair in that order
    // only. Five statuses give ten pairs for each theme variant.
    const S statuses[] = {S::idle, S::running, S::blocked, S::done, S::failed};
    for (const ThemePair& pair : ThemePair::defaultPairs())
        for (const KestruneTheme& theme : {pair.dark, pair.light, pair.dark.aaEnforced(), pair.light.aaEnforced()})
            for (size_t i = 0; i < std::size(statuses); ++i)
                for (size_t j = i + 1; j < std::size(statuses); ++j) {
                    // Looks at the theme's own two fields, not at the drawn colours: a theme that
                    // defines them differently still fails if they come out alike.
                    if (statuses[i] == S::running && statuses[j] == S::done && same(theme.status.running, theme.status.done))
                        continue;
                    EXPECT_FALSE(same(StatusColors::paneStatus(statuses[i], theme), StatusColors::paneStatus(statuses[j], theme)))
                        << theme.id << " (" << theme.name << "): " << wireName(statuses[i]) << " and " << wireName(statuses[j])
                        << " are drawn alike";
                }
}

TEST(StatusDotColours, AdoptedPanesShowWhatTheyLastReported) {
    const KestruneTheme theme = ThemePair::controlRoom().dark;
    WorkspaceState s;
    s.addWorkspace("/tmp/project");
    std::string shell = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
    std::string working = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    std::string blocked = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    std::string done = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
    std::string waiting = s.addAgentPane(K::opencode, false, std::nullopt, std::nullopt, std::nullopt);
    std::string gone = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    // The first list holds the panes whose process still lives, the second the saved statuses. The
    // pane in "gone" was saved as done but is not in the first list, so it ends up muted. "shell"
    // and "working" live but have no saved status: the shell becomes muted, the agent running.
    auto restored = s.preparedForRestore({shell, working, blocked, done, waiting},
                                         {{blocked, S::blocked}, {done, S::done}, {waiting, S::idle}, {gone, S::done}});
    struct Case {
        const char* what;
        std::string id;
        Dot dot;
    } cases[] = {
        {"a live shell, nothing saved", shell, Dot::muted},
        {"a live agent, nothing saved", working, Dot::running},
        {"a live agent that was blocked", blocked, Dot::blocked},
        {"a live agent that was done", done, Dot::done},
        {"a live agent still waiting for its first prompt", waiting, Dot::muted},
        {"an agent whose process ended", gone, Dot::muted},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same(StatusColors::paneStatus(restored.findPane(c.id)->status, theme), colourOf(c.dot, theme)))
            << c.what;
}

// An adopted process keeps the pane's restored status; a process the host spawned does not.
TEST(StatusDotColours, AdoptionReportsNoStatusOfItsOwn) {
    testing::shellApp();
    AgentPane pane;
    pane.id = "adopted";
    pane.kind = K::claude;
    TerminalHost host(QString::fromStdString(pane.id));
    AgentPaneController controller(pane, &host);
    // The exit code makes no difference here: 0 and 1 both give idle, not done or failed.
    EXPECT_EQ(controller.paneStatusForHost(TerminalHost::Status::exited(0)), S::idle);
    EXPECT_EQ(controller.paneStatusForHost(TerminalHost::Status::exited(1)), S::idle);
    EXPECT_EQ(controller.paneStatusForHost(TerminalHost::Status::idle()), S::idle);
    // The test starts no process for this pane; the adopted flag is set by the time reattach
    // returns.
    host.reattach(std::nullopt);
    EXPECT_TRUE(host.adoptedProcess());
    // No value tells the caller to leave the pane's status alone. The same running status on a
    // host that was not adopted does give a value, as the launch cases above require.
    EXPECT_EQ(controller.paneStatusForHost(TerminalHost::Status::running()), std::nullopt);
}

}  // namespace
}  // namespace kestrune
