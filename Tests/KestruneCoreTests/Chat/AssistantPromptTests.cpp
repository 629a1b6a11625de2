/*
 * Pins the text given to the assistant about the open panes. globalPaneSnapshot renders the panes,
 * snapshotIdentity reduces that text to a form that ignores a plain status change, and preamble
 * wraps the snapshot in the standing instructions. The tests feed the output of the first function
 * into the other two, so a change in the line format affects the whole chain.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "Chat/AssistantPromptText.h"

namespace kestrune {
namespace {

using namespace AssistantPrompt;

TEST(AssistantPrompt, SnapshotIdentityAndPreamble) {
    const std::vector<AssistantPaneEntry> panes{{"p1", "build", "kestrune", "claude", "running"},
                                                {"p2", "fix", "web", "codex", "blocked"}};
    const std::string snapshot = globalPaneSnapshot(panes);
    // The blocked pane p2 moves ahead of p1 although it comes second in the input, and it is also
    // named in the section on top.
    EXPECT_EQ(snapshot,
              "AWAITING YOUR INPUT — an agent asked something (offer to answer; never answer on your own):\n- fix in web (id p2)"
              "\n\nAll agents (act on any by its id — send/read/status work across workspaces):\n- p2 | fix | ws: web | codex | "
              "blocked\n- p1 | build | ws: kestrune | claude | running");
    EXPECT_EQ(globalPaneSnapshot({}), "All agents (act on any by its id — send/read/status work across workspaces):\n");

    const std::string identity = snapshotIdentity(snapshot);
    // The identity drops the last " | " field, the status, from each agent line; the heading
    // section stays as it is.
    EXPECT_TRUE(identity.ends_with("\n- p1 | build | ws: kestrune | claude")) << identity;
    EXPECT_NE(identity.find("- fix in web (id p2)"), std::string::npos);
    auto idle = panes;
    idle[0].status = "idle";
    // Going from running to idle changes only the dropped field, so the identity stays equal.
    EXPECT_EQ(snapshotIdentity(globalPaneSnapshot(idle)), identity);
    auto renamed = panes;
    renamed[0].name = "test";
    EXPECT_NE(snapshotIdentity(globalPaneSnapshot(renamed)), identity);
    auto unblocked = panes;
    unblocked[1].status = "running";
    // Leaving the blocked state does alter the identity, because the awaiting section disappears
    // from the snapshot.
    EXPECT_NE(snapshotIdentity(globalPaneSnapshot(unblocked)), identity);
    // A dash line without the " | " separator has no status to cut and must come through
    // unchanged.
    EXPECT_EQ(snapshotIdentity("- no separator\n\nheading"), "- no separator\n\nheading");

    const std::string p = preamble("it's mine", snapshot);
    EXPECT_EQ(p.rfind("You are the Kestrune assistant. You drive ALL workspaces through the kestrune MCP tools; the user is "
                      "looking at workspace 'it's mine' — that is what",
                      0),
              0u);
    EXPECT_TRUE(p.ends_with("Keep replies to a sentence or two.\n\nPanes right now:\n" + snapshot));
    // Subtracting the newlines of the snapshot leaves those of the instructions themselves, so the
    // expected 15 does not depend on how many panes are listed.
    EXPECT_EQ(std::count(p.begin(), p.end(), '\n') - std::count(snapshot.begin(), snapshot.end(), '\n'), 15);
}

}  // namespace
}  // namespace kestrune
