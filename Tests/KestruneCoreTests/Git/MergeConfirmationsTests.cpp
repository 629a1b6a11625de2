#include <gtest/gtest.h>

#include "Git/CheckoutDrift.h"
#include "Git/CheckoutGuard.h"
#include "Git/MergeConfirmations.h"
#include "GitTestRepo.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

using Status = AgentPane::Status;
using Kind = AgentPane::Kind;

AgentPane pane(std::string id, Kind kind, Status status = Status::idle, std::optional<std::string> name = std::nullopt,
               std::optional<std::string> worktree = std::nullopt, std::optional<std::string> source = std::nullopt) {
    AgentPane p;
    p.id = std::move(id);
    p.kind = kind;
    p.status = status;
    p.name = std::move(name);
    p.worktreePath = std::move(worktree);
    p.sourcePaneID = std::move(source);
    return p;
}

WorkspaceTab tab(std::string id, std::vector<AgentPane> panes, std::optional<std::string> orchestration = std::nullopt) {
    WorkspaceTab t = WorkspaceTab::make(id, "tab " + id, std::move(panes));
    if (orchestration) {
        OrchestrationConfig config;
        config.name = *orchestration;
        config.goal = "goal";
        t.orchestration = config;
    }
    return t;
}

WorkspaceSpace space(std::string id, std::string name, std::vector<WorkspaceTab> tabs) {
    return WorkspaceSpace::make(std::move(id), std::move(name), "", WorkspaceSpace::Tint::blue, "/p", std::nullopt, false,
                                std::nullopt, {}, std::move(tabs));
}

