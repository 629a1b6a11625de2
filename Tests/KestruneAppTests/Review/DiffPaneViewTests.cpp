/*
 * Tests the diff pane from both sides: the controller's navigation, comments, discards and reviews
 * by direct calls, and the QML view by clicks and keys in a window. Most tests start from a
 * worktree with known changes and wait until the files and branch have loaded. Hooks such as
 * sendReviewComment and sendToAgent stand in for the agent, and their delivery result decides
 * which notice shows and whether a comment is kept. The merge tests then compare git's own state
 * with what the pane says.
 */
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "ReviewTestSupport.h"
#include "Review/DiffPaneController.h"
#include "Review/DiffRowsModel.h"
#include "Review/ForgeService.h"
#include "Review/MergeGate.h"
#include "Review/ReviewPrompt.h"
#include "../Shell/QuickTestItems.h"
#include "../Shell/QuickViewWindow.h"

namespace kestrune {
namespace {

using testing::findItem;

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;

std::string numbered(int count, const std::string& first = "line 1", const std::string& last = "") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i == 1 ? first : i == count && !last.empty() ? last : "line " + std::to_string(i)) + "\n";
    return text;
}

// Supplies a repository, a worktree whose hunk layout is known, and a controller that has finished
// loading.
class DiffPaneViewTest : public ::testing::Test {
protected:
    void SetUp() override { testing::reviewApp(); }
    ScratchRepo r;

    // a.txt and c.txt with two hunks each, b.bin binary (no hunks), all changed in one worktree.
    std::string threeFiles() {
        // With 30 lines, edits to the first and last stay two hunks, since git's three lines of
        // context around each do not meet.
        writeFile(r.repo / "a.txt", numbered(30));
        // The length is given because the text starts with a NUL and would otherwise be read as
        // empty. That NUL is also what makes git treat the file as binary: three control bytes and
        // six letters make 9.
        writeFile(r.repo / "b.bin", std::string("\0\1\2binary", 9));
        writeFile(r.repo / "c.txt", numbered(30));
        git(r.repo, {"add", "."});
        git(r.repo, {"commit", "-q", "-m", "files"});
        // The worktree is created after the commit, so the three files exist in it and the writes
        // below show up as edits.
        const std::string wt = r.worktree("nav");
        writeFile(fs::path(wt) / "a.txt", numbered(30, "first A", "last A"));
        writeFile(fs::path(wt) / "b.bin", std::string("\0\3\4binary", 9));
        writeFile(fs::path(wt) / "c.txt", numbered(30, "first C", "last C"));
        return wt;
    }
    std::unique_ptr<DiffPaneController> loaded(const std::string& worktree, size_t files) {
        auto p = std::make_unique<DiffPaneController>("diff-1", worktree, r.path());
        p->appear();
        // Files and branch are both awaited, since tests go on to use either one without another
        // wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return p->files().size() == files && p->branch(); }, 10000));
        return p;
    }
};

