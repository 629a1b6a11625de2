// Review as a user drives it in the window: comments typed into the agent of a diff pane, and a
// comparison winner accepted from the comparison header.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "PaneAreaTestSupport.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Review/DiffPaneController.h"
#include "Support/Unicode.h"
#include "../Platform/AnsweredTask.h"
#include "../Shell/QuickTestItems.h"

namespace kestrune {
namespace {

using testing::click;
using testing::findVisibleItem;
using testing::answered;
using testing::git;
using testing::makeRepo;
using testing::named;
using testing::pumpUntil;
using K = AgentPane::Kind;
namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, so callers can poll a log before the script
// has created it. Binary mode keeps the bytes as they were sent.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Behaves like an agent's prompt in raw mode: logs every byte it is sent and echoes what it takes
// (a submit's Return waits for that); after the first submit it turns bracketed paste on, as a
// program that wants pastes marked does.
const char* fakeAgent = R"(
import os, sys, tty
tty.setraw(0)
log = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND)
os.write(1, b"plain-ready\r\n")
announced = False
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(log, data)
    os.write(1, data.replace(b"\x1b[200~", b"").replace(b"\x1b[201~", b""))
    if b"\r" in data and not announced:
        announced = True
        os.write(1, b"\x1b[?2004hpaste-ready\r\n")
)";

class ReviewFlowTest : public testing::PaneAreaTest {
protected:
    static QPoint centreOf(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
};

// Three comments go to one agent in turn: before it asks for bracketed paste, after it has, and
// while it is blocked. They share one append-only log, so each expected text is the previous one
// plus the new bytes, and the order of the steps matters.
TEST_F(ReviewFlowTest, ACommentReachesOnlyAnAgentThatCanTakeItAndIsAPasteOnlyWhenAsked) {
    const std::string repo = makeRepo("comment");
    const std::string worktree = (fs::path(repo).parent_path() / "comment-wt").string();
    git({"worktree", "add", "-q", "-b", "kestrune/comment", worktree}, repo);
    std::ofstream(worktree + "/README") << "hello\nchanged by the agent\n";

    WorkspaceState s = stateWith(0, repo);
    WorkspaceState::ProfilePaneOptions options;
    options.worktreePath = worktree;
    // The pane has a Claude profile, but its host is started below with the Python script, so the
    // bytes that arrive can be read back from the log.
    const std::string agentID = s.addAgentPane(defaultLaunchProfile(K::claude), options);
    s.addDiffPane(worktree, agentID);
    auto w = window(s);
    const fs::path log = testing::scratchRoot() / "agent-input.log";
    const fs::path script = testing::scratchRoot() / "fake-agent.py";
    std::ofstream(script) << fakeAgent;
    TerminalHost* host = w->hosts().host(QString::fromStdString(agentID));
    host->start({"/usr/bin/env", {"python3", script.string(), log.string()}, "python3"}, {}, std::nullopt);
    // The script prints this after it has set raw mode and opened its log. Input sent earlier
    // could be changed by the terminal's line handling, such as a carriage return turned into a
    // line feed.
    ASSERT_TRUE(waitForScreen(*host, "plain-ready"));

    auto view = show(*w, 1100, 600);
    auto diffViews = named(view->rootObject(), "DiffPaneView");
    ASSERT_EQ(diffViews.size(), 1u);
    auto* diff = qobject_cast<DiffPaneController*>(diffViews[0]->property("controller").value<QObject*>());
    ASSERT_TRUE(diff);
    // The diff loads in the background. The worktree's one edited file has to be there before its
    // hunk header can be read for the expected text.
    ASSERT_TRUE(pumpUntil([&] { return diff->files().size() == 1; }));
    const std::string header = diff->files()[0].hunks.at(0).header;
    const std::string prefix = "Review comment on README (" + header + "): ";
    const std::string name = diff->reviewTargetName().value_or("?");

    // The comment button on the current hunk, a typed comment, Send: as a user comments.
    auto comment = [&](const QString& text) {
        QQuickItem* button = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (button = findVisibleItem(diffViews[0], "DiffCommentButton")) != nullptr; }));
        if (!button) return;
        click(*view, button);
        QQuickItem* editor = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (editor = findVisibleItem(diffViews[0], "DiffCommentEditor")) != nullptr; }));
        if (!editor) return;
        click(*view, editor);
        // Characters go in one key click at a time, so the text may hold only what a key click can
        // send.
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
        EXPECT_EQ(diff->commentText(), text.toStdString());
        click(*view, findVisibleItem(diffViews[0], "DiffCommentSend"));
    };
    // The confirmation shows from the click on, for a while only: asked at once.
    auto confirmation = [&] { return diff->sentConfirmation().value_or("(none)"); };

    // The program never asked for bracketed paste: no markers, and the text stays on one line
    // (a line feed in it would submit early), then the one submit.
    comment("use a constant");
    EXPECT_EQ(confirmation(), "Sent to " + name);
    const std::string plain = prefix + "use a constant Please address it.\r";
    // The whole log is compared, not searched, so a stray marker, a second submit or a lost byte
    // would fail here.
    EXPECT_TRUE(pumpUntil([&] { return slurp(log) == plain; })) << slurp(log);

    // Now it has: the comment arrives as one paste.
    ASSERT_TRUE(waitForScreen(*host, "paste-ready"));
    // The screen text and the mode switch come in one write, but the host must also report the
    // mode: a comment sent before that could still go out unmarked.
    ASSERT_TRUE(pumpUntil([&] { return host->bracketedPaste(); }));
    comment("second");
    EXPECT_EQ(confirmation(), "Sent to " + name);
    // Inside the markers the line feed before "Please" is kept, where the plain form had a space.
    // The carriage return comes after the closing marker, so it is a key press that submits and
    // not part of the paste.
    const std::string pasted = plain + "\x1b[200~" + prefix + "second\nPlease address it.\x1b[201~\r";
    EXPECT_TRUE(pumpUntil([&] { return slurp(log) == pasted; })) << slurp(log);

    // Blocked on a question: nothing is typed into it; the comment waits in the composer.
    w->change([&](WorkspaceState& st) { st.updateAgentPaneStatus(agentID, AgentPane::Status::blocked); });
    comment("third");
    EXPECT_EQ(confirmation(), name + " is waiting for an answer \u2014 comment kept");
    // Bytes that should not come cannot be polled for, so the log gets half a second to change and
    // must still equal the earlier text.
    QTest::qWait(500);
    EXPECT_EQ(slurp(log), pasted);
    EXPECT_TRUE(diff->composerVisible());
    EXPECT_EQ(diff->commentText(), "third");
    grab(*view, "review-comment-held.png");
}

