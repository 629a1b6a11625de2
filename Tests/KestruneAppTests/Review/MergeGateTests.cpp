/*
 * Tests what stands between an agent's branch and the main checkout: no agent may be running
 * there, the branch may not lack commits of its base, merges of one repository go one at a time,
 * and a user can be asked first. The first tests call the gate's checks directly. The fixture then
 * runs whole merges as coroutines on the Qt event loop: a request is checked, joins the line of
 * its repository, polls until it is at the head, and ends in a merge or a typed refusal. The last
 * tests cover the confirmation centre, which keeps undecided requests in order of arrival and lets
 * a coroutine wait for the answer.
 */
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "ReviewTestSupport.h"
#include "Review/GitReview.h"
#include "Review/MergeGate.h"
#include "Review/PendingMergeCenter.h"

namespace kestrune {
namespace {

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;
using Kind = MergeRefusal::Kind;

// A pane without a worktree counts as working in the main checkout, which is the default here.
AgentPane pane(const std::string& id, AgentPane::Kind kind, AgentPane::Status status,
               std::optional<std::string> worktree = std::nullopt, std::optional<std::string> name = std::nullopt) {
    AgentPane p;
    p.id = id;
    p.kind = kind;
    p.status = status;
    p.worktreePath = std::move(worktree);
    p.name = std::move(name);
    return p;
}

// The two lists become two tabs, so a test can place a pane where a check of the first tab alone
// would miss it.
WorkspaceSpace space(const std::string& path, std::vector<AgentPane> first, std::vector<AgentPane> second = {}) {
    return WorkspaceSpace::make(path, "proj", path, WorkspaceSpace::Tint::blue, path, std::nullopt, false, std::nullopt,
                                {}, {WorkspaceTab::make("t1", "one", std::move(first)), WorkspaceTab::make("t2", "two", std::move(second))});
}

TEST(MergeGateTest, IdleCheckoutRefusesAgentsRunningInTheMainCheckout) {
    using K = AgentPane::Kind;
    using S = AgentPane::Status;
    // None of these five blocks a merge: the first runs in its own worktree, the next three are
    // agents that are not running, and the last is running but is a plain terminal.
    EXPECT_TRUE(MergeGate::requireIdleCheckout(space("/r", {pane("a", K::claude, S::running, "/wt/a"),
                                                            pane("b", K::codex, S::blocked), pane("c", K::kimi, S::done),
                                                            pane("d", K::claude, S::idle), pane("e", K::terminal, S::running)})));
    auto one = MergeGate::requireIdleCheckout(space("/r", {pane("a", K::claude, S::running, std::nullopt, "Ada")}));
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(),
              "Ada is working in the main checkout — merging now would rewrite the files under it. Wait for it to "
              "finish, or move the work to a worktree.");
    // The second agent sits in the other tab and has no name, so it is listed by its kind,
    // "codex". The message switches to the plural.
    auto two = MergeGate::requireIdleCheckout(
        space("/r", {pane("a", K::claude, S::running, std::nullopt, "Ada")}, {pane("b", K::codex, S::running)}));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().names, (std::vector<std::string>{"Ada", "codex"}));
    EXPECT_EQ(two.error().message(),
              "Ada and codex are working in the main checkout — merging now would rewrite the files under them. Wait "
              "for them to finish, or move the work to a worktree.");
    EXPECT_EQ(two.error().code(), -32013);
}

TEST(MergeGateTest, StalenessCountsCommitsOfTheBaseTheBranchLacks) {
    ScratchRepo r;
    const std::string wt = r.worktree("st");
    EXPECT_TRUE(MergeGate::requireUpToDate(r.path(), "kestrune/st"));
    EXPECT_EQ(MergeGate::commitsBehindBase(r.path(), "main"), 0);  // the base itself
    // The base gains a commit after the branch was made, so the branch is one behind. The same
    // branch passed the check above.
    r.commit(r.repo, "a.txt", "a\n", "a");
    auto one = MergeGate::requireUpToDate(r.path(), "kestrune/st");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(),
              "this branch is 1 commit behind the base — refresh it first; merging now is where conflicts come from");
    r.commit(r.repo, "b.txt", "b\n", "b");
    EXPECT_EQ(MergeGate::requireUpToDate(r.path(), "kestrune/st").error(), MergeRefusal::stale(2));
    EXPECT_NE(MergeRefusal::stale(2).message().find("2 commits behind"), std::string::npos);
    // A detached main checkout counts against "main".
    git(r.repo, {"checkout", "-q", "--detach", "HEAD~2"});
    EXPECT_EQ(MergeGate::commitsBehindBase(r.path(), "kestrune/st"), 2);
    // An unknown branch counts as 0 behind, so a zero here does not prove that the branch exists.
    EXPECT_EQ(MergeGate::commitsBehindBase(r.path(), "no-such-branch"), 0);
}