TEST_F(DiffPaneViewTest, ArrowKeysStepThroughHunksAndFiles) {
    auto p = loaded(threeFiles(), 3);
    // Two hunks in a.txt, none in b.bin and two in c.txt. Indices 0 and 1 belong to a.txt, 2 and 3
    // to c.txt, so stepping down from 1 passes over the binary file.
    ASSERT_EQ(p->hunkAddresses().size(), 4u);
    ASSERT_TRUE(p->files()[1].hunks.empty()) << p->files()[1].path;
    p->setSelected(true);
    struct Case {
        int start;
        int key;
        int expected;
        // Whether the pane took the key. An arrow that cannot move is still taken, whereas a key
        // the pane does not know is left for others.
        bool handled;
    };
    for (Case c : std::vector<Case>{
             {0, Qt::Key_Down, 1, true},
             {1, Qt::Key_Down, 2, true},  // the first hunk of c.txt
             {3, Qt::Key_Down, 3, true},
             {0, Qt::Key_Up, 0, true},
             {3, Qt::Key_Right, 2, true},  // last file: its own first hunk
             {1, Qt::Key_Left, 0, true},   // first file: its first hunk
             {1, Qt::Key_Right, 1, true},  // the next file has no hunks: nothing
             {3, Qt::Key_Left, 3, true},   // the previous file has no hunks: nothing
             {2, Qt::Key_X, 2, false},
         }) {
        // The start is set anew each time, so a case does not depend on where the one before
        // ended.
        p->setCurrentHunk(c.start);
        EXPECT_EQ(p->handleKey(c.key), c.handled) << c.start << " key " << c.key;
        EXPECT_EQ(p->currentHunk(), c.expected) << c.start << " key " << c.key;
    }
    // File 2, hunk 1 is the last of the four, index 3. The list row is a separate number, which
    // the rows model looks up.
    p->selectHunk(2, 1);
    EXPECT_EQ(p->currentHunk(), 3);
    EXPECT_EQ(p->currentFile(), 2);
    EXPECT_EQ(p->currentHunkRow(), p->rows()->hunkRow(2, 1));

    // "c" needs a review target; arrows and "c" are ignored while the composer is open or the
    // pane isn't selected.
    EXPECT_FALSE(p->handleKey(Qt::Key_C));
    p->setReviewTargetName("claude");
    EXPECT_TRUE(p->handleKey(Qt::Key_C));
    EXPECT_TRUE(p->composerVisible());
    EXPECT_FALSE(p->handleKey(Qt::Key_Up));
    p->closeComposer();
    p->setSelected(false);
    EXPECT_FALSE(p->handleKey(Qt::Key_Up));
    EXPECT_FALSE(p->handleKey(Qt::Key_C));
    // None of the ignored keys moved the selection made above.
    EXPECT_EQ(p->currentHunk(), 3);
}

TEST_F(DiffPaneViewTest, ARefreshThatRemovesHunksClampsTheCurrentOne) {
    const std::string wt = threeFiles();
    auto p = loaded(wt, 3);
    p->setCurrentHunk(3);
    // Restoring c.txt takes away indices 2 and 3. The pane stood on 3 and must fall back to 1, the
    // last hunk of a.txt; b.bin still counts as a file but offers none.
    git(fs::path(wt), {"checkout", "--", "c.txt"});
    p->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->files().size() == 2; }, 10000));
    EXPECT_EQ(p->currentHunk(), 1);
    git(fs::path(wt), {"checkout", "--", "."});
    p->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->files().empty(); }, 10000));
    // With no hunks left the index rests at 0, so code that uses it has to check that there is a
    // hunk.
    EXPECT_EQ(p->currentHunk(), 0);
    EXPECT_EQ(p->contentState(), DiffPaneController::ContentState::Empty);
}

TEST_F(DiffPaneViewTest, CommentsGoToTheReviewTargetAndReportWhatHappened) {
    auto p = loaded(threeFiles(), 3);
    // Keeps the wait for the line to vanish short, yet leaves time to read it first.
    p->confirmationMilliseconds = 200;
    std::vector<std::string> sent;
    auto answer = ReviewPrompt::Delivery::notRunning;
    // The hook captures answer by reference, so assigning to it below changes how the next comment
    // fares.
    p->sendReviewComment = [&](const std::string& text) {
        sent.push_back(text);
        return answer;
    };
    p->setSelected(true);
    p->setReviewTargetName("reviewer");
    // Index 2 is the first hunk of c.txt, which is where the file name and header in the message
    // come from.
    p->setCurrentHunk(2);
    p->openComposer();

    // Line feeds alone enable Send (it trims blanks only) but send nothing.
    p->setCommentText("\n\n");
    EXPECT_TRUE(p->canSend());
    p->sendComment();
    EXPECT_TRUE(sent.empty());
    p->setCommentText(" \t");
    EXPECT_FALSE(p->canSend());

    // The message loses the blanks and line feeds at both ends but keeps the inner line feed. The
    // draft in the composer is left exactly as typed, so a failed send loses nothing.
    p->setCommentText("  use a constant\nhere \n");
    p->sendComment();
    ASSERT_EQ(sent.size(), 1u);
    const std::string header = p->files()[2].hunks[0].header;
    EXPECT_EQ(sent[0], "Review comment on c.txt (" + header + "): use a constant\nhere\nPlease address it.");
    EXPECT_EQ(p->sentConfirmation(), "reviewer is not running \u2014 start it, then send; comment kept");
    EXPECT_TRUE(p->composerVisible());
    EXPECT_EQ(p->commentText(), "  use a constant\nhere \n");

    // A blocked agent's prompt is a question: the comment is held in the composer.
    answer = ReviewPrompt::Delivery::awaitingAnswer;
    p->sendComment();
    EXPECT_EQ(p->sentConfirmation(), "reviewer is waiting for an answer \u2014 comment kept");
    EXPECT_TRUE(p->composerVisible());
    EXPECT_EQ(p->commentText(), "  use a constant\nhere \n");

    answer = ReviewPrompt::Delivery::delivered;
    p->sendComment();
    EXPECT_EQ(p->sentConfirmation(), "Sent to reviewer");
    // Only a delivered comment closes the composer.
    EXPECT_FALSE(p->composerVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p->sentConfirmation(); }, 2000));
}

