/*
 * Exercises the diff pane's controller without a view: its text helpers, its change signals,
 * loading, merging back and asking for a review. Work runs in the background, so a test starts it,
 * checks what must be set at once, and settles on the result. Merges take a place in the gate's
 * line for their repository only when spaceForRepo supplies a workspace; otherwise they run
 * straight away.
 */
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ForgeFixture.h"
#include "KeyringSupport.h"
#include "ReviewTestSupport.h"
#include "Review/DiffPaneController.h"
#include "Review/ForgeAccountStore.h"
#include "Review/ForgeService.h"
#include "Review/MergeGate.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(DiffPaneHelpersTest, LineTextsTitlesAndTints) {
    using K = DiffLine::Kind;
    // An empty line is shown as its mark and one blank, so context, whose mark is itself a blank,
    // gives two. Text follows its mark directly, as in "-x = 1".
    EXPECT_EQ(DiffPaneController::displayText({K::context, ""}), "  ");
    EXPECT_EQ(DiffPaneController::displayText({K::addition, ""}), "+ ");
    EXPECT_EQ(DiffPaneController::displayText({K::deletion, "x = 1"}), "-x = 1");
    // The title drops what stands before the slash, turns "-" and "_" into blanks and raises the
    // first letter, also beyond ASCII ("über" to "Über"). For "/" nothing would be left, so the
    // name is returned as it is.
    for (auto [branch, title] : std::vector<std::pair<std::string, std::string>>{
             {"kestrune/fix-login_page", "Fix login page"},
             {"feature/add-export_csv", "Add export csv"},
             {"main", "Main"},
             {"/", "/"},
             {"", ""},
             {"ärger/über-alles", "Über alles"}})
        EXPECT_EQ(DiffPullRequest::humanized(branch), title) << branch;

    KestruneTheme theme;
    // The row tint is 8 % of the status colour's own opacity: 1 gives 0.08 and 0.5 gives 0.04.
    // Context rows get 0, which leaves them untinted.
    theme.status.done = {0.2, 0.8, 0.4, 1};
    theme.status.error = {0.9, 0.1, 0.1, 0.5};
    auto add = DiffPaneController::background(K::addition, theme);
    EXPECT_DOUBLE_EQ(add.opacity, 0.08);
    EXPECT_DOUBLE_EQ(add.green, 0.8);
    EXPECT_DOUBLE_EQ(DiffPaneController::background(K::deletion, theme).opacity, 0.04);
    EXPECT_DOUBLE_EQ(DiffPaneController::background(K::context, theme).opacity, 0);
    EXPECT_EQ(DiffMergeBack::waitingText(1), "Waiting: queued behind 1 merge\u2026");
    EXPECT_EQ(DiffMergeBack::waitingText(2), "Waiting: queued behind 2 merges\u2026");
}

// Provides a repository and a private merge gate, so that the lines of one test cannot hold up
// another's.
class DiffPaneControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reviewApp();
        // A waiting merge looks at its place at this interval; 5 ms lets it notice a release
        // almost at once and keeps the waits short.
        gate.pollInterval = std::chrono::milliseconds(5);
    }
    // Panes hold a plain pointer to this gate. As a fixture member it outlives the controllers,
    // which are locals of the test bodies.
    MergeGate gate;
    ScratchRepo r;

    std::unique_ptr<DiffPaneController> pane(const std::string& worktree) {
        auto p = std::make_unique<DiffPaneController>("diff-1", worktree, r.path());
        p->gate = &gate;
        return p;
    }
    static bool settle(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
};