// Each test gets its own gate with an empty queue, so lines left by one test cannot hold up
// another.
class MergeFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reviewApp();
        // Waiting merges look at their place every 5 ms, which keeps the tests short.
        gate.pollInterval = std::chrono::milliseconds(5);
    }
    MergeGate gate;
    ScratchRepo r;

    // A request that passes the first checks: the workspace is open and has no panes. Tests
    // replace single fields to provoke a refusal. The workspace is a callback and not a value, so
    // the gate can ask again after a wait.
    MergeGate::Request request(const std::string& paneID, const std::string& worktree, const std::string& branch) {
        MergeGate::Request q;
        q.repoPath = r.path();
        q.worktreePath = worktree;
        q.branch = branch;
        q.paneID = paneID;
        q.space = [path = r.path()] { return std::optional<WorkspaceSpace>(space(path, {})); };
        q.commitMessage = [] { return std::string("merged by the gate"); };
        return q;
    }
    // Starts the merge; the result lands in `out` when it ends.
    QCoro::Task<> start(MergeGate::Request q, std::optional<Result<void, MergeRefusal>>& out) {
        // A QCoro task runs at once up to its first suspension, so whatever the gate decides
        // before waiting is already in `out` when start() returns. `out` is a reference kept in
        // the coroutine, so it must outlive the merge.
        QCoro::Task<Result<void, MergeRefusal>> merging = gate.merge(std::move(q));
        out = co_await std::move(merging);
    }
    static bool settle(const std::function<bool()>& condition) {
        // qWaitFor keeps the event loop turning while it waits, up to 10 s. A blocking loop would
        // stop the timers that the polling merge needs to make progress.
        return QTest::qWaitFor(condition, 10000);
    }
};

TEST_F(MergeFlowTest, WaitsItsTurnThenMergesAndReleases) {
    const std::string wt = r.worktree("w1");
    writeFile(fs::path(wt) / "agent.txt", "work\n");
    // A placeholder at the head of the line; no merge runs for it, so it stays until the test
    // releases it.
    ASSERT_EQ(gate.queue.enqueue(r.path(), "holder").kind, MergeQueue::Admission::Kind::proceed);

    int ahead = -1;
    auto q = request("p1", wt, "kestrune/w1");
    q.onQueued = [&](int n) { ahead = n; };
    std::optional<Result<void, MergeRefusal>> out;
    start(q, out);
    // Read without turning the event loop: joining the line and reporting the one merge ahead both
    // happen before the first suspension.
    EXPECT_EQ(ahead, 1);
    // Long enough for several polls at 5 ms, so the merge has had its chances to start too early.
    QTest::qWait(50);
    EXPECT_FALSE(out);  // still behind the holder
    EXPECT_EQ(gate.queue.position(r.path(), "p1"), 1);

    // The same pane again while it waits: refused, its place kept.
    std::optional<Result<void, MergeRefusal>> second;
    start(request("p1", wt, "kestrune/w1"), second);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error(), MergeRefusal::pending());
    EXPECT_EQ(gate.queue.position(r.path(), "p1"), 1);

    gate.queue.release(r.path(), "holder");
    ASSERT_TRUE(settle([&] { return out.has_value(); }));
    EXPECT_TRUE(*out) << out->error().message();
    EXPECT_EQ(git(r.repo, {"log", "-1", "--pretty=%s"}), "merged by the gate\n");
    // The whole map is empty, so a line must be erased with its last entry and not kept as an
    // empty list.
    EXPECT_TRUE(gate.queue.lines.empty());
}

