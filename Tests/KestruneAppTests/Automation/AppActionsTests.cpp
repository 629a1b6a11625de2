// The action layer through its request entry, over a state of the test's own: the envelope, the
// structure, closing, launching, waits, approvals, workflows and merges.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>

#include "Automation/AppActions.h"
#include "ChatPanes/ChatPaneStore.h"
#include "Automation/AppActionTable.h"
#include "Agents/SessionDiscovery.h"
#include "Automation/AutomationServices.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Git/GitCheckpoint.h"
#include "Git/GitProcess.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/PaneHostStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Panes/ResumeRequestCenter.h"
#include "Review/ForgeAccountStore.h"
#include "Review/MergeGate.h"
#include "Automation/ReviewAutomationServices.h"
#include "Review/PendingMergeCenter.h"
#include "Platform/QtScheduler.h"
#include "Platform/AppCommands.h"
#include "PaneArea/PlanViewController.h"
#include "Shell/CompositionRoot.h"
#include "Workflow/WorkflowServices.h"
#include "AutomationTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

// Keeps only whether git succeeded and drops its output, so a setup step can sit inside
// ASSERT_TRUE. A test that needs what git printed calls GitProcess::run itself and reads the
// value.
bool runGit(const std::vector<std::string>& args, const std::string& dir) { return bool(GitProcess::run(args, dir)); }

// A bridge from the awaitable handle() to plain test code: the reply lands in *out once the
// request completes, and an empty out means it is still waiting. The line and client are taken by
// value because the coroutine can outlive the caller's expressions, while actions and out are bare
// pointers that must stay valid until the reply has come.
QCoro::Task<> runHandle(AppActions* actions, std::string line, ClientPresence client, std::optional<std::string>* out) {
    *out = co_await actions->handle(std::move(line), client);
}

// The state lives in the fixture as a plain value, and the action layer reaches it through two
// closures. A test may therefore edit state directly between requests, and the next request reads
// the edited value. Such direct edits do not pass through the bound setter and are not counted in
// writes.
class AppActionsTest : public ::testing::Test {
protected:
    // Each test starts from the preview state, which these tests rely on to hold the workspaces
    // atlas, harbor and meadow, in that order, with atlas selected. The root for worktrees is a
    // new temporary folder, so launches of one test do not meet those of another.
    void SetUp() override {
        testing::shellApp();
        actions = std::make_unique<AppActions>(QtScheduler::shared());
        actions->worktreesRoot = (testing::makeTempDir("wt")).string();
        state = WorkspaceState::preview();
        bindActions();
    }
    // The getter hands out a copy of the whole state and the setter replaces the whole state, so
    // one call of the setter is one write however much it changed. Tests use that to show that a
    // refused request wrote nothing, or that a compound change was made in one step.
    void bindActions() {
        actions->bind({[this] { return state; }, [this](const WorkspaceState& s) { state = s, ++writes; }}, &hosts, {});
    }
    // The reply to one request line, the loop turning until it comes.
    Json call(const std::string& line, ClientPresence client = {}) {
        // The request may finish at once or only after turns of the event loop, so out is polled
        // while the loop runs. The 30 seconds are a ceiling for requests that start git, not a
        // delay: the wait ends as soon as the reply is there.
        std::optional<std::string> out;
        runHandle(actions.get(), line, client, &out);
        EXPECT_TRUE(testing::pumpUntil([&] { return out.has_value(); }, std::chrono::seconds(30))) << line;
        // After a time-out the expectation has already failed, and a null value is returned so
        // that the empty optional is not dereferenced.
        return out ? *parseJSON(*out) : Json();
    }
    // Wraps the params in a full request with the fixed id 1. Tests that care about the id, a
    // missing field or a malformed line use the overload that takes the raw text.
    Json call(const std::string& method, const Json& params) {
        return call(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}));
    }
    // A successful reply gives an empty string, so comparing with an expected refusal also fails
    // when the request was wrongly accepted.
    static std::string message(const Json& reply) { return reply.contains("error") ? reply["error"]["message"].get<std::string>() : ""; }
    // Zero stands for a reply without an error; the codes these tests expect are all negative.
    static int64_t errorCode(const Json& reply) { return reply.contains("error") ? reply["error"]["code"].get<int64_t>() : 0; }
    // Adds the pane straight to the state, without a request and without raising writes. With a
    // spaceID the pane goes to that workspace's selected tab, so the workspace must exist, as the
    // pointer returned for it is dereferenced; without one the tab is left for addAgentPane to
    // choose.
    std::string addPane(AgentPane::Kind kind, const std::optional<std::string>& spaceID = std::nullopt,
                        std::optional<std::string> worktree = std::nullopt) {
        WorkspaceState::ProfilePaneOptions o;
        o.spaceID = spaceID;
        o.worktreePath = worktree;
        if (spaceID) o.tabID = state.space(*spaceID)->selectedTabID;
        return state.addAgentPane(defaultLaunchProfile(kind), o);
    }

    // Declared before actions, which is given its address: members are destroyed in reverse order,
    // so the host store outlives the object that points to it.
    PaneHostStore hosts;
    std::unique_ptr<AppActions> actions;
    WorkspaceState state;
    // Counts calls of the bound setter. Compare it with a value taken just before the request,
    // since earlier requests of the same test have raised it too.
    int writes = 0;
};

// The cases run from the outermost check inward: the line as JSON, its header, the method name,
// the params, then what the params refer to. An id of the wrong type, such as the string "5", is
// answered with id 0, while text that is no JSON gets a null id. The topic "Usage " is refused
// because of its trailing blank.
TEST_F(AppActionsTest, EnvelopeErrors) {
    struct Case {
        std::string line;
        std::optional<int64_t> id;  // none: null, for a line whose id cannot be read
        int64_t code;
        std::string message;
    } cases[] = {
        {"", std::nullopt, -32700, "parse error"},
        {"not json", std::nullopt, -32700, "parse error"},
        {R"({"id":"5","method":"listWorkspaces"})", 0, -32700, "parse error"},
        // The header does not decode but its id reads: the reply answers that request.
        {R"({"id":4,"method":12})", 4, -32700, "parse error"},
        {R"({"id":11})", 11, -32700, "parse error"},
        {R"({"id":7,"method":"ListWorkspaces"})", 7, -32601, "method not found: ListWorkspaces"},
        {R"({"id":5,"method":"createTab"})", 5, -32602, "missing or invalid params"},
        {R"({"id":6,"method":"closePane","params":{"paneID":3}})", 6, -32602, "missing or invalid params"},
        {R"({"id":8,"method":"waitIdle","params":{"paneIDs":[]}})", 8, -32602, "waitIdle needs paneID or paneIDs"},
        {R"({"id":9,"method":"closePane","params":{"paneID":"nope"}})", 9, -32002, "pane not found"},
        {R"({"id":3,"method":"info","params":{"topic":"Usage "}})", 3, -32602,
         "unknown topic 'Usage ' — valid topics: usage, diff, digest, attention, sessions"},
    };
    for (const auto& c : cases) {
        Json reply = call(c.line);
        EXPECT_EQ(reply["id"], c.id ? Json(*c.id) : Json(nullptr)) << c.line;
        EXPECT_EQ(errorCode(reply), c.code) << c.line;
        EXPECT_EQ(message(reply), c.message) << c.line;
        // In JSON-RPC a reply carries either an error or a result, so a refusal must not have
        // both.
        EXPECT_FALSE(reply.contains("result")) << c.line;
    }
}