// Each group of the pane's properties says when it changes, and only then: a reload that finds
// the same diff re-evaluates nothing, typing in the sheet leaves the diff's bindings alone.
TEST_F(DiffPaneControllerTest, EachGroupOfPropertiesChangesOnItsOwn) {
    const std::string wt = r.worktree("groups");
    writeFile(fs::path(wt) / "file.txt", "one\ntwo\nthree\n");
    writeFile(fs::path(wt) / "new.txt", "new\n");
    auto p = pane(wt);
    p->appear();
    // Two files: the edited file.txt and the untracked new.txt, which counts as a change as well.
    ASSERT_TRUE(settle([&] { return p->fileCount() == 2; }));
    // The pane is made inactive before the spies are attached, so that the counts below come from
    // the steps alone.
    p->disappear();

    QSignalSpy diff(p.get(), &DiffPaneController::diffChanged), navigation(p.get(), &DiffPaneController::navigationChanged),
        merge(p.get(), &DiffPaneController::mergeChanged), review(p.get(), &DiffPaneController::reviewChanged),
        pr(p.get(), &DiffPaneController::prChanged), selection(p.get(), &DiffPaneController::selectionChanged);
    auto counts = [&] {
        return std::vector<qsizetype>{diff.count(), navigation.count(), merge.count(), review.count(), pr.count(),
                                      selection.count()};
    };
    auto clear = [&] {
        for (QSignalSpy* spy : {&diff, &navigation, &merge, &review, &pr, &selection}) spy->clear();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        // Compared by position with counts(), so both lists have to keep this order.
        std::vector<qsizetype> expected;  // diff, navigation, merge, review, pr, selection
    };
    // The steps share one controller and build on each other. The diff has two hunks, so the first
    // move goes from 0 to 1 and signals, while the second has nowhere to go and stays silent. In
    // the same way a title signals when it changes and not when it is set to what it already is.
    const std::vector<Step> steps = {
        {"a reload of the same diff", [&] {
             // The returned future tells when the reload is over; without the wait its signals
             // could be counted in the next step. A failed ASSERT leaves only this lambda, and the
             // loop goes on.
             auto reload = p->loadDiff();
             ASSERT_TRUE(settle([&] { return reload.isReady(); }));
         }, {0, 0, 0, 0, 0, 0}},
        {"the next hunk", [&] { p->moveHunk(1); }, {0, 1, 0, 0, 0, 0}},
        {"past the last hunk", [&] { p->moveHunk(1); }, {0, 0, 0, 0, 0, 0}},
        {"a title typed", [&] { p->setProperty("prTitle", "Parser"); }, {0, 0, 0, 0, 1, 0}},
        {"the same title again", [&] { p->setProperty("prTitle", "Parser"); }, {0, 0, 0, 0, 0, 0}},
        {"a commit message typed", [&] { p->setProperty("commitMessage", "merge it"); }, {0, 0, 1, 0, 0, 0}},
        {"selected", [&] { p->setSelected(true); }, {0, 0, 0, 0, 0, 1}},
        {"a comment typed", [&] { p->setProperty("commentText", "use a constant"); }, {0, 0, 0, 1, 0, 0}},
        {"the branch read again", [&] { p->setBranch(std::string("kestrune/groups")); }, {1, 0, 0, 0, 1, 0}},
    };
    for (const auto& step : steps) {
        // Clearing before each step makes the expected numbers those of that step, not running
        // totals.
        clear();
        step.act();
        EXPECT_EQ(counts(), step.expected) << step.what;
    }
    // Text set through the Qt properties ends up in the same fields that the C++ side reads, and
    // the later steps have left it there.
    EXPECT_EQ(p->pullRequest().title, "Parser");
    EXPECT_EQ(p->mergeBack().commitMessage, "merge it");
    EXPECT_EQ(p->property("contentState").value<DiffPaneController::ContentState>(), DiffPaneController::ContentState::Files);
}