TEST_F(MergeFlowTest, EveryWayOutGivesThePlaceBack) {
    // All the blocks share this worktree, which works because none of them succeeds in merging it.
    const std::string wt = r.worktree("w2");
    // Busy at the first check: never queued.
    {
        auto q = request("p", wt, "kestrune/w2");
        q.space = [path = r.path()] {
            return std::optional<WorkspaceSpace>(
                space(path, {pane("x", AgentPane::Kind::claude, AgentPane::Status::running)}));
        };
        std::optional<Result<void, MergeRefusal>> out;
        start(q, out);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->error().kind, Kind::checkoutBusy);
        EXPECT_TRUE(gate.queue.lines.empty());
    }
    // A failing squash (nothing to merge) at the head of the line.
    {
        std::optional<Result<void, MergeRefusal>> out;
        // The branch has no work of its own, so it passes the checks, reaches the head and fails
        // in the squash. The place must be given back on that path too.
        start(request("p", wt, "kestrune/w2"), out);
        ASSERT_TRUE(settle([&] { return out.has_value(); }));
        EXPECT_EQ(out->error().kind, Kind::failed);
        EXPECT_NE(out->error().message().find("nothing to merge"), std::string::npos);
        EXPECT_TRUE(gate.queue.lines.empty());
    }
    // Cancelled while waiting: the merge behind it moves up.
    {
        gate.queue.enqueue(r.path(), "holder");
        bool cancel = false;
        auto q = request("p", wt, "kestrune/w2");
        q.cancelled = [&] { return cancel; };
        std::optional<Result<void, MergeRefusal>> out, behind;
        start(q, out);
        start(request("q", wt, "kestrune/w2"), behind);
        // Positions count from zero: holder 0, p 1, q 2.
        EXPECT_EQ(gate.queue.position(r.path(), "q"), 2);
        // The callback is read while the merge waits, so the cancellation takes effect without the
        // holder letting go.
        cancel = true;
        ASSERT_TRUE(settle([&] { return out.has_value(); }));
        EXPECT_EQ(out->error().kind, Kind::cancelled);
        EXPECT_EQ(gate.queue.position(r.path(), "q"), 1);
        // The waiter whose entry is taken away stops waiting.
        gate.forgetPane("q");
        ASSERT_TRUE(settle([&] { return behind.has_value(); }));
        EXPECT_EQ(behind->error().kind, Kind::leftQueue);
        EXPECT_EQ(gate.queue.lines.at(r.path()), std::vector<std::string>{"holder"});
        gate.queue.release(r.path(), "holder");
    }
    // The workspace closed while waiting.
    {
        gate.queue.enqueue(r.path(), "holder");
        bool open = true;
        auto q = request("p", wt, "kestrune/w2");
        q.space = [&, path = r.path()] { return open ? std::optional<WorkspaceSpace>(space(path, {})) : std::nullopt; };
        std::optional<Result<void, MergeRefusal>> out;
        start(q, out);
        // The workspace was open for the first check and is gone before the line moves. The merge
        // must look again once it is at the head, or it would go ahead for a closed workspace.
        open = false;
        gate.queue.release(r.path(), "holder");
        ASSERT_TRUE(settle([&] { return out.has_value(); }));
        EXPECT_EQ(out->error().kind, Kind::noWorkspace);
        EXPECT_TRUE(gate.queue.lines.empty());
    }
}

TEST_F(MergeFlowTest, AnotherRepositoryProceedsAtOnceAndStaleBranchesAreRefused) {
    ScratchRepo other;
    const std::string wt = other.worktree("o");
    // Main moves on after the worktree was made, which leaves the branch one commit behind.
    other.commit(other.repo, "moved.txt", "m\n", "main moved");
    // The line of the fixture's repository is blocked, but lines are kept per repository path, so
    // the request for the other one is not held up.
    gate.queue.enqueue(r.path(), "holder");
    auto q = request("p", wt, "kestrune/o");
    q.repoPath = other.path();
    std::optional<Result<void, MergeRefusal>> out;
    start(q, out);
    ASSERT_TRUE(settle([&] { return out.has_value(); }));
    EXPECT_EQ(out->error(), MergeRefusal::stale(1));
    EXPECT_FALSE(gate.queue.lines.count(other.path()));
}