TEST_F(DiffPaneViewTest, AnEarlierCommentsTimeDoesNotClearALaterCommentsLine) {
    auto p = loaded(threeFiles(), 3);
    auto answer = ReviewPrompt::Delivery::notRunning;
    p->sendReviewComment = [&](const std::string&) { return answer; };
    p->setSelected(true);
    p->setReviewTargetName("reviewer");
    p->openComposer();
    p->setCommentText("first");
    p->confirmationMilliseconds = 100;
    p->sendComment();
    // The second line asks for far longer; the first's 100 ms must not end it.
    p->confirmationMilliseconds = 600000;
    answer = ReviewPrompt::Delivery::awaitingAnswer;
    p->sendComment();
    bool firstDeadlinePassed = false;
    // 300 ms is well past the first comment's 100 ms. The wait runs the event loop, so an old
    // timer that was still armed would fire in it and clear the line.
    QTimer::singleShot(300, [&] { firstDeadlinePassed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDeadlinePassed; }, 5000));
    EXPECT_EQ(p->sentConfirmation(), "reviewer is waiting for an answer \u2014 comment kept");

    // A third, short one still clears at its own time.
    p->confirmationMilliseconds = 100;
    p->sendComment();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p->sentConfirmation(); }, 5000));
}

TEST_F(DiffPaneViewTest, PlaceholdersSayWhyThereIsNothingToShow) {
    const std::string wt = r.worktree("clean");
    struct Case {
        std::string worktree;
        std::optional<std::string> repo;
        bool isWorktreeReview;
        std::string detail;
    };
    // The second case names the repository itself in another spelling, so the paths have to be
    // compared as places rather than as text. The third has an existing directory but no
    // repository, and that decides its wording.
    for (const Case& c : std::vector<Case>{
             {wt, r.path(), true, "This worktree matches the branch it was created from."},
             {r.path() + "/./", r.path(), false, "The working tree matches the last commit \u2014 nothing uncommitted to show."},
             {wt, std::nullopt, false, "This workspace isn't a git repository, so there's nothing to diff."},
         }) {
        DiffPaneController p("d", c.worktree, c.repo);
        p.refresh();
        // No file will appear that could be waited for, so the refresh is simply given some time.
        QTest::qWait(300);
        EXPECT_EQ(p.isWorktreeReview(), c.isWorktreeReview) << c.worktree;
        EXPECT_EQ(p.contentState(), DiffPaneController::ContentState::Empty) << c.worktree;
        EXPECT_EQ(p.placeholderDetail().toStdString(), c.detail) << c.worktree;
    }
}