// Requests here leave out fields on purpose. One without an id is answered with id 0, and
// listWorkspaces ignores params of any type. For createTab an empty params object is enough,
// although leaving params out altogether is refused in the envelope test.
TEST_F(AppActionsTest, CapabilitiesAndListingNeedNoParams) {
    Json caps = call(R"({"method":"capabilities"})");
    EXPECT_EQ(caps["id"], 0);
    EXPECT_EQ(caps["result"]["schemaVersion"], 1);
    // The count and the two ends pin the published list of methods, so adding, removing or
    // reordering a method at either end has to be matched here.
    ASSERT_EQ(caps["result"]["methods"].size(), 38u);
    EXPECT_EQ(caps["result"]["methods"].front(), "listWorkspaces");
    EXPECT_EQ(caps["result"]["methods"].back(), "agentApproval");
    EXPECT_EQ(call(R"({"id":2,"method":"createTab","params":{}})")["result"].contains("tabID"), true);
    Json list = call(R"({"id":4,"method":"listWorkspaces","params":"anything"})");
    ASSERT_EQ(list["result"]["workspaces"].size(), 3u);
    EXPECT_EQ(list["result"]["workspaces"][0]["selected"], true);

    // A second action layer that was never bound shows which requests depend on the workspace
    // state: the listing is refused with a message, while capabilities is still answered.
    AppActions unbound(QtScheduler::shared());
    std::optional<std::string> out;
    runHandle(&unbound, R"({"id":1,"method":"listWorkspaces"})", {}, &out);
    testing::pumpUntil([&] { return out.has_value(); });
    EXPECT_EQ(message(*parseJSON(*out)), "app not ready: no workspace state bound");
    // Emptied before it is used again; otherwise the next wait would end at once on the earlier
    // reply.
    out.reset();
    runHandle(&unbound, R"({"id":1,"method":"capabilities"})", {}, &out);
    testing::pumpUntil([&] { return out.has_value(); });
    EXPECT_TRUE(parseJSON(*out)->contains("result"));
}