// A comment for an agent whose program was stopped says so and stays in the composer; once the
// agent runs again the same Send delivers it.
TEST_F(ReviewFlowTest, ACommentToAStoppedAgentSaysWhyAndGoesOnceItRunsAgain) {
    const std::string repo = makeRepo("stopped");
    const std::string worktree = (fs::path(repo).parent_path() / "stopped-wt").string();
    git({"worktree", "add", "-q", "-b", "kestrune/stopped", worktree}, repo);
    std::ofstream(worktree + "/README") << "hello\nchanged by the agent\n";
    WorkspaceState s = stateWith(0, repo);
    WorkspaceState::ProfilePaneOptions options;
    options.worktreePath = worktree;
    const std::string agentID = s.addAgentPane(defaultLaunchProfile(K::claude), options);
    s.addDiffPane(worktree, agentID);
    auto w = window(s);
    const fs::path log = testing::scratchRoot() / "stopped-input.log";
    const fs::path script = testing::scratchRoot() / "stopped-agent.py";
    std::ofstream(script) << fakeAgent;
    const AgentLaunchSpec spec{"/usr/bin/env", {"python3", script.string(), log.string()}, "python3"};
    TerminalHost* host = w->hosts().host(QString::fromStdString(agentID));
    host->start(spec, {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(*host, "plain-ready"));
    host->stop();
    // Stopping takes effect later. Sending before the exit is seen could find the agent still
    // running.
    ASSERT_TRUE(pumpUntil([&] { return host->status().kind == TerminalHost::Status::Kind::exited; }));

    auto view = show(*w, 1100, 600);
    auto diffViews = named(view->rootObject(), "DiffPaneView");
    ASSERT_EQ(diffViews.size(), 1u);
    auto* diff = qobject_cast<DiffPaneController*>(diffViews[0]->property("controller").value<QObject*>());
    ASSERT_TRUE(diff);
    ASSERT_TRUE(pumpUntil([&] { return diff->files().size() == 1; }));
    const std::string name = diff->reviewTargetName().value_or("?");
    QQuickItem* button = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (button = findVisibleItem(diffViews[0], "DiffCommentButton")) != nullptr; }));
    click(*view, button);
    QQuickItem* editor = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (editor = findVisibleItem(diffViews[0], "DiffCommentEditor")) != nullptr; }));
    click(*view, editor);
    for (char c : std::string("keep it")) QTest::keyClick(view.get(), c);
    // The second round sends the comment kept by the first, so a refusal must leave the composer
    // usable and give the same answer again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        click(*view, findVisibleItem(diffViews[0], "DiffCommentSend"));
        EXPECT_EQ(diff->sentConfirmation().value_or("(none)"), name + " is not running \u2014 start it, then send; comment kept");
        // The confirmation text is set at once, but the toast is polled until its opacity passes
        // one half.
        EXPECT_TRUE(pumpUntil([&] {
            QQuickItem* toast = findVisibleItem(diffViews[0], "DiffSentToast");
            return toast && toast->property("opacity").toDouble() > 0.5;
        }));
        EXPECT_TRUE(diff->composerVisible());
        EXPECT_EQ(diff->commentText(), "keep it");
    }
    // The script creates its log before the stop, so an empty file is as good as none. Checking
    // that it exists first keeps the two cases apart.
    EXPECT_FALSE(fs::exists(log) && !slurp(log).empty());

    // Started again: it opens its log once its terminal takes keys.
    const fs::path again = testing::scratchRoot() / "stopped-again.log";
    // A new log name is needed: the first run's file already exists, so only a new one appearing
    // shows that the second process has set raw mode and is ready.
    host->start({"/usr/bin/env", {"python3", script.string(), again.string()}, "python3"}, {}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(again); }));
    click(*view, findVisibleItem(diffViews[0], "DiffCommentSend"));
    EXPECT_EQ(diff->sentConfirmation().value_or("(none)"), "Sent to " + name);
    EXPECT_TRUE(pumpUntil([&] { return slurp(again).find("keep it") != std::string::npos; })) << slurp(again);
}