TEST_F(DiffPaneViewTest, DiscardAsksFirstAndReportsAFailedRemoval) {
    MergeGate gate;
    const std::string wt = r.worktree("throwaway");
    writeFile(fs::path(wt) / "x.txt", "x\n");
    auto p = loaded(wt, 1);
    int completed = 0;
    p->onDiscardComplete = [&] { ++completed; };

    p->requestDiscard();
    EXPECT_TRUE(p->confirmingDiscard());
    // Asking changes nothing on disk; only confirmDiscard() starts the removal.
    p->cancelDiscard();
    EXPECT_TRUE(fs::exists(wt));

    // A locked worktree survives "remove --force": the failure shows and nothing closes.
    git(r.repo, {"worktree", "lock", "--", wt});
    p->requestDiscard();
    p->confirmDiscard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->mergeStatus().has_value(); }, 10000));
    EXPECT_NE(p->mergeStatus()->find("Couldn't remove the worktree"), std::string::npos) << *p->mergeStatus();
    EXPECT_TRUE(p->mergeStatusIsError());
    EXPECT_EQ(completed, 0);
    EXPECT_TRUE(fs::exists(wt));
    // The branch outlives the failed removal, so the work can still be reached and the discard
    // tried again.
    EXPECT_NE(git(r.repo, {"branch", "--list", "kestrune/throwaway"}), "");

    git(r.repo, {"worktree", "unlock", "--", wt});
    // The same controller is asked again: a failure must not leave it unable to discard. This time
    // both the worktree and its branch go.
    p->requestDiscard();
    p->confirmDiscard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed == 1; }, 10000));
    EXPECT_FALSE(fs::exists(wt));
    EXPECT_EQ(git(r.repo, {"branch", "--list", "kestrune/throwaway"}), "");
}

TEST_F(DiffPaneViewTest, ReviewDiffHandsTheChangesToTheAgentAndSaysWhetherItRuns) {
    const std::string wt = r.worktree("review");
    writeFile(fs::path(wt) / "file.txt", "one\ntwo\nchanged by agent\n");
    auto p = loaded(wt, 1);
    std::vector<std::string> prompts;
    auto answer = ReviewPrompt::Delivery::notRunning;
    // The prompt is recorded before the answer is given, so all three attempts are counted, not
    // just the delivered one.
    p->sendToAgent = [&](const std::string& text) {
        prompts.push_back(text);
        return answer;
    };
    p->reviewLocalDiff();
    // Busy is set before the call returns, which is what makes the waits below meaningful.
    EXPECT_TRUE(p->reviewBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p->reviewBusy(); }, 10000));
    EXPECT_EQ(p->reviewNotice(), "launch or resume an agent for this workspace");
    EXPECT_TRUE(p->reviewNoticeIsError());
    answer = ReviewPrompt::Delivery::awaitingAnswer;
    p->reviewLocalDiff();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p->reviewBusy(); }, 10000));
    EXPECT_EQ(p->reviewNotice(), "the agent is waiting for an answer \u2014 answer it, then try again");
    EXPECT_TRUE(p->reviewNoticeIsError());
    answer = ReviewPrompt::Delivery::delivered;
    p->reviewLocalDiff();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p->reviewBusy(); }, 10000));
    EXPECT_EQ(p->reviewNotice(), "sent diff to agent for review");
    EXPECT_FALSE(p->reviewNoticeIsError());
    ASSERT_EQ(prompts.size(), 3u);
    // The prompt carries the diff itself, with the added line and its plus sign.
    EXPECT_NE(prompts[2].find("+changed by agent"), std::string::npos) << prompts[2];
}

