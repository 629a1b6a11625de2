/*
 * Checks pure drag-and-drop decisions first: where in a pane a point falls, and what a drop there
 * should do given frames and tab pills. It then checks which launch profile a split pane inherits,
 * and how dropped file names are quoted for a shell. The first three tests only compare returned
 * values. The last also starts zsh to read the quoted words back, so it needs /bin/zsh on the
 * machine.
 */
#include <gtest/gtest.h>

#include "Support/Subprocess.h"
#include "Workspace/PaneDragCommit.h"
#include "Workspace/SplitInherit.h"
#include "Workspace/TerminalDropText.h"

using namespace kestrune;

TEST(PaneDrag, ZonesAndLandingRects) {
    PaneRect f{0, 0, 100, 100};
    struct Case {
        double x, y;
        DropZone zone;
    };
    const Case cases[] = {{50, 50, DropZone::center}, {65, 50, DropZone::right}, {64.5, 50, DropZone::center},
                          {10, 10, DropZone::left},   {90, 90, DropZone::right}, {50, 10, DropZone::top},
                          {50, 95, DropZone::bottom}, {35, 50, DropZone::left}};
    // Edge bands cover the outer 35 percent and include their boundary, so 65 is right while 64.5
    // is still center. In a corner the nearer sides tie, and the horizontal one wins: {10, 10} is
    // left, not top.
    for (const auto& c : cases) EXPECT_EQ(PaneDrag::dropZone(f, {c.x, c.y}), c.zone) << c.x << "," << c.y;
    PaneRect thin{10, 10, 0, 50};
    // A frame with no width has no usable proportions, so any point in it counts as center.
    EXPECT_EQ(PaneDrag::dropZone(thin, {10, 20}), DropZone::center);
    EXPECT_EQ(PaneDrag::landingRect(thin, DropZone::center), thin);
    EXPECT_EQ(PaneDrag::landingRect(f, DropZone::right), (PaneRect{50, 0, 50, 100}));
    EXPECT_EQ(PaneDrag::landingRect(f, DropZone::bottom), (PaneRect{0, 50, 100, 50}));
    EXPECT_EQ(PaneDrag::dropSide(DropZone::center), std::nullopt);
    EXPECT_EQ(PaneDrag::dropSide(DropZone::left), DropSide::leading);
}

TEST(PaneDrag, ResolvingTheCommit) {
    FrameMap panes{{"a", {0, 0, 100, 100}}, {"b", {100, 0, 100, 100}}};
    FrameMap pills{{"t1", {0, -30, 50, 30}}, {"t2", {60, -30, 50, 30}}, {"t3", {150, 80, 50, 15}}};
    using C = DragCommit;
    // The dragged pane is fixed as "a" from tab "t1"; only the point, the selected tab and whether
    // that tab is empty vary.
    auto resolve = [&](PanePoint p, const std::string& selected, bool empty = false) {
        return PaneDrag::resolveDragCommit(p, "a", "t1", selected, empty, panes, pills);
    };
    EXPECT_EQ(resolve({10, -10}, "t1"), C{C::Cancel{}});
    // The outer parentheses are needed because the preprocessor would split the macro arguments at
    // the commas inside the braces.
    EXPECT_EQ(resolve({70, -10}, "t1"), (C{C::MoveToTab{"t2", std::nullopt, std::nullopt}}));
    EXPECT_EQ(resolve({160, 85}, "t1"), (C{C::MoveToTab{"t3", std::nullopt, std::nullopt}}));  // pill over a pane
    EXPECT_EQ(resolve({50, 50}, "t1"), C{C::Cancel{}});  // only over itself
    EXPECT_EQ(resolve({150, 50}, "t1"), (C{C::SwapWithinTab{"b"}}));
    EXPECT_EQ(resolve({105, 50}, "t1"), (C{C::MoveWithinTab{"b", DropSide::leading}}));
    EXPECT_EQ(resolve({150, 50}, "t2"), (C{C::SwapAcrossTabs{"t2", "b"}}));
    // The t3 pill spans y 80 to 95, so this point lies on its far edge, which counts as outside;
    // the pane below decides instead.
    EXPECT_EQ(resolve({150, 95}, "t2"), (C{C::MoveToTab{"t2", std::string("b"), DropSide::bottom}}));
    EXPECT_EQ(resolve({500, 500}, "t2", true), (C{C::MoveToTab{"t2", std::nullopt, std::nullopt}}));
    EXPECT_EQ(resolve({500, 500}, "t2", false), C{C::Cancel{}});
    // An empty tab accepts a drop anywhere, but not when it is the tab the pane came from.
    EXPECT_EQ(resolve({500, 500}, "t1", true), C{C::Cancel{}});
}

TEST(SplitInherit, ProfileOfTheSplitPane) {
    using K = AgentPane::Kind;
    auto profiles = AgentLaunchProfile::defaultProfiles();
    auto opus = profiles[2];
    opus.id = "claude-opus";
    profiles.push_back(opus);
    EXPECT_EQ(SplitInherit::splitProfile(K::claude, std::string("claude-opus"), profiles).id, "claude-opus");
    // An unknown profile id falls back to the one for the pane's kind, and to the terminal profile
    // when the list has none.
    EXPECT_EQ(SplitInherit::splitProfile(K::claude, std::string("deleted"), profiles).id, "claude");
    std::vector<AgentLaunchProfile> noClaude{profiles[0], profiles[3]};
    EXPECT_EQ(SplitInherit::splitProfile(K::claude, std::string("deleted"), noClaude).id, "terminal");
    EXPECT_EQ(SplitInherit::splitProfile(K::terminal, std::string("claude-opus"), profiles).id, "terminal");
    EXPECT_EQ(SplitInherit::splitProfile(K::diff, std::nullopt, {}).id, "terminal");
}

TEST(TerminalDropText, QuotingSurvivesTheShell) {
    EXPECT_EQ(TerminalDropText::insertion({}), "");
    EXPECT_EQ(TerminalDropText::insertion({"a.txt", "/tmp/My File"}), "a.txt '/tmp/My File' ");
    EXPECT_EQ(TerminalDropText::insertion({"it's"}), "'it'\\''s' ");
    // The literal is split after \x9b because the following 1 would otherwise be read as another
    // hex digit.
    std::string hostile = "evil\rname\n\x1b]0;x\x07\xc2\x9b" "1;'\\";
    std::string text = TerminalDropText::insertion({hostile});
    // The cast matters where char is signed: UTF-8 bytes would be negative there and count as
    // control characters.
    for (char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << text;
    // Both bytes of this control character are above 0x7f, so the loop above cannot catch it.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    // The shell the terminal runs reads the words back as the original names.
    for (const auto& name : {hostile, std::string("/tmp/My File"), std::string("plain")}) {
        // -f skips the startup files, and print -r leaves backslashes alone, so the output shows
        // only what the shell's own parsing made of the word.
        auto r = runSubprocess({.executable = "/bin/zsh",
                                .arguments = {"-f", "-c", "print -rn -- " + TerminalDropText::insertion({name})}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->standardOutput, name);
    }
}