// Both lists must be empty: a method without a handler would show up in the first, one registered
// twice in the second. The loop then goes through the whole enumeration, so a newly added method
// is covered without a new case.
TEST_F(AppActionsTest, EveryMethodHasOneHandlerThatDecodesItsParams) {
    EXPECT_EQ(AppActions::methodTable().unbound(), std::vector<std::string_view>{});
    EXPECT_EQ(AppActions::methodTable().duplicates(), std::vector<std::string_view>{});
    // Params of the wrong type reach each method's own decoding: refused before its handler runs,
    // except by the methods that take none.
    for (AutomationMethod method : allAutomationMethods()) {
        const std::string name(wireName(method));
        // withMethod turns the run-time value into a template argument, so the params type
        // recorded for that method can be compared at compile time. The expectation below thus
        // follows the declared types instead of a list of names kept by hand.
        const bool takesNone = withMethod(method, []<AutomationMethod M>() {
            return std::is_same_v<typename MethodRecords<M>::Params, NoParams>;
        });
        // The number 5 cannot decode as a params record. Methods that declare NoParams do not look
        // at it, so they really run here against the fixture's state and must return a result.
        Json reply = call(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", name}, {"params", 5}}));
        EXPECT_EQ(reply["id"], 4) << name;
        if (takesNone) EXPECT_TRUE(reply.contains("result")) << name << ": " << reply.dump();
        else EXPECT_EQ(errorCode(reply), -32602) << name << ": " << reply.dump();
    }
}

// An empty name and a blank one are treated differently: "" becomes "New Tab" and "   " becomes
// "Untitled". The tab at index 2 is the first one created here, as atlas starts with two tabs.
TEST_F(AppActionsTest, TabsAndPanesByReference) {
    call("createTab", Json{{"name", ""}});
    std::string blank = call("createTab", Json{{"name", "   "}})["result"]["tabID"];
    // Fetched after the two requests, because each write assigns the whole state and a pointer
    // taken earlier could refer to storage that has been replaced.
    auto* atlas = state.space("atlas");
    EXPECT_EQ(atlas->tab(blank)->name, "Untitled");
    EXPECT_EQ(atlas->tabs[2].name, "New Tab");

    // Names are compared without regard to case, so after this rename "opencode" is both the id of
    // one tab and the name of another. The request is refused instead of letting the id win
    // silently; once the second tab is called "x", the same reference works again.
    call("renameTab", Json{{"tab", blank}, {"name", "Opencode"}});
    Json ambiguous = call("selectTab", Json{{"tab", "opencode"}});
    EXPECT_EQ(message(ambiguous), "ambiguous 'opencode' — matches a tabID and other tab names: opencode (opencode), " + blank +
                                      " (Opencode) — retry with an unambiguous tabID, or rename one of the tabs first");
    call("renameTab", Json{{"tab", blank}, {"name", "x"}});
    EXPECT_EQ(call("selectTab", Json{{"tab", "opencode"}})["result"]["tabID"], "opencode");
    EXPECT_EQ(message(call("selectTab", Json{{"tab", "harbor"}})), "no tab named 'harbor'");
    // With harbor shown, atlas's tab is no reference, by name or by id, and nothing changes.
    call("selectWorkspace", Json{{"workspace", "harbor"}});
    // A full copy is compared with the state afterwards, and the write count as well. The count
    // also catches a refusal that wrote back an identical state, which the comparison alone would
    // miss.
    const WorkspaceState shown = state;
    int unchanged = writes;
    EXPECT_EQ(message(call("selectTab", Json{{"tab", "OpenCode"}})), "no tab named 'OpenCode'");
    EXPECT_EQ(message(call("closeTab", Json{{"tab", "opencode"}})), "no tab named 'opencode'");
    EXPECT_EQ(message(call("renameTab", Json{{"tab", blank}, {"name", "y"}})), "no tab named '" + blank + "'");
    EXPECT_EQ(writes, unchanged);
    EXPECT_EQ(state, shown);
    call("selectWorkspace", Json{{"workspace", "atlas"}});

    // The layout and the diff kind must be refused before anything is written, hence the same
    // count after both requests.
    int before = writes;
    EXPECT_EQ(message(call("splitPane", Json{{"layout", "Vertical"}})), "layout must be horizontal or vertical");
    EXPECT_EQ(message(call("splitPane", Json{{"kind", "diff"}})),
              "a diff pane is opened from the pane whose changes it shows, not split open");
    EXPECT_EQ(writes, before);
    // The kind is matched exactly here, unlike a profile name in launchProfile: "Claude" with a
    // capital is not taken as the claude kind, and the split opens a terminal pane.
    std::string pane = call("splitPane", Json{{"kind", "Claude"}})["result"]["paneID"];
    EXPECT_EQ(AppActions::findPane(pane, state)->kind, AgentPane::Kind::terminal);

    // A pane of a background workspace moves the view there in one write.
    std::string far = addPane(AgentPane::Kind::codex, "meadow");
    // Taken after addPane and right before the request, so the difference of one belongs to
    // selectPane alone. Two separate writes, for the workspace and for the pane, would let an
    // observer see the view half moved.
    before = writes;
    call("selectPane", Json{{"paneID", far}});
    EXPECT_EQ(writes, before + 1);
    EXPECT_EQ(state.selectedSpaceID, "meadow");
    // A blank name removes the pane's own name instead of storing blanks, so the optional ends up
    // empty.
    call("renamePane", Json{{"paneID", far}, {"name", "  "}});
    EXPECT_FALSE(AppActions::findPane(far, state)->name);
}

// With the order atlas, harbor, meadow, "PREVIOUS" from atlas wraps round to meadow and "next"
// from there wraps back to atlas. A workspace reference is trimmed and compared without regard to
// case; a direction ignores case but is not trimmed, so " next" is refused.
TEST_F(AppActionsTest, WorkspaceSelectionAndFlags) {
    EXPECT_EQ(call("selectWorkspace", Json{{"direction", "PREVIOUS"}})["result"]["workspace"], "meadow");
    EXPECT_EQ(call("selectWorkspace", Json{{"direction", "next"}})["result"]["workspace"], "atlas");
    EXPECT_EQ(call("selectWorkspace", Json{{"workspace", " HARBOR "}})["result"]["workspace"], "harbor");
    EXPECT_EQ(message(call("selectWorkspace", Json{{"workspace", "a"}, {"direction", "next"}})),
              "provide exactly one of 'workspace' or 'direction'");
    EXPECT_EQ(message(call("selectWorkspace", Json{{"direction", " next"}})), "direction must be 'prev' or 'next'");
    // Workspaces can be referred to by position, counted from 1, so "0" matches nothing and the
    // refusal lists the valid names.
    EXPECT_EQ(message(call("selectWorkspace", Json{{"workspace", "0"}})),
              "no workspace matching '0' — valid workspaces: atlas, harbor, meadow");
    // The workspace does not exist either, but the missing flags are reported first.
    EXPECT_EQ(message(call("workspaceFlag", Json{{"workspace", "zzz"}})), "provide at least one of 'pinned' or 'read'");
    // Sent twice to show that the flags are set and not toggled: the second request must give the
    // same values as the first. The reply speaks of unread, the inverse of the read flag in the
    // request.
    for (int i = 0; i < 2; ++i) {
        Json r = call("workspaceFlag", Json{{"workspace", "meadow"}, {"pinned", true}, {"read", false}})["result"];
        EXPECT_EQ(r["pinned"], true);
        EXPECT_EQ(r["unread"], true);
    }
    // Pinned workspaces count first.
    EXPECT_EQ(call("selectWorkspace", Json{{"workspace", "1"}})["result"]["workspace"], "meadow");
}

TEST_F(AppActionsTest, ClosingKeepsTheUsersView) {
    std::string far = addPane(AgentPane::Kind::codex, "harbor");
    // Selected by hand after the pane was added, so the test does not depend on whether adding one
    // moves the selection. The close must then leave both the workspace and the tab as they are.
    state.selectedSpaceID = "atlas";
    state.selectTab("opencode");
    EXPECT_EQ(call("closePane", Json{{"paneID", far}})["result"]["ok"], true);
    EXPECT_EQ(state.selectedSpaceID, "atlas");
    EXPECT_EQ(state.space("atlas")->selectedTabID, "opencode");
    EXPECT_FALSE(AppActions::findPane(far, state));
    // Closing is not silently repeatable: the second request for the same id is refused as an
    // unknown pane.
    EXPECT_EQ(errorCode(call("closePane", Json{{"paneID", far}})), -32002);

    // Closing a workspace's only tab does not leave it empty: one tab is there afterwards, with
    // the id "main".
    state.selectedSpaceID = "meadow";
    std::string only = state.space("meadow")->tabs.front().id;
    call("closeTab", Json{{"tab", only}});
    ASSERT_EQ(state.space("meadow")->tabs.size(), 1u);
    EXPECT_EQ(state.space("meadow")->tabs.front().id, "main");
}

// A closed pane's checkpoints go, and so do a closed tab's, through the checkpoint queue; the tab
// is the selected workspace's even where another workspace has a tab of the same id ("main").
TEST_F(AppActionsTest, ClosingRemovesCheckpointsOffTheGuiThread) {
    auto repo = testing::makeTempDir("checkpoints");
    auto git = [&](std::vector<std::string> args) { return runGit(args, repo.string()); };
    ASSERT_TRUE(git({"init", "-q", "-b", "main"}));
    // The identity is passed on the command line, so the commit does not depend on the machine's
    // git configuration. The empty commit gives the repository a HEAD without adding a file.
    ASSERT_TRUE(git({"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "init"}));
    state.addWorkspace(repo.string());
    // Adding a workspace selects it, so its id can be read from the selection right away.
    const std::string spaceID = state.selectedSpaceID;
    std::string first = addPane(AgentPane::Kind::claude, spaceID), second = addPane(AgentPane::Kind::codex, spaceID);
    for (const auto& id : {first, second}) {
        // A file named after the pane is written before each capture, so the two checkpoints are
        // taken from different contents of the working tree.
        testing::writeFile(repo / ("work-" + id), id);
        ASSERT_TRUE(GitCheckpoint::capture(id, "turn", repo.string())) << id;
    }
    auto refs = [&](const std::string& id) { return GitCheckpoint::list(id, repo.string()).size(); };
    ASSERT_EQ(refs(first), 1u);

    EXPECT_EQ(call("closePane", Json{{"paneID", first}})["result"]["ok"], true);
    // The reply can arrive before the checkpoint is gone, since the removal is queued work. The
    // count is therefore polled while the loop turns instead of being checked once.
    EXPECT_TRUE(testing::pumpUntil([&] { return refs(first) == 0; }));
    EXPECT_EQ(refs(second), 1u);  // only the closed pane's
    state.selectedSpaceID = spaceID;
    // The tab still holds the second pane, so closing it must take that pane's checkpoint along
    // although no closePane was sent for it. The workspace is selected first because a tab
    // reference is looked up in the selected one.
    Json closed = call("closeTab", Json{{"tab", state.space(spaceID)->selectedTabID}});
    EXPECT_FALSE(closed.contains("error")) << closed.dump();
    EXPECT_TRUE(testing::pumpUntil([&] { return refs(second) == 0; }));
}

// One task text feeds three fields. The surrounding blanks are dropped and the rest is kept whole
// as the summary; the tab gets the shorter "Refactor the login retry", with its capital kept, and
// the pane gets "refactor the login" in lower case.
TEST_F(AppActionsTest, Launching) {
    Json first = call("launchProfile", Json{{"profile", "Claude"}, {"task", "  Refactor the login retry loop please  "}})["result"];
    auto* atlas = state.space("atlas");
    auto* tab = atlas->tab(first["tabID"]);
    ASSERT_TRUE(tab);
    EXPECT_EQ(atlas->selectedTabID, tab->id);
    EXPECT_EQ(tab->name, "Refactor the login retry");
    auto pane = AppActions::findPane(first["paneID"], state);
    EXPECT_EQ(pane->name, "refactor the login");
    EXPECT_EQ(pane->taskSummary, "Refactor the login retry loop please");

    // Beside its caller, in the caller's tab; a model mints one profile, reused.
    for (int i = 0; i < 2; ++i) {
        // A caller decides the place: the new pane joins the caller's tab and records it as its
        // source. The pass is repeated so that the check after the loop shows one transient
        // profile for the same agent and model, not two.
        Json r = call("launchProfile", Json{{"profile", "claude"}, {"model", "opus"}, {"callerPaneID", first["paneID"]}})["result"];
        EXPECT_EQ(r["tabID"], first["tabID"]);
        EXPECT_EQ(AppActions::findPane(r["paneID"], state)->sourcePaneID, first["paneID"].get<std::string>());
    }
    ASSERT_EQ(state.transientLaunchProfiles.size(), 1u);
    EXPECT_EQ(state.transientLaunchProfiles[0].id, "mcp-claude-opus");
    EXPECT_EQ(state.transientLaunchProfiles[0].command, "claude --model opus");
    EXPECT_EQ(call("launchProfile", Json{{"profile", "claude"}})["result"].contains("paneID"), true);
    // With neither a task nor a caller the launch opens a new last tab, named after the profile.
    EXPECT_EQ(state.space("atlas")->tabs.back().name, "claude");

    // Covers the refusals down to the check after the unknown profile. The direct edits of atlas
    // in between do not go through the setter, so the count must stay the same.
    int before = writes;
    struct Case {
        Json params;
        std::string message;
    } refused[] = {
        {Json{{"profile", "hermes"}, {"model", "x"}}, "hermes agents have no model flag — omit 'model'"},
        {Json{{"profile", "claude"}, {"model", "opus; rm -rf ~"}},
         "model 'opus; rm -rf ~' is not a model name — use letters, digits and . _ - : / @ +"},
        {Json{{"profile", "claude"}, {"worktree", true}}, "workspace has no repo path for --worktree"},
    };
    for (const auto& c : refused) EXPECT_EQ(message(call("launchProfile", c.params)), c.message) << c.params.dump();
    // A remote workspace makes no worktrees: the refusal says why.
    state.space("atlas")->remoteHostID = "h1";
    state.space("atlas")->path = "/srv/app";
    EXPECT_EQ(message(call("launchProfile", Json{{"profile", "claude"}, {"worktree", true}})),
              "--worktree works in local workspaces only; this one runs on a remote host");
    // Its host is not among the saved ones: nothing could start there.
    EXPECT_EQ(message(call("launchProfile", Json{{"profile", "claude"}})),
              "this workspace's remote host is no longer configured — nothing was started");
    // Makes atlas local again, so that the unknown profile below is refused for its name and not
    // for the host.
    state.space("atlas")->remoteHostID.reset();
    state.space("atlas")->path.reset();
    // An unknown profile is refused with the ids a launch takes.
    const std::string unknown = message(call("launchProfile", Json{{"profile", "nobody"}}));
    // Checked by its beginning and two of its entries, not as a whole, so the test does not depend
    // on the complete list of profiles or its order.
    EXPECT_EQ(unknown.rfind("no launch profile matching nobody (profiles: ", 0), 0u) << unknown;
    EXPECT_NE(unknown.find("claude"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("codex"), std::string::npos) << unknown;
    EXPECT_EQ(writes, before);

    // A caller in one workspace and a target in another places nothing: refused, not an empty id.
    EXPECT_THROW(actions->launchProfile("claude", false, std::nullopt, std::nullopt, false, first["paneID"], "harbor"),
                 AppActionError);
}

// Follows one branch through three conditions: new and level with main, one commit ahead, and
// ahead with a file not yet committed.
TEST_F(AppActionsTest, LaunchIntoAWorktreeAndReportItsBranch) {
    auto repo = testing::makeTempDir("repo");
    auto git = [&](std::vector<std::string> args) { return runGit(args, repo.string()); };
    ASSERT_TRUE(git({"init", "-q", "-b", "main"}));
    // Stored in the repository's own configuration, which its linked worktrees share.
    ASSERT_TRUE(git({"config", "user.email", "t@t"}));
    ASSERT_TRUE(git({"config", "user.name", "t"}));
    testing::writeFile(repo / "a.txt", "a\n");
    ASSERT_TRUE(git({"add", "."}));
    ASSERT_TRUE(git({"commit", "-qm", "one"}));
    state.addWorkspace(repo.string());
    std::string pane = call("launchProfile", Json{{"profile", "codex"}, {"worktree", true}})["result"]["paneID"];
    auto worktree = AppActions::findPane(pane, state)->worktreePath;
    ASSERT_TRUE(worktree);
    // The committed file is found in the new folder, so it is a real checkout of the base and not
    // just an empty directory.
    EXPECT_TRUE(std::filesystem::exists(*worktree + "/a.txt"));

    Json fresh = call("branchStatus", Json{{"paneID", pane}})["result"];
    EXPECT_EQ(fresh["base"], "main");
    EXPECT_EQ(fresh["ahead"], 0);
    EXPECT_EQ(fresh["merged"], true);  // a new branch at the base commit is already contained in it
    // b.txt is committed and gives the one commit ahead. c.txt is written afterwards and stays
    // uncommitted, which gives the dirty flag; the summary has to mention both.
    testing::writeFile(*worktree + "/b.txt", "b\n");
    ASSERT_TRUE(runGit({"add", "."}, *worktree));
    ASSERT_TRUE(runGit({"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-qm", "two"}, *worktree));
    testing::writeFile(*worktree + "/c.txt", "c\n");
    Json ahead = call("branchStatus", Json{{"paneID", pane}})["result"];
    EXPECT_EQ(ahead["ahead"], 1);
    EXPECT_EQ(ahead["dirty"], true);
    EXPECT_EQ(ahead["summary"], "NOT landed — 1 commit ahead of the base, uncommitted changes in the worktree");
    std::string diff = call("info", Json{{"topic", "diff"}, {"paneID", pane}})["result"]["info"];
    EXPECT_TRUE(diff.find(" changed ") != std::string::npos) << diff;
}

// An idle pane is answered at once. The shape of the reply follows the request: paneID gives one
// object, paneIDs gives an array, even for a single pane.
TEST_F(AppActionsTest, WaitsAndStatuses) {
    std::string pane = addPane(AgentPane::Kind::claude, "atlas");
    EXPECT_EQ(call("waitIdle", Json{{"paneID", pane}})["result"], (Json{{"status", "idle"}}));
    // When both fields are present the list wins. The value "ignored" names no pane and would have
    // been refused had it been looked up.
    Json list = call("waitIdle", Json{{"paneIDs", {pane}}, {"paneID", "ignored"}})["result"];
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list[0]["status"], "idle");
    // One unknown id refuses the whole list; the known pane's status is not returned alongside.
    EXPECT_EQ(errorCode(call("waitIdle", Json{{"paneIDs", {pane, "nope"}}})), -32002);
    EXPECT_EQ(message(call("sendText", Json{{"paneID", pane}, {"text", "x"}})), "pane has no running process");

    // A running pane is waited for, until its client goes.
    state.updateAgentPaneStatus(pane, AgentPane::Status::running);
    ClientPresence client;
    // The timer marks its own captured copy, and the waiting request sees it: copies of a
    // ClientPresence share one state. The client leaves after 0.7 seconds while the request allows
    // 60, so finishing within 5 seconds shows that the departure ended the wait and not the
    // time-out. The status is still reported as it is, "running".
    QTimer::singleShot(700, [client] { client.markGone(); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(encodeJSON(Json{{"method", "waitIdle"}, {"params", {{"paneID", pane}, {"timeoutSeconds", 60}}}}), client)["result"]["status"],
              "running");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Off the GUI thread the action layer answers from the window's published state exactly as the
// GUI thread would, or leaves the request to it.
TEST_F(AppActionsTest, OffThreadRepliesEqualTheGuiThreadsOrLeaveTheRequestToIt) {
    std::string solo = addPane(AgentPane::Kind::terminal);
    std::string twinA = addPane(AgentPane::Kind::terminal);
    std::string twinB = addPane(AgentPane::Kind::terminal);
    state.renameAgentPane(solo, "Solo");
    state.renameAgentPane(twinA, "Twin");
    state.renameAgentPane(twinB, "twin");
    // Gives one pane a status other than idle, so a reply that merely fell back to a default would
    // differ.
    state.updateAgentPaneStatus(twinA, AgentPane::Status::blocked);
    ThemeModel theme{ThemeModel::Values{}, false};
    // The window model starts from a copy of the fixture's state. Once it is bound below, requests
    // work on the model, and later edits of the fixture's state would not be seen.
    WindowModel window(theme, state, false, false);
    EXPECT_EQ(actions->handleOffMain(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "paneStatus"},
                                                     {"params", {{"paneID", solo}}}})),
              std::nullopt)
        << "a bare binding publishes nothing";
    actions->bind(window);

    struct Case {
        std::string method;
        Json params;
        // True where handleOffMain answers by itself, which includes answering with an error, as
        // for a readScreen of an unknown pane. False means it returns nothing and the caller must
        // pass the request on.
        bool offThread;
    };
    const Case cases[] = {
        {"paneStatus", {{"paneID", "solo"}}, true},
        {"paneStatus", {{"paneID", twinA}}, true},
        {"paneStatus", {{"paneID", "twin"}}, true},
        // A closed pane answers from its session record, read on the GUI thread.
        {"paneStatus", {{"paneID", "nobody"}}, false},
        {"paneStatus", 5, true},
        {"readScreen", {{"paneID", "nobody"}, {"lines", 3}}, true},
        {"readScreen", {{"paneID", "twin"}}, true},
        // No host runs the pane yet: the GUI thread adopts or refuses it.
        {"readScreen", {{"paneID", solo}}, false},
        {"readScreen", {{"lines", 3}}, true},
        {"sendText", {{"paneID", "nobody"}, {"text", "x"}}, true},
        {"sendText", {{"paneID", solo}, {"text", "x"}, {"submit", true}}, false},
        {"listWorkspaces", Json::object(), true},
        // Methods without an off-thread handler, and requests that are no method call.
        {"capabilities", Json::object(), false},
        {"noSuchMethod", Json::object(), false},
    };
    for (const auto& c : cases) {
        std::string line = encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", c.method}, {"params", c.params}});
        // Asked before the GUI route, so the state both routes see is the same unless a request
        // changes it. The replies are compared as parsed values, which leaves formatting out of
        // the comparison.
        std::optional<std::string> offThread = actions->handleOffMain(line);
        Json onGUI = call(line);
        EXPECT_EQ(offThread.has_value(), c.offThread) << line << " -> " << offThread.value_or("nothing");
        if (offThread) {
            EXPECT_EQ(*parseJSON(*offThread), onGUI) << line;
        }
    }
    // A line that does not parse gets no error reply here; it is left to the GUI thread, whose
    // parse error is covered by the envelope test.
    EXPECT_EQ(actions->handleOffMain("{not json"), std::nullopt);

    // A change is seen off the GUI thread as soon as it is made.
    window.change([&](WorkspaceState& s) { s.renameAgentPane(solo, "Renamed"); });
    auto renamed = actions->handleOffMain(
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "paneStatus"}, {"params", {{"paneID", "renamed"}}}}));
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*parseJSON(*renamed))["result"], (Json{{"status", "idle"}}));
    auto listed = actions->handleOffMain(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "listWorkspaces"}}));
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("\"Renamed\""), std::string::npos) << *listed;
}