// git refuses the merge (main has an untracked file the branch would overwrite) after the agent's
// loose work was committed as "kestrune: wip": the pane says git's reason and keeps saying it
// through the reloads, and both checkouts and the branch are as they were before the click.
TEST_F(DiffPaneViewTest, AMergeBackGitRefusesSaysWhyAndLeavesBothCheckoutsAsTheyWere) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const std::string wt = r.worktree("refused");
    const fs::path w(wt);
    // The worktree gets all three kinds of loose work: a staged line, a further unstaged line in
    // the same file, and an untracked file. Committing everything and undoing it carelessly would
    // lose the difference between them.
    writeFile(w / "file.txt", "one\ntwo\nstaged\n");
    git(w, {"add", "file.txt"});
    writeFile(w / "file.txt", "one\ntwo\nstaged\nunstaged\n");
    writeFile(w / "notes.txt", "agent notes\n");
    // An untracked file of the same name in the main checkout is what makes git refuse, since the
    // merge would overwrite it.
    writeFile(r.repo / "notes.txt", "the user's own notes\n");
    // Takes commits, status, staged diff and file contents of both sides. The staged diff is
    // needed because file contents alone would not show that the index had changed.
    auto snapshot = [&] {
        return std::vector<std::string>{
            git(r.repo, {"rev-parse", "HEAD"}),       git(r.repo, {"status", "--porcelain"}),
            git(r.repo, {"rev-parse", "kestrune/refused"}), git(w, {"rev-parse", "HEAD"}),
            git(w, {"status", "--porcelain"}),        git(w, {"diff", "--cached"}),
            testing::readFile(w / "file.txt"),        testing::readFile(r.repo / "notes.txt"),
        };
    };
    const auto before = snapshot();

    DiffPaneController p("diff-1", wt, r.path());
    // Polling every 100 ms lets the 400 ms wait below cover several reloads, any of which could
    // wrongly wipe the message.
    p.pollMilliseconds = 100;
    int completed = 0;
    p.onMergeComplete = [&] { ++completed; };
    testing::QuickViewWindow diffPane;
    ASSERT_NO_FATAL_FAILURE(diffPane.show(QUrl("qrc:/Kestrune/Review/DiffPaneView.qml"),
                                          {{"controller", QVariant::fromValue<QObject*>(&p)}}, {640, 420}));
    QQuickWindow& window = diffPane.window;
    QQuickItem* view = diffPane.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.files().size() == 2 && p.branch(); }, 10000));

    testing::click(window, findItem(view, "DiffMergeBack"));
    QQuickItem* commit = nullptr;
    // The commit button belongs to the sheet that the click opens, so it is looked for until it is
    // visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (commit = testing::findVisibleItem(window.contentItem(), "DiffCommit")); }, 3000));
    testing::click(window, commit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.mergeStatus().has_value(); }, 20000));
    QQuickItem* status = findItem(view, "DiffMergeStatus");
    // Read from the view and not the controller, so it is what the user sees that must name the
    // reason and the file.
    const std::string shown = findItem(view, "DiffMergeStatusText")->property("text").toString().toStdString();
    EXPECT_NE(shown.find("untracked working tree files would be overwritten by merge"), std::string::npos) << shown;
    EXPECT_NE(shown.find("notes.txt"), std::string::npos) << shown;
    QTest::qWait(400);  // several reloads of the diff
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(p.mergeStatusIsError());
    EXPECT_EQ(findItem(view, "DiffMergeStatusText")->property("text").toString().toStdString(), shown);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(snapshot(), before);
    // The worktree's latest commit is again the initial one, so the temporary commit of the loose
    // work is gone.
    EXPECT_EQ(git(w, {"log", "-1", "--format=%s"}), "init\n");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) window.grabWindow().save(QString(dir) + "/diff-merge-refused.png");

    // The message stays until it is dismissed by hand.
    testing::click(window, findItem(view, "DiffMergeStatusDismiss"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !status->isVisible(); }, 2000));
}

