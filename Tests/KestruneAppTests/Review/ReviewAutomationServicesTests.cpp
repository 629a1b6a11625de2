// The automation merge and pull-request methods over the real review services: a worktree pane's
// merge waits for the user's answer in the confirmation centre, then squash-merges for real.
#include <QTest>
#include <gtest/gtest.h>

#include "Automation/AppActions.h"
#include "Automation/AutomationServices.h"
#include "Panes/PaneHostStore.h"
#include "Platform/QtScheduler.h"
#include "KeyringSupport.h"
#include "ReviewTestSupport.h"
#include "Review/ForgeAccountStore.h"
#include "Review/ForgeService.h"
#include "Review/MergeGate.h"
#include "Review/PendingMergeCenter.h"
#include "Automation/ReviewAutomationServices.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::git;
using testing::ScratchRepo;
namespace fs = std::filesystem;

// The line is taken by value because the coroutine outlives the call that starts it. The actions
// and the reply slot are plain pointers and must stay alive until the answer is stored; an empty
// slot means the request is still being handled.
QCoro::Task<> runHandle(AppActions* actions, std::string line, std::optional<std::string>* out) {
    QCoro::Task<std::string> handling = actions->handle(std::move(line));
    *out = co_await std::move(handling);
}

TEST(ReviewAutomationServicesTest, AnAgentsMergeWaitsForTheUserThenLandsAsOneCommit) {
    testing::reviewApp();
    // The registered services outlive the test: so do their accounts.
    static auto defaults = UserDefaults::throwaway();
    // The throwaway service name keeps the test's accounts apart from stored items of the user.
    static auto* accounts = new ForgeAccountStore(defaults.get(), testing::throwawayService());
    // The registry is shared by the whole process, so entries that may be left in it are dropped
    // before the review services are installed.
    AutomationServices::shared().merges.reset();
    AutomationServices::shared().forges.reset();
    ReviewAutomationServices::install(*accounts);
    ASSERT_TRUE(ReviewAutomationServices::forgeService());
    EXPECT_EQ(ReviewAutomationServices::forgeService()->accounts(), accounts);

    ScratchRepo r;
    const std::string wt = r.worktree("agent");
    testing::writeFile(fs::path(wt) / "work.txt", "agent work\n");
    WorkspaceState state;
    AgentPane pane;
    pane.id = "agent-1";
    pane.kind = AgentPane::Kind::claude;
    pane.worktreePath = wt;
    state.spaces = {WorkspaceSpace::make(r.path(), "proj", r.path(), WorkspaceSpace::Tint::blue, r.path(), std::nullopt,
                                         false, std::nullopt, {}, {WorkspaceTab::make("t", "main", {pane})})};
    state.selectedSpaceID = r.path();
    PaneHostStore hosts;
    AppActions actions(QtScheduler::shared());
    // The actions read and write the workspace through these two functions, so later changes to
    // the local state reach them without binding again.
    actions.bind({[&] { return state; }, [&](const WorkspaceState& s) { state = s; }}, &hosts, {});

    std::optional<std::string> reply;
    runHandle(&actions, R"({"jsonrpc":"2.0","id":3,"method":"merge","params":{"paneID":"agent-1","message":"land it"}})", &reply);
    PendingMergeCenter& center = PendingMergeCenter::shared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return center.frontmost().has_value(); }, 5000));
    EXPECT_EQ(center.frontmost()->branch, "kestrune/agent");
    EXPECT_EQ(center.frontmost()->target, "main");
    // The request is shown to the user and the caller has no answer yet: the merge is held back
    // until the decision.
    EXPECT_FALSE(reply);
    center.approve("agent-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 20000));
    auto answer = parseJSON(*reply);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["result"]["summary"], "Merged kestrune/agent into main.") << *reply;
    EXPECT_EQ(git(r.repo, {"log", "-1", "--pretty=%s"}), "land it\n");
    // The finished merge leaves neither its confirmation nor a place in the line. Both objects are
    // shared, so leftovers would affect later requests.
    EXPECT_EQ(center.count(), 0);
    EXPECT_TRUE(MergeGate::shared().queue.lines.empty());
    EXPECT_FALSE(fs::exists(wt));

    // A pull request for a repository without a forge remote is refused by the forge service's lookup.
    const std::string wt2 = r.worktree("pr");
    // The state holds a copy of the first pane, so this variable can be reused for a second one.
    pane.id = "agent-2";
    pane.worktreePath = wt2;
    state.spaces[0].tabs[0].panes.push_back(pane);
    // Without the reset the wait below would end at once on the reply to the merge.
    reply.reset();
    runHandle(&actions, R"({"jsonrpc":"2.0","id":4,"method":"createPR","params":{"paneID":"agent-2"}})", &reply);
    // Nothing is approved here: the missing remote ends the request without a user's decision.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 20000));
    EXPECT_NE(reply->find("this repository has no forge remote configured"), std::string::npos) << *reply;
}

}  // namespace
}  // namespace kestrune