// An approval request stays open until the user decides, the client goes or a standing grant
// applies. The test passes through each of these ends in turn, and the list of reported statuses
// shows what the pane was said to be doing meanwhile.
TEST_F(AppActionsTest, ApprovalsNeedNoWindowAndAreGrantedPerPane) {
    // Before any window is bound, for a pane the window does not hold: parked all the same.
    {
        AppActions unbound(QtScheduler::shared());
        std::optional<std::string> out;
        runHandle(&unbound,
                  encodeJSON(Json{{"id", 4}, {"method", "agentApproval"}, {"params", {{"paneID", "ghost"}, {"tool", "Bash"}, {"detail", "{}"}}}}),
                  {}, &out);
        // runHandle returns as soon as the request suspends, so the pending entry is waited for
        // before it is resolved. Its id comes from the broker, as the request itself does not know
        // it.
        ASSERT_TRUE(testing::pumpUntil([&] { return unbound.approvals().pending().size() == 1; }));
        EXPECT_EQ(unbound.approvals().pending()[0].paneID, "ghost");
        unbound.approvals().resolve(unbound.approvals().pending()[0].id, AgentApprovalDecision::allowOnce);
        ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }));
        EXPECT_EQ((*parseJSON(*out))["result"]["decision"], "allowOnce") << *out;
    }
    // Once the window is bound, a pane it does not hold has no card to answer on: refused at
    // once instead of waiting out the time-out.
    {
        std::optional<std::string> out;
        runHandle(actions.get(),
                  encodeJSON(Json{{"id", 5}, {"method", "agentApproval"}, {"params", {{"paneID", "ghost"}, {"tool", "Bash"}, {"detail", "{}"}}}}),
                  {}, &out);
        ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }));
        Json reply = *parseJSON(*out);
        EXPECT_EQ(reply["id"], 5);
        EXPECT_EQ(errorCode(reply), -32002) << *out;
        EXPECT_TRUE(actions->approvals().pending().empty());
    }
    // The hooks' requests wait in the broker the chat panes' cards answer from.
    EXPECT_EQ(&AppActions::shared().approvals(), &ChatPaneStore::sharedBroker()());
    std::string a = addPane(AgentPane::Kind::claude, "atlas"), b = addPane(AgentPane::Kind::claude, "atlas");
    // A card that waits blocks its pane (its attention row and bell) until it is answered.
    std::vector<std::pair<std::string, AgentPane::Status>> reported;
    // Takes the place of the status reporting and still applies each status to the state, so the
    // later requests meet a pane that really is blocked or running.
    actions->reportStatus = [&](const std::string& pane, AgentPane::Status status) {
        reported.emplace_back(pane, status);
        state.updateAgentPaneStatus(pane, status);
    };
    using Reported = std::vector<std::pair<std::string, AgentPane::Status>>;
    auto ask = [&](const std::string& pane, std::optional<std::string>* out, ClientPresence client = {}) {
        runHandle(actions.get(),
                  encodeJSON(Json{{"id", 1}, {"method", "agentApproval"}, {"params", {{"paneID", pane}, {"tool", "Bash"}, {"detail", "ls"}}}}),
                  client, out);
    };
    std::optional<std::string> first;
    ask(a, &first);
    ASSERT_TRUE(testing::pumpUntil([&] { return actions->approvals().pending().size() == 1; }));
    EXPECT_EQ(reported, (Reported{{a, AgentPane::Status::blocked}}));
    // This decision does two things: it answers the open request, and it grants the pane's later
    // requests, which the second request for the same pane relies on.
    actions->approvals().resolve(actions->approvals().pending()[0].id, AgentApprovalDecision::allowForSession);
    ASSERT_TRUE(testing::pumpUntil([&] { return first.has_value(); }));
    EXPECT_EQ((*parseJSON(*first))["result"]["decision"], "allowForSession");
    EXPECT_EQ(reported, (Reported{{a, AgentPane::Status::blocked}, {a, AgentPane::Status::running}}));

    std::optional<std::string> again, other;
    // Two requests are open together. The one for a is answered by its grant without a card; the
    // one for b has to wait, which shows that a's grant does not extend to another pane of the
    // same kind and workspace.
    ask(a, &again);
    ClientPresence hook;
    ask(b, &other, hook);
    ASSERT_TRUE(testing::pumpUntil([&] { return again.has_value(); }));
    EXPECT_EQ((*parseJSON(*again))["result"]["decision"], "allowForSession");
    ASSERT_EQ(actions->approvals().pending().size(), 1u);
    EXPECT_EQ(actions->approvals().pending()[0].paneID, b);
    // The hook that gave up is answered no and leaves nothing open.
    hook.markGone();
    // A client that goes away counts as a refusal, so a tool is not allowed merely because nobody
    // was left to ask.
    ASSERT_TRUE(testing::pumpUntil([&] { return other.has_value(); }));
    EXPECT_EQ((*parseJSON(*other))["result"]["decision"], "deny");
    EXPECT_TRUE(actions->approvals().pending().empty());
    // The standing grant asked nothing; the pane whose hook gave up works on.
    EXPECT_EQ(reported, (Reported{{a, AgentPane::Status::blocked},
                                  {a, AgentPane::Status::running},
                                  {b, AgentPane::Status::blocked},
                                  {b, AgentPane::Status::running}}));
}