// One changed file reads "1 file"; a merge back that goes through says so before the pane closes.
TEST_F(DiffPaneViewTest, AMergeBackThatGoesThroughSaysSo) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const std::string wt = r.worktree("one");
    writeFile(fs::path(wt) / "file.txt", "one\ntwo\nthree\n");
    DiffPaneController p("diff-1", wt, r.path());
    std::vector<std::string> completedWith;
    // Takes down the status at the moment of the callback. The owner may close the pane then, so
    // the text has to be set before.
    p.onMergeComplete = [&] { completedWith.push_back(p.mergeStatus().value_or("")); };
    testing::QuickViewWindow diffPane;
    ASSERT_NO_FATAL_FAILURE(diffPane.show(QUrl("qrc:/Kestrune/Review/DiffPaneView.qml"),
                                          {{"controller", QVariant::fromValue<QObject*>(&p)}}, {640, 420}));
    QQuickWindow& window = diffPane.window;
    QQuickItem* view = diffPane.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.files().size() == 1 && p.branch(); }, 10000));
    EXPECT_EQ(findItem(view, "DiffFileCount")->property("text").toString(), "1 file");

    testing::click(window, findItem(view, "DiffMergeBack"));
    QQuickItem* commit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (commit = testing::findVisibleItem(window.contentItem(), "DiffCommit")); }, 3000));
    testing::click(window, commit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !completedWith.empty(); }, 20000));
    const std::string said = "Merged kestrune/one into " + r.repo.filename().string() + ".";
    // Comparing the whole list also shows that the callback ran exactly once.
    EXPECT_EQ(completedWith, std::vector<std::string>{said});
    EXPECT_FALSE(p.mergeStatusIsError());
    EXPECT_EQ(findItem(view, "DiffMergeStatusText")->property("text").toString().toStdString(), said);
    EXPECT_EQ(testing::readFile(r.repo / "file.txt"), "one\ntwo\nthree\n");
}

TEST(ReviewPromptTest, ControlCharactersGoAndThePromptIsOnePaste) {
    // CRLF and a lone CR become a line feed, tabs and line feeds stay, other control characters
    // go. C2 9B encodes a control character and is dropped while C2 A0 stays, and the dash keeps
    // its 80 and 94 bytes, so the filter must judge characters, not bytes. The C1 literal is split
    // because the hex escape would otherwise swallow the digits 31.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"plain text", "plain text"},
             {"two\nlines\ttabbed", "two\nlines\ttabbed"},
             {"crlf\r\nend\rx", "crlf\nend\nx"},
             {"esc\x1b[201~ out\x03\x7f", "esc[201~ out"},
             {"c1\xc2\x9b" "31m \xc2\xa0nbsp", "c131m \xc2\xa0nbsp"},
             {"\xe2\x80\x94 dash", "\xe2\x80\x94 dash"},
         })
        EXPECT_EQ(ReviewPrompt::sanitized(in), out) << in;
    // An end-of-paste mark inside the text loses its escape character and becomes plain "[201~",
    // so only the mark added at the end closes the paste.
    EXPECT_EQ(ReviewPrompt::bracketed("a\x1b[201~b"), "\x1b[200~a[201~b\x1b[201~");
    // Without bracketed paste a line feed would submit early: the text goes on one line.
    EXPECT_EQ(ReviewPrompt::forTerminal("fix (x): this\n\nPlease address it.\n", false), "fix (x): this Please address it.");
    // Inside a bracketed paste line feeds do not submit, so they are kept.
    EXPECT_EQ(ReviewPrompt::forTerminal("two\nlines", true), "\x1b[200~two\nlines\x1b[201~");
}

TEST_F(DiffPaneViewTest, TheViewListsTheRowsAndAnswersTheKeys) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto p = loaded(threeFiles(), 3);
    p->setSelected(true);
    p->setReviewTargetName("claude");
    testing::QuickViewWindow diffPane;
    ASSERT_NO_FATAL_FAILURE(diffPane.show(QUrl("qrc:/Kestrune/Review/DiffPaneView.qml"),
                                          {{"controller", QVariant::fromValue<QObject*>(p.get())}}, {640, 420}));
    QQuickWindow& window = diffPane.window;
    QQuickItem* view = diffPane.view;
    // Key events go to the item with active focus; without this the arrow below would not reach
    // the pane.
    view->forceActiveFocus();

    QQuickItem* list = findItem(view, "DiffList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible() && list->property("count").toInt() > 0; }, 5000));
    // The list shows one entry for each row of the controller's model.
    EXPECT_EQ(list->property("count").toInt(), static_cast<int>(p->rows()->rowCount()));
    EXPECT_EQ(findItem(view, "DiffFileCount")->property("text").toString(), "3 files");

    QTest::keyClick(&window, Qt::Key_Down);
    EXPECT_EQ(p->currentHunk(), 1);
    QTest::keyClick(&window, Qt::Key_C);
    ASSERT_TRUE(p->composerVisible());
    // The editor is created after the composer opens, so typing has to wait until it exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(view, "DiffCommentEditor") != nullptr; }, 3000));
    // Typing goes into the editor, not the pane's keys.
    QTest::keyClick(&window, 'o');
    QTest::keyClick(&window, 'k');
    EXPECT_EQ(p->commentText(), "ok");
    EXPECT_EQ(p->currentHunk(), 1);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) window.grabWindow().save(QString(dir) + "/diff-pane.png");
    // Escape reaches the pane even while the editor has the focus.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(p->composerVisible());
}