TEST_F(DiffPaneControllerTest, LoadsTheDiffAndKeepsFilesWhenItFails) {
    const std::string wt = r.worktree("view");
    writeFile(fs::path(wt) / "file.txt", "one\ntwo\nthree\n");
    writeFile(fs::path(wt) / "new.txt", "new\n");
    auto p = pane(wt);
    // Set before there is a diff: the index is kept as given and brought into range when the hunks
    // arrive.
    p->setCurrentHunk(7);
    p->appear();
    ASSERT_TRUE(settle([&] { return p->fileCount() == 2; }));
    EXPECT_EQ(p->branch(), "kestrune/view");
    EXPECT_EQ(p->currentHunk(), 1);  // clamped to the last of two hunks
    EXPECT_FALSE(p->errorText());

    // With the directory gone the next load fails. The error text is set, but the two files from
    // the last good load stay on show.
    git(r.repo, {"worktree", "remove", "--force", "--", wt});
    p->refresh();
    ASSERT_TRUE(settle([&] { return p->errorText().has_value(); }));
    EXPECT_NE(p->errorText()->find("No such file or directory"), std::string::npos) << *p->errorText();
    EXPECT_EQ(p->fileCount(), 2);

    // Without a repository a refresh has nothing to compare and the list stays empty.
    DiffPaneController noRepo("d", wt, std::nullopt);
    noRepo.refresh();
    EXPECT_EQ(noRepo.fileCount(), 0);
}

TEST_F(DiffPaneControllerTest, MergeBackWithoutAWorkspaceMergesAtOnce) {
    const std::string wt = r.worktree("direct");
    writeFile(fs::path(wt) / "agent.txt", "work\n");
    auto p = pane(wt);
    // With no spaceForRepo set, the merge does not join this line, and so it completes although
    // "someone" is never released.
    gate.queue.enqueue(r.path(), "someone");  // would block a gated merge
    bool completed = false;
    p->onMergeComplete = [&] { completed = true; };
    p->setBranch("kestrune/direct");
    p->mergeBack().commitMessage = "direct merge";
    p->setShowMergeSheet(true);
    p->performMerge();
    // The sheet closes when the merge starts, not when it ends.
    EXPECT_FALSE(p->showMergeSheet());
    ASSERT_TRUE(settle([&] { return completed; }));
    EXPECT_EQ(git(r.repo, {"log", "-1", "--pretty=%s"}), "direct merge\n");
}

TEST_F(DiffPaneControllerTest, MergeBackWaitsBehindOthersThenClearsTheWaitingText) {
    const std::string wt = r.worktree("queued");
    writeFile(fs::path(wt) / "agent.txt", "work\n");
    auto p = pane(wt);
    // Supplying a workspace for the repository is what sends the merge through the gate.
    p->spaceForRepo = [](const std::string& repo) {
        return std::optional<WorkspaceSpace>(WorkspaceSpace::make(repo, "proj", repo, WorkspaceSpace::Tint::blue, repo));
    };
    bool completed = false;
    p->onMergeComplete = [&] { completed = true; };
    p->setBranch("kestrune/queued");
    p->mergeBack().commitMessage = "queued merge";
    // Two others are in line before the pane joins. Positions count from 0, so the pane's is 2,
    // which is also the number of merges ahead of it.
    gate.queue.enqueue(r.path(), "first");
    gate.queue.enqueue(r.path(), "second");
    p->performMerge();
    EXPECT_EQ(p->mergeStatus(), "Waiting: queued behind 2 merges\u2026");
    EXPECT_FALSE(p->mergeStatusIsError());
    // A second Commit while it waits is refused; the first keeps its place.
    p->performMerge();
    ASSERT_TRUE(settle([&] { return p->mergeStatus() == "a merge confirmation is already pending for this pane"; }));
    // The refusal changes the status text only; the waiting merge still holds position 2.
    EXPECT_EQ(gate.queue.position(r.path(), "diff-1"), 2);
    gate.queue.release(r.path(), "first");
    // 30 ms is several polls of 5 ms, enough for a merge that ignored "second" to show itself.
    QTest::qWait(30);
    EXPECT_FALSE(completed);
    gate.queue.release(r.path(), "second");
    ASSERT_TRUE(settle([&] { return completed; }));
    // The final text replaces both the waiting line and the refusal.
    EXPECT_EQ(p->mergeStatus(), "Merged kestrune/queued into " + r.repo.filename().string() + ".");
    EXPECT_FALSE(p->mergeStatusIsError());
    // The place is given back after the merge, and a line that has become empty leaves the map
    // altogether.
    EXPECT_TRUE(gate.queue.lines.empty());
}