// The table checks wording as well as order: a blank task is reported before the missing
// repository, for example. The panes are renamed so that the messages can be seen to use the name,
// and the claude pane is blocked for the attention line at the end.
TEST_F(AppActionsTest, ResumeCompareAndInformationRefusals) {
    std::string shell = addPane(AgentPane::Kind::terminal, "atlas");
    std::string claude = addPane(AgentPane::Kind::claude, "atlas");
    state.renameAgentPane(claude, "lead");
    state.renameAgentPane(shell, "sh");
    state.updateAgentPaneStatus(claude, AgentPane::Status::blocked);
    struct Case {
        std::string method;
        Json params;
        std::string message;
    } cases[] = {
        {"resumeSession", Json{{"paneID", shell}}, "pane 'sh' (terminal) can't resume — its agent has no resume command"},
        {"resumeSession", Json{{"paneID", claude}, {"sessionIndex", 3}}, "no recorded sessions in 'atlas' to resume"},
        {"compare", Json{{"task", "  "}, {"profiles", {"claude", "codex"}}}, "compare needs a non-empty task"},
        {"compare", Json{{"task", "x"}, {"profiles", {"claude", "codex"}}},
         "workspace 'atlas' has no local repo — compare runs each agent in a git worktree"},
        {"info", Json{{"topic", "diff"}}, "diff requires a paneID"},
        {"info", Json{{"topic", "diff"}, {"paneID", claude}}, "workspace 'atlas' has no local repo path"},
        // A pane's unique name is as good as its id.
        {"resumeSession", Json{{"paneID", "SH"}}, "pane 'sh' (terminal) can't resume — its agent has no resume command"},
        {"info", Json{{"topic", "diff"}, {"paneID", "Lead"}}, "workspace 'atlas' has no local repo path"},
        {"planClaim", Json{{"plan", "/p.md"}, {"task", 1}}, "pane not found"},
        {"planOpen", Json{{"path", "/no/such/plan.md"}}, "pane not found"},
        {"createPR", Json{{"paneID", claude}}, "no forge configured"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(call(c.method, c.params)), c.message) << c.method << " " << c.params.dump();

    // Gives compare a workspace with a local path, so the request gets past the repository check
    // and reaches the rules for profiles. Names that differ only in case count as the same
    // profile.
    state.addWorkspace(testing::makeTempDir("cmp").string());
    EXPECT_EQ(message(call("compare", Json{{"task", "x"}, {"profiles", {"claude"}}})), "compare needs at least 2 profiles — got 1");
    EXPECT_EQ(message(call("compare", Json{{"task", "x"}, {"profiles", {"claude", "Claude"}}})),
              "profile 'Claude' is listed more than once — each agent in a compare must be distinct");
    // The topic is accepted in capitals, and the line covers more than the selected workspace: the
    // blocked pane is in atlas while the newly added one is selected.
    EXPECT_EQ(call("info", Json{{"topic", "ATTENTION"}})["result"]["info"], "1 agent needs you: lead in atlas is blocked.");
}

// Seven records, each one second younger than the one before, so the newest is number 6. The
// information text lists the five newest of any agent, t6 to t2, and so includes the codex session
// t5.
TEST_F(AppActionsTest, RecordedSessionsForResumeStatusAndInformation) {
    auto folder = testing::makeTempDir("sessions").string();
    state.addWorkspace(folder);
    std::string claude = addPane(AgentPane::Kind::claude, state.selectedSpaceID);
    std::vector<AgentSessionRecord> records;
    for (int i = 0; i < 7; ++i) {
        AgentSessionRecord r;
        r.id = "pane-" + std::to_string(i);
        r.cwd = folder;
        r.sessionID = "s" + std::to_string(i);
        r.title = "t" + std::to_string(i);
        // A codex session among them is none a claude pane could resume.
        r.agentKind = i == 5 ? AgentPane::Kind::codex : AgentPane::Kind::claude;
        r.createdAt = Date(std::chrono::seconds(1000 + i));
        r.lastStatus = "done";
        records.push_back(r);
    }
    // Reads the vector by reference each time it is asked, so shrinking records further down
    // changes what later requests see.
    actions->sessionRecords = [&] { return records; };
    EXPECT_EQ(call("info", Json{{"topic", "sessions"}})["result"]["info"],
              "Recent sessions in " + std::filesystem::path(folder).filename().string() + ": t6, t5, t4, t3, t2.");
    EXPECT_EQ(call("paneStatus", Json{{"paneID", "pane-3"}})["result"]["status"], "done");

    // The index counts from 1, newest first, over the sessions this pane's agent could resume. For
    // a claude pane those are s6, s4, s3 and so on, as s5 belongs to codex, so index 2 gives s4.
    Json resumed = call("resumeSession", Json{{"paneID", claude}, {"sessionIndex", 2}})["result"];
    EXPECT_EQ(resumed["sessionID"], "s4");
    EXPECT_EQ(ResumeRequestCenter::shared().requests().at(claude), "s4");
    // The request centre is shared by the whole process, so the entry is removed lest it stay
    // behind for a later test.
    ResumeRequestCenter::shared().removeRequest(claude);
    // With one record left, index 3 is well formed but out of range and is refused with the actual
    // number. Index 0 is refused as an invalid parameter.
    records.resize(1);
    EXPECT_EQ(message(call("resumeSession", Json{{"paneID", claude}, {"sessionIndex", 3}})),
              "session index 3 is out of range — 1 session recorded in '" + std::filesystem::path(folder).filename().string() + "'");
    EXPECT_EQ(errorCode(call("resumeSession", Json{{"paneID", claude}, {"sessionIndex", 0}})), -32602);
}

TEST_F(AppActionsTest, PlanPagesGoToTheCacheAndTheirPaneIsReusedOnlyWhileItExists) {
    auto plan = testing::makeTempDir("plan") / "plan.md";
    // Two task headings and three checkboxes in all, two under the first and one under the second.
    // The ticked box counts as a step too, hence the expected 2 and 3.
    testing::writeFile(plan, "# Plan\n\n### Task 1: One\n- [ ] a\n- [ ] b\n\n### Task 2: Two\n- [x] c\n");
    Json first = call("planOpen", Json{{"path", plan.string()}})["result"];
    EXPECT_FALSE(std::filesystem::exists(plan.parent_path() / "plan.html"));
    EXPECT_TRUE(std::filesystem::exists(AppActions::planPagePath(plan.string())));
    EXPECT_EQ(first["tasks"], 2);
    EXPECT_EQ(first["steps"], 3);
    // Opening the same path again returns the pane that already shows it. After that pane is
    // closed the remembered id is of no use, so the next open must make a new pane and not return
    // the old id.
    EXPECT_EQ(call("planOpen", Json{{"path", plan.string()}})["result"]["paneID"], first["paneID"]);
    call("closePane", Json{{"paneID", first["paneID"]}});
    Json reopened = call("planOpen", Json{{"path", plan.string()}})["result"];
    EXPECT_NE(reopened["paneID"], first["paneID"]);
    EXPECT_TRUE(AppActions::findPane(reopened["paneID"], state));
}

TEST_F(AppActionsTest, AnOpenedPlanPageFollowsItsFile) {
    CompositionRoot::bindDefaults();
    auto plan = testing::makeTempDir("followed-plan") / "plan.md";
    testing::writeFile(plan, "# Plan\n\n### Task 1: One\n- [ ] a\n");
    int announced = 0;
    // Goes with the test's locals however the test ends: the commands object outlives them.
    QObject listening;
    QObject::connect(&AppCommands::shared(), &AppCommands::planViewUpdated, &listening,
                     [&](const QString& path) { announced += path.toStdString() == plan.string(); });
    Json opened = call("planOpen", Json{{"path", plan.string()}})["result"];
    EXPECT_EQ(opened["tasks"], 1);
    const auto page = PlanViewController::pageFile(plan.string());
    ASSERT_TRUE(std::filesystem::exists(page));
    EXPECT_FALSE(std::filesystem::exists(plan.parent_path() / "plan.html"));
    EXPECT_TRUE(PlanViewController::shared().isWatching(plan.string()));

    // Edited after it was opened: the page is written again and announced, with no other call.
    testing::writeFile(plan, "# Plan\n\n### Task 1: One\n- [ ] a\n\n### Task 2: Edited later\n- [ ] b\n");
    // The page exists before the edit, so its contents are polled and not its existence. The
    // announcement is waited for separately and may come more than once, hence the check for at
    // least one.
    EXPECT_TRUE(testing::pumpUntil([&] { return testing::readFile(page).find("Edited later") != std::string::npos; },
                                   std::chrono::seconds(5)));
    EXPECT_TRUE(testing::pumpUntil([&] { return announced > 0; }, std::chrono::seconds(2)));
    // Opened again: the same pane, the same watch.
    EXPECT_EQ(call("planOpen", Json{{"path", plan.string()}})["result"]["paneID"], opened["paneID"]);
    // The service is held by a process-wide object and would otherwise stay in place for the tests
    // that follow.
    AutomationServices::shared().plans.reset();
}

// The reply is read from the pane's own session, as its program reported it: never from the
// folder's newest transcript, which may be another pane's.
TEST_F(AppActionsTest, LastReplyComesFromThePanesOwnSession) {
    auto project = testing::makeTempDir("claude-project");
    state.addWorkspace(project.string());
    std::string claude = addPane(AgentPane::Kind::claude, state.selectedSpaceID);
    std::string other = addPane(AgentPane::Kind::claude, state.selectedSpaceID);
    std::string kimi = addPane(AgentPane::Kind::kimi, state.selectedSpaceID);
    std::vector<AgentSessionRecord> records;
    for (const auto& [pane, session] : {std::pair{claude, std::string("s")}, std::pair{other, std::string("o")}}) {
        AgentSessionRecord r;
        r.id = pane;
        r.agentKind = AgentPane::Kind::claude;
        r.cwd = project.string();
        r.sessionID = session;
        records.push_back(r);
    }
    actions->sessionRecords = [&] { return records; };
    // A recorded session without a transcript yet gives no reply rather than an error.
    EXPECT_EQ(actions->lastAgentReply(claude), std::nullopt);
    auto folder = SessionDiscovery::defaultClaudeProjectsRoot() / SessionDiscovery::claudeProjectSlug(project.string());
    // An assistant message, a user message and another assistant message: the last assistant text
    // is the one returned, not the first.
    testing::writeFile(folder / "s.jsonl",
                       R"({"type":"assistant","message":{"content":[{"type":"text","text":"first"}]}})" "\n"
                       R"({"type":"user","message":{"content":"go on"}})" "\n"
                       R"({"type":"assistant","message":{"content":[{"type":"text","text":"done, tests pass"}]}})" "\n");
    // Written after the other transcript, so a lookup by the newest file would return "other pane"
    // for both panes.
    testing::writeFile(folder / "o.jsonl", R"({"type":"assistant","message":{"content":[{"type":"text","text":"other pane"}]}})" "\n");
    EXPECT_EQ(actions->lastAgentReply(claude), "done, tests pass");
    EXPECT_EQ(actions->lastAgentReply(other), "other pane");
    // A known pane without a recorded session has no reply, whereas an id that matches no pane is
    // an error and throws.
    EXPECT_EQ(actions->lastAgentReply(kimi), std::nullopt);
    EXPECT_THROW(actions->lastAgentReply("nope"), AppActionError);
}

// Store and runner in one object, so a test can register it for either role or for both and read
// back from the same place what was started and cancelled. Saving and deleting do nothing; boards
// and runs are set directly.
class FakeWorkflows : public WorkflowStoreAPI, public WorkflowRunnerAPI {
public:
    std::vector<WorkflowBoard> boards(const std::string&) override { return boardList; }
    void save(const WorkflowBoard&, const std::string&) override {}
    void deleteBoard(const std::string&, const std::string&) override {}
    void appendRun(const WorkflowRun&, const std::string&) override {}
    void updateRun(const WorkflowRun&, const std::string&) override {}
    std::vector<WorkflowRun> runs(const std::string& boardID, const std::string&) override {
        std::vector<WorkflowRun> out;
        // Runs are filtered by board as the caller asks, so a run has to carry its board's id to
        // appear as that board's last run.
        for (const auto& r : runList)
            if (r.boardID == boardID) out.push_back(r);
        return out;
    }
    std::string start(const WorkflowBoard& board, const std::string&, const std::string& trigger) override {
        // Board and trigger are joined in one string, so a test can check both at once, as in
        // "b1:mcp".
        started.push_back(board.id + ":" + trigger);
        return "run-new";
    }
    void cancel(const std::string& runID, const std::string&) override { cancelled.push_back(runID); }
    std::optional<WorkflowRun> activeRun(const std::string&) override { return std::nullopt; }
    std::vector<WorkflowBoard> boardList;
    std::vector<WorkflowRun> runList;
    std::vector<std::string> started, cancelled;
};

TEST_F(AppActionsTest, WorkflowsThroughTheRegisteredServices) {
    auto fake = std::make_shared<FakeWorkflows>();
    WorkflowBoard release;
    release.id = "b1";
    release.name = "Release";
    fake->boardList = {release};
    WorkflowRun run;
    run.id = "r1";
    run.boardID = "b1";
    fake->runList = {run};
    auto& services = WorkflowServices::shared();
    // The registered services are shared by the process, so both are kept here and put back before
    // the test ends.
    auto savedStore = services.store;
    auto savedRunner = services.runner;
    services.store = fake;
    // The store is in place and the runner is not, so the refusal must come from the missing
    // runner and not from an unknown board.
    services.runner = nullptr;
    state.addWorkspace(testing::makeTempDir("proj").string());
    EXPECT_EQ(message(call("workflowRun", Json{{"board", "release"}})), "workflow runner is not available");
    services.runner = fake;
    EXPECT_EQ(call("workflowRun", Json{{"board", "release"}})["result"]["runID"], "run-new");
    EXPECT_EQ(fake->started, std::vector<std::string>{"b1:mcp"});
    EXPECT_EQ(call("workflowList", Json::object())["result"]["boards"][0]["lastRunState"], "pending");
    // An unknown run is refused before the runner is asked, which is why the list of cancelled
    // runs below holds r1 alone.
    EXPECT_EQ(message(call("workflowCancel", Json{{"runID", "r9"}})), "no workflow run with id 'r9'");
    EXPECT_EQ(call("workflowCancel", Json{{"runID", "r1"}})["result"]["cancelled"], "r1");
    EXPECT_EQ(fake->cancelled, std::vector<std::string>{"r1"});
    services.store = savedStore;
    services.runner = savedRunner;
    // Atlas has no path, and boards are looked up per project, so the listing is refused even with
    // services registered.
    state.selectedSpaceID = "atlas";
    EXPECT_EQ(message(call("workflowList", Json::object())), "workspace 'atlas' has no project path");
}

// Each section sends the same merge request and ends it at a later stage than the one before:
// declined, dropped from the line, stopped by a busy agent, stopped by a stale branch, and finally
// merged. Each must leave no confirmation behind, or the next request for the pane would be
// refused.
TEST_F(AppActionsTest, MergesWaitForTheUserAndTheirTurn) {
    // Put into the environment because the commits further down, the merge's own among them, are
    // made without an identity on the command line. The value 1 overwrites what was set before.
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "t", 1);
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(name, "t@t", 1);
    auto repo = testing::makeTempDir("mrepo");
    ASSERT_TRUE(runGit({"init", "-q", "-b", "main"}, repo.string()));
    ASSERT_TRUE(runGit({"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "0"}, repo.string()));
    state.addWorkspace(repo.string());
    // Taken from the workspace and not from the local variable, because the line of merges is
    // keyed by this string and the test has to use the same one.
    std::string repoPath = *state.selectedSpace()->path;
    std::string pane = call("launchProfile", Json{{"profile", "codex"}, {"worktree", true}})["result"]["paneID"];
    std::string worktree = *AppActions::findPane(pane, state)->worktreePath;
    std::string branch = *GitProcess::run({"rev-parse", "--abbrev-ref", "HEAD"}, worktree);
    // Removes the line feed that git prints after the branch name.
    branch.pop_back();
    auto& center = PendingMergeCenter::shared();
    auto& gate = MergeGate::shared();
    auto request = [&](const std::string& message) {
        return encodeJSON(Json{{"id", 2}, {"method", "merge"}, {"params", {{"paneID", pane}, {"message", message}}}});
    };
    auto pending = [&] { return center.confirmations().pending.count(pane) == 1; };
    AutomationServices::shared().merges = nullptr;
    EXPECT_EQ(message(call(request(""))), "merge confirmations are not available in this build");
    // Allocated once and never freed: the installed services are handed a reference to it and
    // remain registered after this test has returned.
    static auto* accounts = new ForgeAccountStore(nullptr, "test.forge");
    ReviewAutomationServices::install(*accounts);

    // Declined: the refusal's code, nothing merged.
    std::optional<std::string> out;
    // Not awaited through call(), since the reply comes only after a decision. The request stays
    // suspended while the test acts on its confirmation.
    runHandle(actions.get(), request(""), {}, &out);
    ASSERT_TRUE(testing::pumpUntil(pending));
    EXPECT_EQ(errorCode(call(request(""))), -32012);  // one confirmation per pane
    center.decline(pane);
    ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(errorCode(*parseJSON(*out)), -32010);
    EXPECT_FALSE(pending());

    // Waiting behind another merge whose line then loses this pane's place: pending, not forever.
    gate.queue.enqueue(repoPath, "other-pane");
    out.reset();
    runHandle(actions.get(), request(""), {}, &out);
    ASSERT_TRUE(testing::pumpUntil(pending));
    center.approve(pane);
    ASSERT_TRUE(testing::pumpUntil([&] { return gate.queue.position(repoPath, pane).has_value(); }));
    gate.forgetPane(pane);
    ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(errorCode(*parseJSON(*out)), -32012);
    EXPECT_FALSE(pending());
    // Frees the line again; with this entry left at its head the merges below could not get their
    // turn.
    gate.queue.release(repoPath, "other-pane");

    // The gate's checks after approval: an agent working in the main checkout refuses the merge
    // by name, before the merge joins the line.
    std::string busy = addPane(AgentPane::Kind::claude, state.selectedSpaceID);
    state.updateAgentPaneStatus(busy, AgentPane::Status::running);
    std::string busyName = state.findPane(busy)->name.value_or("claude");
    out.reset();
    runHandle(actions.get(), request(""), {}, &out);
    ASSERT_TRUE(testing::pumpUntil(pending));
    center.approve(pane);
    ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(errorCode(*parseJSON(*out)), -32013);
    EXPECT_EQ(message(*parseJSON(*out)), busyName + " is working in the main checkout — merging now would rewrite the "
                                                    "files under it. Wait for it to finish, or move the work to a worktree.");
    EXPECT_FALSE(pending());
    EXPECT_FALSE(gate.queue.position(repoPath, pane).has_value());
    // Set back to idle, since a running agent would stop the following merges with the same
    // refusal before their own check is reached.
    state.updateAgentPaneStatus(busy, AgentPane::Status::idle);

    // A branch one commit behind its base is refused and leaves the line free.
    ASSERT_TRUE(runGit({"commit", "-q", "--allow-empty", "-m", "base moved"}, repo.string()));
    out.reset();
    runHandle(actions.get(), request(""), {}, &out);
    ASSERT_TRUE(testing::pumpUntil(pending));
    center.approve(pane);
    ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(errorCode(*parseJSON(*out)), -32014);
    EXPECT_EQ(message(*parseJSON(*out)),
              "this branch is 1 commit behind the base — refresh it first; merging now is where conflicts come from");
    EXPECT_FALSE(pending());
    EXPECT_FALSE(gate.queue.position(repoPath, pane).has_value());
    // Brings the branch level with main; it has no commits of its own yet, so a fast-forward is
    // enough and the next merge passes the check.
    ASSERT_TRUE(runGit({"merge", "-q", "--ff-only", "main"}, worktree));

    // Approved with the line free: squash-merged with the default message.
    testing::writeFile(worktree + "/work.txt", "work\n");
    out.reset();
    runHandle(actions.get(), request(""), {}, &out);
    ASSERT_TRUE(testing::pumpUntil(pending));
    center.approve(pane);
    ASSERT_TRUE(testing::pumpUntil([&] { return out.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ((*parseJSON(*out))["result"]["summary"], "Merged " + branch + " into main.") << *out;
    EXPECT_TRUE(std::filesystem::exists(repo / "work.txt"));
    // The request's message was empty, so the default built from the branch name is used. The
    // final line feed is part of git's output.
    EXPECT_EQ(*GitProcess::run({"log", "-1", "--format=%s"}, repo.string()), "Merge agent work: " + branch + "\n");
    EXPECT_FALSE(pending());
}

// Opens no connection: it stores the draft and returns a fixed pull request with the number 7,
// which the test looks for in the reply.
class FakeForge : public Forge {
public:
    const ForgeRemote& remote() const override { return remote_; }
    Result<PullRequest, ForgeError> createPullRequest(const PullRequestDraft& draft) const override {
        // The method is const, so the draft goes through a pointer into a vector owned by someone
        // else. That pointer starts out null and has to be set before a pull request is created.
        drafts->push_back(draft);
        return PullRequest{7, "https://forge.test/pr/7", PRState::open};
    }
    Result<std::optional<PRStatus>, ForgeError> pullRequestStatus(const std::string&) const override { return std::optional<PRStatus>(); }
    Result<std::vector<ReviewThread>, ForgeError> reviewComments(int64_t) const override { return std::vector<ReviewThread>{}; }
    ForgeRemote remote_;
    std::vector<PullRequestDraft>* drafts = nullptr;
};

// Answers for the account and the push, and keeps the records of both steps. It starts without an
// account, so the refusal can be tested before the success.
class FakeForges : public ForgeServiceAPI {
public:
    std::optional<ForgeRemote> remote(const std::string&) override { return ForgeRemote{}; }
    QCoro::Task<Result<std::shared_ptr<Forge>, std::string>> forge(std::string) override {
        if (!hasAccount) co_return unexpected(std::string("No forge account is configured for forge.test. Add one in Settings."));
        // A new forge is made for each call and may be gone after it, so its drafts are collected
        // in this object, which the test still holds.
        auto f = std::make_shared<FakeForge>();
        f->drafts = &drafts;
        co_return std::shared_ptr<Forge>(f);
    }
    QCoro::Task<Result<void, std::string>> push(std::string branch, std::string) override {
        // Records the branch and reports success without running git.
        pushed.push_back(branch);
        co_return Result<void, std::string>{};
    }
    bool hasAccount = false;
    std::vector<std::string> pushed;
    std::vector<PullRequestDraft> drafts;
};

// The order is what matters: a missing account has to be found before the branch is pushed, so the
// user is not left with a pushed branch and no pull request. The empty list of pushes after the
// refusal shows it.
TEST_F(AppActionsTest, PullRequestsSettleTheAccountBeforePushing) {
    auto repo = testing::makeTempDir("prrepo");
    ASSERT_TRUE(runGit({"init", "-q", "-b", "main"}, repo.string()));
    ASSERT_TRUE(runGit({"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "0"}, repo.string()));
    state.addWorkspace(repo.string());
    std::string pane = call("launchProfile", Json{{"profile", "codex"}, {"worktree", true}})["result"]["paneID"];
    auto fake = std::make_shared<FakeForges>();
    AutomationServices::shared().forges = fake;
    Json refused = call("createPR", Json{{"paneID", pane}});
    EXPECT_EQ(errorCode(refused), -32603);
    EXPECT_EQ(message(refused), "No forge account is configured for forge.test. Add one in Settings.");
    EXPECT_TRUE(fake->pushed.empty());  // nothing left the machine

    fake->hasAccount = true;
    Json opened = call("createPR", Json{{"paneID", pane}, {"title", ""}})["result"];
    EXPECT_EQ(opened["number"], 7);
    ASSERT_EQ(fake->pushed.size(), 1u);
    ASSERT_EQ(fake->drafts.size(), 1u);
    EXPECT_EQ(fake->drafts[0].title, fake->pushed[0]);  // an empty title becomes the branch
    EXPECT_EQ(fake->drafts[0].base, "main");  // no origin default branch
    // Unregisters the fake from the process-wide services, so later tests do not meet it.
    AutomationServices::shared().forges = nullptr;
}


TEST_F(AppActionsTest, UsageAndDigestsComeFromTheWindowsTrackerAndDigestStore) {
    std::string claude = addPane(AgentPane::Kind::claude, "atlas");
    state.renameAgentPane(claude, "lead");
    // Without a tracker the request is an error. Once one is bound, having nothing recorded is an
    // ordinary answer in words, as the next two requests show.
    EXPECT_EQ(call("info", Json{{"topic", "usage"}, {"paneID", claude}})["error"]["code"], -32001);

    // The projects folder is new and empty, so usage already present on the machine cannot enter
    // the answers.
    UsageTracker tracker(SessionRegistry::shared(), testing::makeTempDir("projects"));
    actions->bindUsage(&tracker);
    EXPECT_EQ(call("info", Json{{"topic", "usage"}, {"paneID", claude}})["result"]["info"],
              "No usage recorded for lead this session yet.");
    EXPECT_EQ(call("info", Json{{"topic", "usage"}, {"workspace", "atlas"}})["result"]["info"],
              "No usage recorded in atlas this session yet.");
    EXPECT_EQ(message(call("info", Json{{"topic", "usage"}, {"paneID", "nope"}})), "pane not found");

    EXPECT_EQ(call("info", Json{{"topic", "digest"}, {"paneID", claude}})["result"]["info"],
              "No digest for lead yet — only Claude and Codex panes produce digests.");
    auto& digests = PaneDigestStore::shared();
    auto resolver = digests.resolveReply;
    digests.resolveReply = [](const std::string&, AgentPane::Kind, const std::string&) {
        return std::optional<std::string>("  Fixed the flaky build.  ");
    };
    digests.refresh(claude, AgentPane::Kind::claude, "/tmp");
    // refresh() may finish after it returns, so the entry is waited for before it is asked for.
    ASSERT_TRUE(testing::pumpUntil([&] { return digests.byPane().count(claude) > 0; }));
    EXPECT_EQ(call("info", Json{{"topic", "digest"}, {"paneID", claude}})["result"]["info"], "lead: Fixed the flaky build.");
    digests.forget(claude);
    digests.resolveReply = resolver;
    // The tracker is a local and goes before the fixture's action layer, which must not keep a
    // pointer to it.
    actions->bindUsage(nullptr);
}

}  // namespace
}  // namespace kestrune
