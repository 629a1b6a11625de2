// A chat's pane mention carries the pane's screen once the application's defaults are bound.
#include <gtest/gtest.h>

#include "../Panes/PanesTestSupport.h"
#include "Automation/AppActions.h"
#include "Chat/ComposerState.h"
#include "ChatPanes/ChatConversation.h"
#include "Panes/PaneHostStore.h"
#include "Shell/CompositionRoot.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {
namespace {

class ChatPaneScreenTest : public testing::LocalDaemonTest {};

TEST_F(ChatPaneScreenTest, APaneMentionCarriesThatPanesRecentScreen) {
    CompositionRoot::bindDefaults();
    WorkspaceState state = WorkspaceState::preview();
    const std::string running = state.addAgentPane(defaultLaunchProfile(AgentPane::Kind::terminal), {});
    // This pane is in the workspace state like the first, but no host is ever started for it.
    const std::string stopped = state.addAgentPane(defaultLaunchProfile(AgentPane::Kind::terminal), {});
    PaneHostStore hosts;
    // The callbacks capture the local state by reference, so panes looked up later are the ones
    // added above.
    AppActions::shared().bind({[&] { return state; }, [&](const WorkspaceState& s) { state = s; }}, &hosts, {});
    TerminalHost* host = hosts.host(QString::fromStdString(running));
    // The shell works out 6*7, so "mention-42" can only come from the command's output, not from
    // its text. The sleep keeps the process alive while the prompts are built.
    host->start(shell("echo mention-$((6*7)); exec sleep 600"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(*host, "mention-42"));

    auto prompt = [&](const std::string& paneID) {
        ComposerState composer;
        composer.draft = "look at @builder";
        // The pill's label matches the draft's text; only the pane id differs between calls.
        composer.pills = {MentionPill{"pill", PillKind::pane, "@builder", paneID}};
        return composer.expandedPrompt(ChatConversation::defaultPaneScreen(), nullptr);
    };
    const std::string shown = prompt(running);
    EXPECT_NE(shown.find("mention-42"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("(pane screen unavailable)"), std::string::npos) << shown;
    // A pane that runs nothing, and one that does not exist, have no screen to send.
    EXPECT_NE(prompt(stopped).find("(pane screen unavailable)"), std::string::npos);
    EXPECT_NE(prompt("no-such-pane").find("(pane screen unavailable)"), std::string::npos);

    host->stop();
    WorkspaceState none;
    // The shared actions outlive this test, while the earlier binding refers to its locals. This
    // one holds its own copy of a default state and a null host store.
    AppActions::shared().bind({[none] { return none; }, [](const WorkspaceState&) {}}, nullptr, {});
}

}  // namespace
}  // namespace kestrune
