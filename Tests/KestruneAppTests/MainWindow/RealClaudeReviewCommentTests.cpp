// A review comment sent from a diff pane to the real claude in its worktree, through the diff
// pane's own buttons: while claude does not run (it exited, or Quit and Stop All stopped it) Send
// says why and keeps the comment; once claude runs again the same Send reaches it.
#include "../Shell/ShellTestApp.h"
#include "RealAgentPaneTest.h"
#include "Review/DiffPaneController.h"
#include "Support/Subprocess.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

void gitIn(const fs::path& cwd, std::vector<std::string> args) {
    SubprocessOptions o;
    o.executable = "/usr/bin/git";
    o.arguments = std::move(args);
    o.workingDirectory = cwd.string();
    auto r = runSubprocess(o);
    ASSERT_TRUE(r && r->exitStatus == 0) << (r ? r->standardError : r.error().message);
}

QQuickItem* diffView(QQuickItem* item) {
    if (item->objectName() == "DiffPaneView") return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = diffView(child)) return found;
    return nullptr;
}

class RealClaudeReviewCommentTest : public testing::RealClaudePaneTest {
protected:
    void SetUp() override {
        RealClaudePaneTest::SetUp();
        testing::writeFile(folder / "README", "hello\n");
        gitIn(folder, {"init", "-q", "-b", "main"});
        gitIn(folder, {"-c", "user.email=t@example.invalid", "-c", "user.name=T", "add", "README"});
        gitIn(folder, {"-c", "user.email=t@example.invalid", "-c", "user.name=T", "commit", "-q", "-m", "first"});
        agentWorktree = folder.parent_path() / (folder.filename().string() + "-wt");
        gitIn(folder, {"worktree", "add", "-q", "-b", "kestrune/review", agentWorktree->string()});
        testing::writeFile(*agentWorktree / "README", "hello\nchanged by the agent\n");
    }

    DiffPaneController* diff() const {
        QQuickItem* pane = diffView(view->rootObject());
        return pane ? qobject_cast<DiffPaneController*>(pane->property("controller").value<QObject*>()) : nullptr;
    }
    QQuickItem* diffItem(const char* name) const {
        QQuickItem* pane = diffView(view->rootObject());
        return pane ? testing::findVisibleItem(pane, name) : nullptr;
    }
    // Opens the composer on the diff's hunk with the comment's button and types the comment.
    void writeComment(const std::string& text) {
        ASSERT_TRUE(pumpUntil([&] { return diff() && diff()->files().size() == 1; }, std::chrono::seconds(30)));
        QQuickItem* button = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (button = diffItem("DiffCommentButton")) != nullptr; }, std::chrono::seconds(30)));
        testing::click(view.get(), button);
        QQuickItem* editor = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (editor = diffItem("DiffCommentEditor")) != nullptr; }, std::chrono::seconds(10)));
        testing::click(view.get(), editor);
        ASSERT_TRUE(pumpUntil([&] { return editor->hasActiveFocus(); }, std::chrono::seconds(5)));
        for (char c : text) QTest::keyClick(view.get(), c);
        ASSERT_EQ(diff()->commentText(), text);
    }
    // Clicks Send: what the diff pane then says, once its notice shows.
    std::string send() {
        QQuickItem* button = diffItem("DiffCommentSend");
        if (!button) return "(no Send button)";
        testing::click(view.get(), button);
        const bool toast = pumpUntil([&] {
            QQuickItem* t = diffItem("DiffSentToast");
            return t && t->property("opacity").toDouble() > 0.5;
        });
        return toast ? diff()->sentConfirmation().value_or("(none)") : "(no notice shown)";
    }
    // Sent twice while claude does not run: each Send says why, the comment stays.
    void expectRefusedTwice(const std::string& text) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(send(), "claude is not running \u2014 start it, then send; comment kept") << attempt;
            EXPECT_TRUE(diff()->composerVisible());
            EXPECT_EQ(diff()->commentText(), text);
        }
        EXPECT_FALSE(reached(text));
    }
    bool reached(const std::string& text) const {
        for (const auto& r : service.requests())
            if (r.prompt.find(text) != std::string::npos && r.prompt.find("Review comment on README") != std::string::npos)
                return true;
        return false;
    }
    void clickPaneButton(const char* name) {
        QQuickItem* button = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (button = testing::findVisibleItem(view->rootObject(), name)) != nullptr; },
                              std::chrono::seconds(30)))
            << name;
        testing::click(view.get(), button);
    }
};

TEST_F(RealClaudeReviewCommentTest, ACommentToAStoppedClaudeSaysWhyAndReachesItOnceItRunsAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForReady());
    // A turn first, so claude has a session to go on with.
    ASSERT_NO_FATAL_FAILURE(submit("QUICK first"));
    ASSERT_TRUE(waitForStatus(S::done, std::chrono::seconds(120)));
    ASSERT_TRUE(waitForReady());

    // claude ends by itself.
    ASSERT_NO_FATAL_FAILURE(submit("/exit"));
    ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == TerminalHost::Status::Kind::exited; }, std::chrono::seconds(60)))
        << screen();
    ASSERT_NO_FATAL_FAILURE(writeComment("rename it EXITED"));
    expectRefusedTwice("rename it EXITED");
    clickPaneButton("RestartExitedTerminal");
    resumed = true;
    ASSERT_TRUE(waitForReady());
    EXPECT_EQ(send(), "Sent to claude");
    EXPECT_TRUE(pumpUntil([&] { return reached("rename it EXITED"); }, std::chrono::seconds(120))) << screen();
    ASSERT_TRUE(waitForStatus(S::done, std::chrono::seconds(120)));

    // Quit and Stop All, and a new start.
    ASSERT_NO_FATAL_FAILURE(quitAndStopAllAndStartAgain());
    ASSERT_TRUE(pumpUntil([&] { return host() && host()->status().kind == TerminalHost::Status::Kind::exited; },
                          std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(writeComment("rename it STOPPED"));
    expectRefusedTwice("rename it STOPPED");
    clickPaneButton("ResumeButton");
    ASSERT_TRUE(waitForReady());
    EXPECT_EQ(send(), "Sent to claude");
    EXPECT_TRUE(pumpUntil([&] { return reached("rename it STOPPED"); }, std::chrono::seconds(120))) << screen();
}

}  // namespace
}  // namespace kestrune