// The same Accept click is made twice, first while Ada is marked running in the main checkout and
// then after she is done. The first must change nothing on disk or in the window; the second must
// merge and leave the comparison tab.
TEST_F(ReviewFlowTest, AcceptingAWinnerWaitsForAgentsWorkingInTheMainCheckout) {
    const std::string repo = makeRepo("accept");
    WorkspaceState s = stateWith(0, repo);
    const std::string mainTab = s.selectedSpace()->selectedTabID;
    const std::string ada = s.addAgentPane(K::claude, false, std::nullopt, mainTab, std::string("Ada"));
    // Ada's process runs in the daemon from an earlier start, and is at work.
    ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
    PTYSpawnParams adaProcess{ada, "/bin/sh", {"-c", "exec sleep 300"}, {{"PATH", "/usr/bin:/bin"}}, 24, 80};
    ASSERT_TRUE(PTYDaemonSupervisor::shared().client()->call<PTYDaemonMethod::spawn>(adaProcess));
    // The pane must come back as running, since that status is what makes the first click refuse.
    s = s.preparedForRestore({ada}, {{ada, AgentPane::Status::running}});
    auto w = window(s);
    auto view = show(*w, 1100, 600);
    MainPanelController& p = panel(*view);
    AgentLaunchProfile alpha = defaultLaunchProfile(K::claude), beta = defaultLaunchProfile(K::codex);
    alpha.id = alpha.name = "alpha";
    beta.id = beta.name = "beta";
    p.requestComparisonLaunch({{alpha, beta}, "add a greeting", "c1"});
    // The launch finishes in the background, so both conditions are needed: no work pending and a
    // pane for each of the two profiles.
    ASSERT_TRUE(pumpUntil([&] { return p.pendingWork() == 0 && w->state().selectedTab()->panes.size() == 2; },
                          std::chrono::seconds(30)));
    // A copy, because its id and panes are still used after accepting has moved the window to
    // another tab.
    const WorkspaceTab comparison = *w->state().selectedTab();
    std::vector<AgentSessionRecord> records;
    for (const auto& pane : comparison.panes) {
        AgentSessionRecord r;
        r.id = pane.id;
        r.cwd = *pane.worktreePath;
        r.worktreePath = pane.worktreePath;
        r.comparisonGroupID = pane.comparisonGroupID;
        records.push_back(r);
    }
    // The records tie each pane's id to its worktree and comparison group, and the panel reads
    // them through this replaceable service.
    p.services.sessionRecords = [records] { return records; };
    int asked = 0;
    // Counts each question and agrees every time, as the counter is above zero once raised. The
    // count of 1 after the first click shows that the user was asked before the refusal came.
    p.services.confirmAccept = [&](const std::string&, const std::string&, int, int, int) { return answered(++asked > 0); };
    const std::string winner = *comparison.panes[0].worktreePath;
    std::ofstream(winner + "/greeting.txt") << "hello\n";
    // Git needs an identity to commit. Set from a linked worktree, it normally goes into the
    // repository's shared configuration, so it serves the main checkout too.
    git({"config", "user.email", "t@example.invalid"}, winner);
    git({"config", "user.name", "T"}, winner);
    const std::string headBefore = git({"rev-parse", "HEAD"}, repo);

    // Looks the buttons up again on every call, since the view may replace its items between the
    // two clicks, and leaves out hidden ones.
    auto acceptButtons = [&] {
        std::vector<QQuickItem*> out;
        for (QQuickItem* item : named(view->rootObject(), "Accept"))
            if (item->isVisible()) out.push_back(item);
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return acceptButtons().size() == 2; }));
    // The first button has to belong to the first pane, whose worktree holds greeting.txt; the
    // last check depends on that.
    click(*view, acceptButtons()[0]);
    ASSERT_TRUE(pumpUntil([&] { return p.alertVisible(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p.alertTitle(), "Could not accept winner");
    EXPECT_EQ(p.alertMessage().toStdString(),
              "Ada is working in the main checkout \u2014 merging now would rewrite the files under it. "
              "Wait for it to finish, or move the work to a worktree.");
    // A refusal leaves everything in place: the same HEAD, the file in the winner's worktree only,
    // and the comparison tab still selected.
    EXPECT_EQ(git({"rev-parse", "HEAD"}, repo), headBefore);
    EXPECT_TRUE(fs::exists(winner + "/greeting.txt"));
    EXPECT_FALSE(fs::exists(repo + "/greeting.txt"));
    EXPECT_EQ(w->state().selectedTab()->id, comparison.id);
    grab(*view, "accept-refused-busy.png");

    // Once Ada is done the same click merges the winner.
    p.dismissAlert();
    // Only the status changes here. Ada's sleep process was not stopped by the test, so it is the
    // pane's status that decides whether the merge may go on.
    w->change([&](WorkspaceState& st) { st.updateAgentPaneStatus(ada, AgentPane::Status::done); });
    ASSERT_TRUE(pumpUntil([&] { return acceptButtons().size() == 2; }));
    click(*view, acceptButtons()[0]);
    // Leaving the comparison tab is the sign that accepting has finished; the repository is read
    // only after it.
    ASSERT_TRUE(pumpUntil([&] { return w->state().selectedTab()->id != comparison.id; }, std::chrono::seconds(30)));
    // The commit subject is "compare: " followed by the prompt given at launch. Trimming drops the
    // line feed that ends git's output.
    EXPECT_EQ(unicode::trimmed(git({"log", "-1", "--format=%s"}, repo)), "compare: add a greeting");
    EXPECT_TRUE(fs::exists(repo + "/greeting.txt"));
}

}  // namespace
}  // namespace kestrune