TEST_F(DiffPaneControllerTest, ClosingThePaneWhileItWaitsGivesThePlaceUp) {
    const std::string wt = r.worktree("closing");
    auto p = pane(wt);
    p->spaceForRepo = [](const std::string& repo) {
        return std::optional<WorkspaceSpace>(WorkspaceSpace::make(repo, "proj", repo, WorkspaceSpace::Tint::blue, repo));
    };
    p->setBranch("kestrune/closing");
    gate.queue.enqueue(r.path(), "first");
    p->performMerge();
    EXPECT_EQ(gate.queue.position(r.path(), "diff-1"), 1);
    // Destroying the controller has to withdraw its place, or merges queued later would wait for a
    // pane that no longer exists. The withdrawal takes effect a little later, so it is waited for;
    // "first" must stay where it was.
    p.reset();
    ASSERT_TRUE(settle([&] { return !gate.queue.position(r.path(), "diff-1"); }));
    EXPECT_EQ(gate.queue.lines.at(r.path()), std::vector<std::string>{"first"});
}

TEST_F(DiffPaneControllerTest, ReviewNotices) {
    auto defaults = UserDefaults::throwaway();
    ForgeAccountStore accounts(defaults.get(), testing::throwawayService());
    testing::LoopbackHTTPServer server(testing::forgejo);
    ForgeService service(&accounts, testing::towards(server, testing::selfHosted));
    git(r.repo, {"remote", "add", "origin", std::string("https://") + testing::selfHosted + "/owner/app.git"});
    const std::string wt = r.worktree("rv");
    auto p = pane(wt);
    p->forgeService = &service;
    // Runs one review for a branch and returns its notice with the error flag. The busy flag has
    // to be up when reviewPR() returns, or the wait would end at once and read the notice of the
    // run before.
    auto reviewOf = [&](const std::string& branch) {
        p->setBranch(branch);
        p->reviewPR();
        EXPECT_TRUE(p->reviewBusy());
        EXPECT_TRUE(settle([&] { return !p->reviewBusy(); }));
        return std::make_pair(p->reviewNotice().value_or(""), p->reviewNoticeIsError());
    };

    // The account is looked up first: without one for the remote's host the review ends here,
    // whatever the branch is.
    EXPECT_EQ(reviewOf("kestrune/x"),
              std::make_pair(std::string("No forge account is configured for ") + testing::selfHosted + ". Add one in Settings.", true));

    // Skipping returns from the test, and at this point no account has been stored that would need
    // removal.
    if (testing::keyringProblem()) GTEST_SKIP() << "the rest needs an unlocked keyring";
    ASSERT_FALSE(accounts.addOrUpdate(testing::selfHosted, ForgeKind::forgejo, "w", "tok-fj"));
    EXPECT_EQ(reviewOf("no-pr"), std::make_pair(std::string("no open PR for this branch"), true));
    // The pull request is found this time, but sendToAgent is not set yet, so there is nobody to
    // hand it to.
    EXPECT_EQ(reviewOf("kestrune/x"), std::make_pair(std::string("launch or resume an agent for this workspace"), true));
    std::string typed;
    p->sendToAgent = [&](const std::string& prompt) {
        typed = prompt;
        return ReviewPrompt::Delivery::delivered;
    };
    EXPECT_EQ(reviewOf("kestrune/x"), std::make_pair(std::string("sent PR #5 to agent for review"), false));
    // A prefix check: the prompt opens with the number and repository, and the text after that is
    // left open.
    EXPECT_EQ(typed.rfind("Review pull request #5 in owner/app. ", 0), 0u) << typed;
    accounts.remove(std::string("forgejo:") + testing::selfHosted);
}

}  // namespace
}  // namespace kestrune