TEST(PendingMergeCenterTest, FrontmostIsTheOldestUndecidedRequest) {
    PendingMergeCenter center;
    int changes = 0;
    QObject::connect(&center, &PendingMergeCenter::changed, [&] { ++changes; });
    EXPECT_FALSE(center.frontmost());
    const Date later = dates::now() + std::chrono::seconds(180);
    ASSERT_TRUE(center.begin("B7", "kestrune/b", "main", "", "ws", "", later));
    ASSERT_TRUE(center.begin("A9", "kestrune/a", "main", "why", "ws", "orch", later));
    // A pane can have only one open request; the second is turned away and the first keeps its
    // branch.
    EXPECT_FALSE(center.begin("A9", "other", "main", "", "", "", later));
    EXPECT_EQ(center.frontmost()->paneID, "B7");  // it came first, whatever its id

    center.approve("B7");  // approved and waiting for its merge: no longer in front
    EXPECT_EQ(center.frontmost()->paneID, "A9");
    EXPECT_EQ(center.frontmostMap().value("provenance").toString().toStdString(), "ws \u203a orch");
    center.decline("A9");
    EXPECT_FALSE(center.frontmost());
    center.approve("nobody");
    // Two accepted requests, one approval and one refusal by the user make four. The repeated
    // begin and the approval of an unknown pane change nothing and emit nothing.
    EXPECT_EQ(changes, 4);
    // clear() hands back the removed entry with its decision. The approved B7 is still held, hence
    // the count of 1.
    EXPECT_EQ(center.clear("A9")->decision, MergeConfirmations::Decision::declined);
    EXPECT_EQ(center.count(), 1);

    // Changed in place by a caller of the value's own operations: arrivals still count.
    center.mutableConfirmations().begin("Z1", "kestrune/z", "main", "", "", "", later);
    center.noteChanged();
    // C3 sorts before Z1 but arrives later, so Z1 stays in front until it is cleared. Calling
    // noteChanged() after each arrival lets the centre tell their order.
    center.mutableConfirmations().begin("C3", "kestrune/c", "main", "", "", "", later);
    center.noteChanged();
    EXPECT_EQ(center.frontmost()->paneID, "Z1");
    center.mutableConfirmations().clear("Z1");
    center.noteChanged();
    EXPECT_EQ(center.frontmost()->paneID, "C3");
}

TEST(PendingMergeCenterTest, SheetTextsAndAnswers) {
    testing::reviewApp();
    MergeConfirmations::Pending p{"p", "kestrune/x", "main", " \n ", "", "", dates::now(), {}};
    EXPECT_EQ(PendingMergeCenter::explanation(p),
              "An agent wants to squash-merge kestrune/x into main. This removes the worktree and deletes the branch.");
    // A message of blanks and newlines counts as no reason at all.
    EXPECT_EQ(PendingMergeCenter::rationale(p), std::nullopt);
    p.message = "\n\nreason";
    // A real reason comes back as written, leading newlines included; blank space only matters in
    // deciding whether there is one.
    EXPECT_EQ(PendingMergeCenter::rationale(p), "\n\nreason");

    PendingMergeCenter center;
    center.begin("p", "b", "main", "", "", "", dates::now() + std::chrono::hours(1));
    auto waiting = center.awaitOutcome("p", std::chrono::milliseconds(5));
    // Lets a few polls pass without a decision, so the approval arrives while the coroutine is
    // already waiting.
    QTest::qWait(20);
    center.approve("p");
    EXPECT_EQ(QCoro::waitFor(waiting), MergeConfirmations::Outcome::merge);
    // A request that disappears ends the wait with no answer; a passed deadline times out.
    center.clear("p");
    center.begin("q", "b", "main", "", "", "", dates::now() + std::chrono::hours(1));
    auto vanished = center.awaitOutcome("q", std::chrono::milliseconds(5));
    center.clear("q");
    EXPECT_EQ(QCoro::waitFor(vanished), std::nullopt);
    // The deadline lies a second in the past, so the wait ends as timed out although nobody
    // answered.
    center.begin("r", "b", "main", "", "", "", dates::now() - std::chrono::seconds(1));
    EXPECT_EQ(QCoro::waitFor(center.awaitOutcome("r")), MergeConfirmations::Outcome::timedOut);
}

}  // namespace
}  // namespace kestrune
