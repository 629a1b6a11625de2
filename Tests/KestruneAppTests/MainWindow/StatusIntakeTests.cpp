/*
 * Drives a window's status handler with status reports and checks what each one sets off, then
 * checks that checkpoint captures queue up by repository. The fixture puts recorders in place of
 * the handler's callbacks and the notifier's hooks, all writing to one record. A test moves a pane
 * to a starting status, clears the record, reports the next status and compares. Statuses and
 * unread marks are read back from the window's own state. The queue tests need no window and work
 * on git repositories in temporary folders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "Git/GitCheckpoint.h"
#include "Git/GitProcess.h"
#include "Panes/CheckpointQueue.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/BlockedNotifier.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune {
namespace {

using S = AgentPane::Status;
using K = AgentPane::Kind;

// What one report set off.
struct Calls {
    // The recorders write "id@folder" to progress, the id or "turn started in id" to digests,
    // "id:name" to checkpoints and "title / body" to notifications. Expected values must keep
    // these forms.
    std::vector<std::string> progress, digests, checkpoints, notifications;
    bool operator==(const Calls&) const = default;
};

// A window of two workspaces: "Atlas" (selected, with a folder) and "Harbor" (no folder).
class StatusIntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        WorkspaceState s;
        s.addWorkspace(folder.string());
        s.spaces[0].name = "Atlas";
        s.addWorkspace(testing::makeTempDir("harbor").string());
        s.spaces[1].name = "Harbor";
        // Panes here without a folder of their own are then reported with the home folder, which
        // the table expects.
        s.spaces[1].path.reset();
        // Panes are added to the selected workspace, so the selection moves to each workspace
        // before its panes are made.
        s.selectedSpaceID = s.spaces[0].id;
        atlasAgent = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Reviewer"));
        atlasTerminal = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
        s.selectWorkspace(1);
        harborAgent = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
        // This pane has its own folder, inside Atlas's one although the pane is in Harbor, so a
        // report must carry the pane's folder and not the workspace's.
        harborWorktree = s.addAgentPane(K::claude, false, (folder / "wt").string(), std::nullopt, std::string("Wt"));
        s.selectWorkspace(0);
        window = std::make_unique<WindowModel>(theme, s, false, true);
        auto& h = window->statusHandler();
        h.announcer = nullptr;
        h.sessions = nullptr;
        h.refreshProgress = [this](const std::string& id, K, const std::string& cwd) { calls.progress.push_back(id + "@" + cwd); };
        h.refreshDigest = [this](const std::string& id, K, const std::string&) { calls.digests.push_back(id); };
        h.digestTurnStarted = [this](const std::string& id) { calls.digests.push_back("turn started in " + id); };
        h.captureCheckpoint = [this](const std::string& id, const std::string& name, const std::string&) {
            calls.checkpoints.push_back(id + ":" + name);
        };
        // A copy, put back in TearDown: the hooks are shared by the whole process, and the one
        // below captures this fixture, which is gone after the test.
        saved = BlockedNotifier::hooks();
        BlockedNotifier::hooks().isApplicationActive = [] { return false; };
        BlockedNotifier::hooks().speakAgentDone = [] { return true; };
        BlockedNotifier::hooks().post = [this](const std::string& title, const std::string& body, const QVariantMap&,
                                               std::function<void(uint32_t)> shown) {
            calls.notifications.push_back(title + " / " + body);
            // Answered at once, so nothing that waits for the notification to show is left
            // pending.
            shown(1);
        };
    }
    void TearDown() override { BlockedNotifier::hooks() = saved; }

    void set(const std::string& id, S status) {
        // Goes past the handler, straight to the model. The record is cleared afterwards, so that
        // only the report under test shows in it.
        window->change([&](WorkspaceState& s) { s.updateAgentPaneStatus(id, status); });
        calls = {};
    }
    S status(const std::string& id) { return window->state().findPane(id)->status; }
    bool harborUnread() { return window->state().spaces[1].unreadSince.has_value(); }

    std::filesystem::path folder = testing::makeTempDir("atlas");
    // Declared before the window, so it is destroyed after the window that was given it.
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::string atlasAgent, atlasTerminal, harborAgent, harborWorktree;
    Calls calls;
    BlockedNotifier::Hooks saved;
};

// The rows show the rules together. Every report refreshes progress. A changed status also touches
// the digest: a turn start when the new status is running, a refresh otherwise. Leaving running
// notifies, and marks Harbor unread if the pane is there. A checkpoint further needs a finished
// turn, an agent rather than a terminal, and a folder.
TEST_F(StatusIntakeTest, EachTransitionSetsOffItsSteps) {
    std::string home = paths::home().string(), atlas = folder.string(), wt = (folder / "wt").string();
    // For panes made without a name, the expected text takes the name the handler itself would
    // show.
    auto label = [&](const std::string& id) { return AgentStatusHandler::displayName(*window->state().findPane(id)); };
    struct Case {
        const char* what;
        std::string pane;
        S from, to;
        Calls expected;
        // Harbor's mark whichever pane reports, hence false in the rows for Atlas panes.
        bool unread;
    } cases[] = {
        {"a finished turn in the selected workspace", atlasAgent, S::running, S::done,
         {{atlasAgent + "@" + atlas}, {atlasAgent}, {atlasAgent + ":Reviewer"}, {"Reviewer is done / Finished in Atlas"}},
         false},
        {"running to blocked elsewhere", harborAgent, S::running, S::blocked,
         {{harborAgent + "@" + home}, {harborAgent}, {}, {"Agent needs attention / Harbor is waiting for your input"}},
         true},
        {"blocked again is no new event", harborAgent, S::blocked, S::blocked, {{harborAgent + "@" + home}, {}, {}, {}},
         false},
        // A quick turn whose start was never told: its reply is read, nothing else follows.
        {"idle to done", atlasAgent, S::idle, S::done, {{atlasAgent + "@" + atlas}, {atlasAgent}, {}, {}}, false},
        {"blocked to done elsewhere", harborAgent, S::blocked, S::done, {{harborAgent + "@" + home}, {harborAgent}, {}, {}}, false},
        {"done again is no new reply", atlasAgent, S::done, S::done, {{atlasAgent + "@" + atlas}, {}, {}, {}}, false},
        {"running to running", atlasAgent, S::running, S::running, {{atlasAgent + "@" + atlas}, {}, {}, {}}, false},
        // The reply still awaited from the last turn is no longer its own.
        {"a new turn after done", atlasAgent, S::done, S::running,
         {{atlasAgent + "@" + atlas}, {"turn started in " + atlasAgent}, {}, {}}, false},
        {"an answered question", harborAgent, S::blocked, S::running,
         {{harborAgent + "@" + home}, {"turn started in " + harborAgent}, {}, {}}, false},
        {"a terminal finishing", atlasTerminal, S::running, S::done,
         {{atlasTerminal + "@" + atlas}, {atlasTerminal}, {}, {label(atlasTerminal) + " is done / Finished in Atlas"}}, false},
        // No folder of its own: the home folder is never checkpointed.
        {"an agent without a folder finishing", harborAgent, S::running, S::idle,
         {{harborAgent + "@" + home}, {harborAgent}, {}, {label(harborAgent) + " is done / Finished in Harbor"}}, true},
        {"an agent in a work tree finishing", harborWorktree, S::running, S::done,
         {{harborWorktree + "@" + wt}, {harborWorktree}, {harborWorktree + ":Wt"}, {"Wt is done / Finished in Harbor"}},
         true},
    };
    for (const auto& c : cases) {
        // The rows share one window. Without this, the mark set by "running to blocked elsewhere"
        // would still stand in the next row, which expects none.
        window->change([](WorkspaceState& s) { s.markRead(s.spaces[1].id); });
        set(c.pane, c.from);
        window->statusHandler().handle(c.pane, c.to);
        EXPECT_EQ(calls.progress, c.expected.progress) << c.what;
        EXPECT_EQ(calls.digests, c.expected.digests) << c.what;
        EXPECT_EQ(calls.checkpoints, c.expected.checkpoints) << c.what;
        EXPECT_EQ(calls.notifications, c.expected.notifications) << c.what;
        EXPECT_EQ(harborUnread(), c.unread) << c.what;
        // The status is stored even where no other step but the progress refresh follows.
        EXPECT_EQ(status(c.pane), c.to) << c.what;
    }
}

TEST_F(StatusIntakeTest, TheUnreadMarkIsSavedAndAnUnknownPaneChangesNothing) {
    set(harborAgent, S::running);
    window->statusHandler().handle(harborAgent, S::done);
    QCoreApplication::processEvents();  // saved once the turn of the event loop ends
    auto stored = WorkspaceStateStorage::load(UserDefaults::standard());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->spaces[1].unreadSince);

    // The first report left its own entries, which would fail the check for an empty record below.
    calls = {};
    WorkspaceState before = window->state();
    window->statusHandler().handle("closed-pane", S::blocked);
    // The whole state is compared, so a change to any pane or workspace that counts in its
    // equality would show.
    EXPECT_EQ(window->state(), before);
    EXPECT_TRUE(calls.progress.empty());
}

// Captures in one repository run one at a time; captures in two repositories overlap.
TEST(CheckpointQueue, CapturesAreSerialisedPerRepository) {
    auto repo = [](const char* name) {
        auto folder = testing::makeTempDir(name);
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a lambda returning
        // a path cannot do.
        EXPECT_TRUE(GitProcess::run({"init", "-q"}, folder.string()));
        return folder;
    };
    auto one = repo("one"), two = repo("two");
    std::filesystem::create_directories(one / "sub");
    // Atomic because captures may run on several threads at once. Declared before the queue, whose
    // callback refers to them, so they outlive it.
    std::atomic<int> inOne{0}, maxInOne{0}, running{0}, maxRunning{0};
    CheckpointQueue queue([&](const std::string&, const std::string&, const std::string& cwd) {
        // True when the path starts with the first repository's folder, so "one" and "one/sub"
        // count together.
        bool first = cwd.rfind(one.string(), 0) == 0;
        int n = ++running;
        maxRunning = std::max(maxRunning.load(), n);
        if (first) maxInOne = std::max(maxInOne.load(), ++inOne);
        // Holds each capture long enough for others to overlap it. If they ended at once, the
        // highest count could stay at 1 even with captures free to run side by side.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (first) --inOne;
        --running;
    });
    // A subfolder gives the same key as its repository's root, and that key is what makes captures
    // "a" and "b" below wait for each other.
    EXPECT_EQ(CheckpointQueue::repositoryKey((one / "sub").string()), CheckpointQueue::repositoryKey(one.string()));
    queue.capture("a", "A", one.string());
    queue.capture("b", "B", (one / "sub").string());
    queue.capture("c", "C", two.string());
    // The counts are final only once all three captures have ended.
    queue.waitForDone();
    EXPECT_EQ(maxInOne, 1);
    // "a" and "b" take turns while "c" runs beside one of them, which makes two at most. A queue
    // that ran everything in one line would give 1.
    EXPECT_EQ(maxRunning, 2);
}

TEST(CheckpointQueue, TheDefaultCaptureWritesACheckpoint) {
    auto folder = testing::makeTempDir("ckpt");
    ASSERT_TRUE(GitProcess::run({"init", "-q"}, folder.string()));
    testing::writeFile(folder / "a.txt", "one");
    {
        // Made without a callback, so it does the real capture, here in a repository that has no
        // commit yet.
        CheckpointQueue queue;
        queue.capture("pane-1", "Reviewer", folder.string());
    }  // the queue waits for its captures when it goes
    EXPECT_EQ(GitCheckpoint::list("pane-1", folder.string()).size(), 1u);
}

}  // namespace
}  // namespace kestrune