TEST(MergeConfirmations, RequestsWaitForADecisionUntilTheirDeadline) {
    MergeConfirmations c;
    Date deadline = dates::fromUnixSeconds(1000);
    ASSERT_TRUE(c.begin("p1", "agent/x", "main", "msg", "Space", "Orch", deadline));
    auto first = c.pending.at("p1");
    EXPECT_FALSE(c.begin("p1", "other", "dev", "m2", "S2", "", deadline + std::chrono::seconds(60)));
    EXPECT_EQ(c.pending.at("p1"), first);

    EXPECT_EQ(c.outcome("p1", deadline - std::chrono::microseconds(1)), std::nullopt);
    EXPECT_EQ(c.outcome("p1", deadline), MergeConfirmations::Outcome::timedOut);
    c.approve("p1");
    EXPECT_EQ(c.outcome("p1", deadline + std::chrono::seconds(5)), MergeConfirmations::Outcome::merge);
    c.decline("p1");
    EXPECT_EQ(c.outcome("p1", deadline), MergeConfirmations::Outcome::declined);
    c.approve("nobody");
    EXPECT_EQ(c.outcome("nobody", deadline), std::nullopt);

    auto removed = c.clear("p1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->branch, "agent/x");
    EXPECT_EQ(c.clear("p1"), std::nullopt);
    EXPECT_TRUE(c.begin("p1", "agent/x", "main", "msg", "Space", "", deadline));

    MergeConfirmations::Pending p{"p", "b", "t", "m", "Space", "Orch", deadline, {}};
    EXPECT_EQ(p.provenance(), "Space \u203a Orch");
    p.orchestration = "";
    EXPECT_EQ(p.provenance(), "Space");
    p.workspace = "";
    EXPECT_EQ(p.provenance(), "");
    p.orchestration = "Orch";
    EXPECT_EQ(p.provenance(), "Orch");
}

TEST(MergeConfirmations, OriginFollowsTheSourcePaneToItsOrchestration) {
    std::vector<WorkspaceSpace> spaces = {
        space("s1", "One", {tab("t1", {pane("lead", Kind::claude)}, "Build it"), tab("t2", {pane("plain", Kind::codex)})}),
        space("s2", "Two",
              {tab("t3", {pane("worker", Kind::codex, Status::idle, {}, {}, "lead"),
                          pane("orphan", Kind::kimi, Status::idle, {}, {}, "plain"),
                          pane("gone", Kind::kimi, Status::idle, {}, {}, "missing"), pane("solo", Kind::grok)})}),
    };
    using Origin = MergeConfirmations::Origin;
    EXPECT_EQ(MergeConfirmations::origin("lead", spaces), (Origin{"One", "Build it"}));
    EXPECT_EQ(MergeConfirmations::origin("worker", spaces), (Origin{"Two", "Build it"}));
    EXPECT_EQ(MergeConfirmations::origin("orphan", spaces), (Origin{"Two", ""}));
    EXPECT_EQ(MergeConfirmations::origin("gone", spaces), (Origin{"Two", ""}));
    EXPECT_EQ(MergeConfirmations::origin("solo", spaces), (Origin{"Two", ""}));
    EXPECT_EQ(MergeConfirmations::origin("nope", spaces), std::nullopt);
}

TEST(MergeConfirmations, RosterRowsInPaneIDOrder) {
    std::vector<WorkspaceSpace> spaces = {space("s1", "One", {tab("t1", {pane("zeta", Kind::claude, Status::running, "Zed")})}),
                                          space("s2", "Two", {tab("t2", {pane("alpha", Kind::codex)})})};
    MergeConfirmations c;
    Date d = dates::fromUnixSeconds(0);
    c.begin("zeta", "agent/z", "main", "m", "One", "", d);
    c.begin("alpha", "agent/a", "dev", "m", "Two", "", d);
    c.begin("closed", "agent/c", "main", "m", "One", "", d);
    c.decline("alpha");
    EXPECT_EQ(c.rows(spaces),
              (std::vector<RosterItem>{
                  {"alpha", "t2", "tab t2", "s2", "Two", "codex", Status::blocked,
                   "merge agent/a \u2192 dev? \u2014 awaiting your confirmation", true},
                  {"zeta", "t1", "tab t1", "s1", "One", "Zed", Status::blocked,
                   "merge agent/z \u2192 main? \u2014 awaiting your confirmation", true}}));
}

TEST(CheckoutGuard, OnlyRunningAgentsInTheMainCheckoutBlock) {
    auto s = space("s", "S",
                   {tab("t1", {pane("a", Kind::claude, Status::running, "Builder"), pane("b", Kind::codex, Status::running, {}, "/wt"),
                               pane("c", Kind::kimi, Status::idle), pane("d", Kind::terminal, Status::running)}),
                    tab("t2", {pane("e", Kind::opencode, Status::running), pane("f", Kind::hermes, Status::blocked)})});
    EXPECT_EQ(CheckoutGuard::blockers(s),
              (std::vector<CheckoutGuard::Blocker>{{"a", "Builder"}, {"e", "opencode"}}));
}

TEST(CheckoutDrift, ReportsSwitchesUnderRunningAgents) {
    auto quiet = space("s", "Proj", {tab("t1", {pane("a", Kind::claude, Status::idle, "Builder")})});
    auto busy = space("s", "Proj", {tab("t1", {pane("a", Kind::claude, Status::running, "Builder")})});
    CheckoutDrift drift;
    EXPECT_EQ(drift.check(busy, "main"), std::nullopt);  // first sighting
    EXPECT_EQ(drift.check(quiet, "dev"), std::nullopt);  // nobody running
    EXPECT_EQ(drift.lastBranch.at("s"), "dev");
    auto found = drift.check(busy, "release");
    EXPECT_EQ(found, (CheckoutDrift::Drift{"s", "Proj", "dev", "release"}));
    EXPECT_EQ(drift.check(busy, "release"), std::nullopt);
    drift.check(busy, "hotfix");

    auto rows = drift.rows({busy});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (RosterItem{"drift:s", "t1", "tab t1", "s", "Proj", "Proj", Status::blocked,
                                   "the main checkout switched from release to hotfix while Builder is running", true}));
    EXPECT_EQ(drift.rows({quiet})[0].activity, "the main checkout switched from release to hotfix while agents are running");
    auto twoRunning = space("s", "Proj", {tab("t1", {pane("a", Kind::claude, Status::running, "A"), pane("b", Kind::grok, Status::running)})});
    EXPECT_EQ(drift.rows({twoRunning})[0].activity, "the main checkout switched from release to hotfix while A, grok are running");
    EXPECT_TRUE(drift.rows({space("other", "X", {})}).empty());

    drift.acknowledge("s");
    EXPECT_TRUE(drift.rows({busy}).empty());
    EXPECT_EQ(drift.lastBranch.at("s"), "hotfix");
}

TEST(CheckoutDrift, NoticesARealBranchSwitchUnderARunningAgent) {
    testing::GitTestRepo repo;
    repo.write("f", "x\n");
    repo.commitAll("base");
    auto branch = [&] { return unicode::trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})); };
    auto busy = space("s", "Proj", {tab("t1", {pane("a", Kind::codex, Status::running)})});
    CheckoutDrift drift;
    EXPECT_EQ(drift.check(busy, branch()), std::nullopt);
    repo.git({"switch", "-q", "-c", "release"});
    EXPECT_EQ(drift.check(busy, branch()), (CheckoutDrift::Drift{"s", "Proj", "main", "release"}));
}

}  // namespace
}  // namespace kestrune
