/*
 * Pins the stored JSON form of the workspace state and of the records nested in it. A full state
 * goes through encode and decode and back to the same bytes, and smaller records are compared with
 * literal text. Reading is lenient about some things, such as missing tabs or a stale selection,
 * and strict about others, where one bad member deep inside fails the entire state.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/JSON.h"
#include "Workspace/WorkspaceState.h"

using namespace kestrune;

namespace {

// Returns a default value after a failed decode, so the calling test goes on and reports its own
// mismatches too. ASSERT_TRUE cannot be used here, as it needs a function that returns void.
template <class T>
T decodeOrFail(const std::string& text) {
    auto r = decodeJSON<T>(std::string_view(text));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().describe());
    return r ? *r : T{};
}

// Expects the decode to fail, so a call is a check in itself even when the returned message is
// ignored. An unexpected success gives an empty message.
template <class T>
std::string decodeError(const std::string& text) {
    auto r = decodeJSON<T>(std::string_view(text));
    EXPECT_FALSE(r.has_value());
    return r ? "" : r.error().message;
}

// A state that exercises every optional member and the tagged forms.
WorkspaceState fullState() {
    AgentPane a = AgentPane::make({.id = "A", .kind = AgentPane::Kind::claude, .worktreePath = "/w/a",
                                   .launchProfileID = "claude", .taskSummary = "fix it", .name = "ada",
                                   .comparisonGroupID = "g", .url = "https://x", .command = "claude --x",
                                   .sourcePaneID = "S", .isOrchestrator = true});
    AgentPane b = AgentPane::make({.id = "B", .kind = AgentPane::Kind::terminal});
    OrchestrationConfig orch;
    orch.goal = "ship";
    orch.orchestrator = {"claude", "", {"tdd"}};
    // Times with fractions of a second show that encoding does not lose digits on the way through
    // text.
    orch.startedAt = dates::fromReferenceSeconds(788000000.123456);
    // One outcome of each of two kinds, so that both tagged forms are written and read.
    orch.outcomes = std::vector<RunOutcome>{
        RunOutcome{RunOutcome::Merged{"feat", "main", dates::fromReferenceSeconds(788000100.5)}},
        RunOutcome{RunOutcome::WorkerClosed{"w1", Cost{1.25, 10, 2}, dates::fromReferenceSeconds(788000200)}}};
    // The leaves carry the ids of the two panes, and the fractions below use the key "A|B" that
    // belongs to this split.
    auto tree = WorkspacePaneTree::split(
        PaneLayout::vertical, {WorkspacePaneTree::leaf("A"), WorkspacePaneTree::leaf("B")});
    auto tab = WorkspaceTab::make("T1", "main", {a, b}, std::string("B"), PaneLayout::vertical, tree,
                                  {{"A|B", {0.6666666666666666, 0.3333333333333333}}}, orch);
    auto space = WorkspaceSpace::make("/p", "p", "/p", WorkspaceSpace::Tint::pink, std::string("/p"), std::nullopt, true,
                                      dates::fromReferenceSeconds(787999999.987654), {"tdd", "adversarial"}, {tab});
    WorkspaceState s{{space}, "/p", {AgentLaunchProfile::defaultProfiles()[2]}};
    return s;
}

}  // namespace

TEST(WorkspaceRecords, FullStateRoundTripsByteStably) {
    WorkspaceState s = fullState();
    std::string first = encodeJSON(toJSON(s));
    WorkspaceState back = decodeOrFail<WorkspaceState>(first);
    // autoStart is not stored and reads back as false. It is copied over from the source so that
    // the comparison covers everything else.
    EXPECT_EQ(back.spaces[0].tabs[0].panes[0].autoStart, false);
    back.spaces[0].tabs[0].panes[0].autoStart = s.spaces[0].tabs[0].panes[0].autoStart;
    EXPECT_EQ(back, s);
    // Encoding the decoded state must give the same bytes, not just an equal value.
    EXPECT_EQ(encodeJSON(toJSON(back)), first);
}

TEST(WorkspaceRecords, TaggedFormsAndOmittedMembers) {
    // Both runtime fields are set to something other than what a decoded pane has, so their
    // absence from the JSON shows in the comparison.
    AgentPane p = AgentPane::make({.id = "P", .kind = AgentPane::Kind::codex, .autoStart = true,
                                   .status = AgentPane::Status::running});
    EXPECT_EQ(encodeJSON(toJSON(p)), R"({"id":"P","kind":"codex"})");
    auto back = decodeOrFail<AgentPane>(encodeJSON(toJSON(p)));
    EXPECT_FALSE(back.autoStart);
    EXPECT_EQ(back.status, AgentPane::Status::idle);
    EXPECT_NE(back, p);  // runtime fields take part in equality

    // A tint is an object with one member named after the colour, not a plain string.
    EXPECT_EQ(encodeJSON(toJSON(WorkspaceSpace::Tint::blue)), R"({"blue":{}})");
    auto tree = WorkspacePaneTree::split(PaneLayout::horizontal,
                                         {WorkspacePaneTree::leaf("a"), WorkspacePaneTree::leaf("b")});
    // The values of a tagged form have no names of their own and are stored by position as "_0"
    // and "_1".
    EXPECT_EQ(encodeJSON(toJSON(tree)),
              R"({"split":{"_0":"horizontal","_1":[{"leaf":{"_0":"a"}},{"leaf":{"_0":"b"}}]}})");

    auto space = WorkspaceSpace::make("x", "x", "d", WorkspaceSpace::Tint::red);
    std::string text = encodeJSON(toJSON(space));
    // Members without a value are left out instead of being written as null. A space made without
    // tabs already has the tab "main", selected.
    EXPECT_EQ(text, R"({"id":"x","name":"x","detail":"d","tint":{"red":{}},"pinned":false,)"
                    R"("tabs":[{"id":"main","name":"main","panes":[],"paneLayout":"horizontal"}],"selectedTabID":"main"})");
    EXPECT_EQ(encodeJSON(toJSON(WorkspaceState{})), R"({"spaces":[],"selectedSpaceID":"","transientLaunchProfiles":[]})");
}

TEST(WorkspaceRecords, ReadingRepairs) {
    // No tabs, or an empty list: the single tab "main", selected.
    for (const char* tabs : {"", R"(,"tabs":[])"}) {
        auto s = decodeOrFail<WorkspaceSpace>(std::string(R"({"id":"x","name":"x","detail":"","tint":{"red":{}})") +
                                              tabs + "}");
        ASSERT_EQ(s.tabs.size(), 1u);
        EXPECT_EQ(s.tabs[0], WorkspaceTab::defaultTab());
        EXPECT_EQ(s.selectedTabID, "main");
    }
    // A selected tab id that names no tab (case-sensitive) selects the first tab.
    auto s = decodeOrFail<WorkspaceSpace>(
        R"({"id":"x","name":"x","detail":"","tint":{"red":{}},"tabs":[{"id":"t1","name":"a"},{"id":"T2","name":"b"}],"selectedTabID":"t2"})");
    EXPECT_EQ(s.selectedTabID, "t1");
    // A selected pane that names no pane selects the first, or nothing without panes.
    auto t = decodeOrFail<WorkspaceTab>(
        R"({"id":"t","name":"t","panes":[{"id":"p1","kind":"claude","name":"   "},{"id":"p2","kind":"grok","name":" \n bob \n"}],"selectedPaneID":"zz"})");
    EXPECT_EQ(t.selectedPaneID, "p1");
    EXPECT_EQ(t.panes[0].name, std::nullopt);
    EXPECT_EQ(t.panes[1].name, "bob");
    EXPECT_EQ(decodeOrFail<WorkspaceTab>(R"({"id":"t","name":"t","selectedPaneID":"zz"})").selectedPaneID, std::nullopt);
    // The selected workspace is not repaired; unknown members are ignored.
    auto st = decodeOrFail<WorkspaceState>(R"({"spaces":[],"selectedSpaceID":"nope","extra":1})");
    EXPECT_EQ(st.selectedSpaceID, "nope");
    EXPECT_TRUE(st.transientLaunchProfiles.empty());
}

TEST(WorkspaceRecords, DecodeFailuresFailTheWholeState) {
    // Leaves the space object, the array and the outer object open; the text of each case has to
    // close them.
    const std::string head = R"({"selectedSpaceID":"x","spaces":[{"id":"x","name":"x","detail":"",)";
    struct Case {
        const char* what;
        std::string rest;
        std::string message;
    };
    // An unknown tint such as "teal" is not counted as a key, so it gives the same message as two
    // tints, once with none found and once with two. The later cases fail further down, in a pane,
    // a tree, a tab or an orchestration, and the message still comes out of the whole state.
    std::vector<Case> cases{
        {"two tints", R"("tint":{"blue":{},"red":{}}}]})", "Invalid number of keys found, expected one."},
        {"no tint name", R"("tint":{"teal":{}}}]})", "Invalid number of keys found, expected one."},
        {"unknown kind",
         R"("tint":{"red":{}},"tabs":[{"id":"t","name":"t","panes":[{"id":"p","kind":"zed"}]}]}]})",
         "unknown value \"zed\""},
        {"tree with both members",
         R"("tint":{"red":{}},"tabs":[{"id":"t","name":"t","paneTree":{"leaf":{"_0":"a"},"split":{}}}]}]})",
         "Invalid number of keys found, expected one."},
        {"bad layout", R"("tint":{"red":{}},"tabs":[{"id":"t","name":"t","paneLayout":"diagonal"}]}]})",
         "unknown value \"diagonal\""},
        {"orchestration without goal",
         R"("tint":{"red":{}},"tabs":[{"id":"t","name":"t","orchestration":{"orchestrator":{"profileID":"a","model":"","skillIDs":[]},"workers":[]}}]}]})",
         "missing"},
    };
    for (const auto& c : cases) {
        // Adds the name of the case to failures reported inside the helper, which would otherwise
        // show just the helper's own line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeError<WorkspaceState>(head + c.rest), c.message);
    }
}

TEST(LaunchProfileRecord, DefaultsAndFailures) {
    // The resume policy and the skills may be missing. They read as ask and an empty list, and
    // encoding then writes both out.
    auto p = decodeOrFail<AgentLaunchProfile>(R"({"id":"x","name":"X","kind":"claude","command":"","isBuiltIn":false})");
    EXPECT_EQ(p.resumePolicy, AgentLaunchProfile::ResumePolicy::ask);
    EXPECT_TRUE(p.skillIDs.empty());
    EXPECT_EQ(encodeJSON(toJSON(p)),
              R"({"id":"x","name":"X","kind":"claude","command":"","isBuiltIn":false,"resumePolicy":"ask","skillIDs":[]})");
    // The enumerator is autoResume but the stored word is "auto"; renaming the enumerator must not
    // change that word.
    p.resumePolicy = AgentLaunchProfile::ResumePolicy::autoResume;
    EXPECT_NE(encodeJSON(toJSON(p)).find(R"("resumePolicy":"auto")"), std::string::npos);
    // An unknown kind, an unknown resume policy and a missing isBuiltIn each fail the decode; the
    // wording of the message is not checked.
    decodeError<AgentLaunchProfile>(R"({"id":"x","name":"X","kind":"vim","command":"","isBuiltIn":false})");
    decodeError<AgentLaunchProfile>(R"({"id":"x","name":"X","kind":"claude","command":"","isBuiltIn":false,"resumePolicy":"never"})");
    decodeError<AgentLaunchProfile>(R"({"id":"x","name":"X","kind":"claude","command":""})");
}