// In a pane as narrow as panes get, the action bar's buttons wrap inside it; a comment typed for
// a stopped agent stays in its editor, and the pane says why it was not sent.
TEST_F(DiffPaneViewTest, ANarrowPaneKeepsItsButtonsInsideAndSaysWhyACommentWasNotSent) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto p = loaded(threeFiles(), 3);
    p->setSelected(true);
    p->setReviewTargetName("claude");
    p->sendReviewComment = [](const std::string&) { return ReviewPrompt::Delivery::notRunning; };
    testing::QuickViewWindow diffPane;
    ASSERT_NO_FATAL_FAILURE(diffPane.show(QUrl("qrc:/Kestrune/Review/DiffPaneView.qml"),
                                          {{"controller", QVariant::fromValue<QObject*>(p.get())}}, {250, 420}));
    QQuickWindow& window = diffPane.window;
    QQuickItem* view = diffPane.view;
    QQuickItem* bar = findItem(view, "DiffActionBar");
    ASSERT_TRUE(bar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(view, "DiffList")->isVisible(); }, 5000));
    // The items are nested, so each frame is first mapped to the pane's coordinates; its own x and
    // y would be relative to its parent. The loop then checks the left, right and bottom edges.
    for (const char* name : {"DiffMergeBack", "DiffDiscard", "DiffReviewDiff", "DiffFileCount"}) {
        QQuickItem* item = findItem(view, name);
        ASSERT_TRUE(item) << name;
        QRectF frame = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(frame.left(), 0) << name;
        EXPECT_LE(frame.right(), view->width()) << name << " ends at " << frame.right();
        EXPECT_LE(frame.bottom(), view->height()) << name;
        // The same item measured against the bar: a bar that did not grow with its wrapped rows
        // would let a button stick out above it.
        QRectF inBar = item->mapRectToItem(bar, QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(inBar.top(), 0) << name << " above its bar";
    }

    view->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_C);
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(view, "DiffCommentEditor") != nullptr; }, 3000));
    // Typed key by key, so the text passes through the focused editor as a user's would.
    for (char c : std::string("why")) QTest::keyClick(&window, c);
    QQuickItem* send = findItem(view, "DiffCommentSend");
    ASSERT_TRUE(send);
    testing::click(window, send);
    QQuickItem* toast = findItem(view, "DiffSentToast");
    ASSERT_TRUE(toast);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible(); }, 3000));
    // The line naming the agent is long for a pane 250 wide, so it too has to stay within the
    // right edge.
    EXPECT_LE(toast->mapRectToItem(view, QRectF(0, 0, toast->width(), toast->height())).right(), view->width());
    EXPECT_EQ(p->sentConfirmation(), "claude is not running \u2014 start it, then send; comment kept");
    // The comment was not delivered, so the composer stays open with its text and the user can
    // send it again later.
    EXPECT_TRUE(p->composerVisible());
    EXPECT_EQ(p->commentText(), "why");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) window.grabWindow().save(QString(dir) + "/diff-pane-narrow.png");
}

}  // namespace
}  // namespace kestrune
