#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Agents/ClaudeUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "ChatPanes/ChatPaneStore.h"
#include "DesignSystem/SymbolTable.h"
#include "PaneAreaTestSupport.h"
#include <QTimer>

#include "Panes/PaneDigestStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "Panes/PaneProgressStore.h"
#include "Platform/ProcessTree.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using testing::named;
using testing::pumpUntil;

TEST(PaneDigestStore, TheNewestRefreshHasTheLastWord) {
    testing::shellApp();
    std::string reply = "first\n  reply";
    PaneDigestStore store([&](const std::string&, K, const std::string&) { return std::optional<std::string>(reply); });
    store.refresh("t", K::terminal, "/tmp");
    store.refresh("b", K::browser, "/tmp");
    EXPECT_TRUE(store.byPane().empty());
    EXPECT_FALSE(store.generation("t"));

    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(store.byPane().at("p").text, "first reply");
    reply = std::string(500, 'x');
    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(store.byPane().at("p").text, std::string(200, 'x') + "\u2026");
    // A blank reply never replaces a digest.
    reply = "   ";
    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(store.byPane().at("p").text, std::string(200, 'x') + "\u2026");

    // Forgetting a pane restarts its count.
    store.refresh("q", K::codex, "/tmp");
    store.forget("q");
    EXPECT_FALSE(store.byPane().count("q"));
    store.refresh("q", K::codex, "/tmp");
    EXPECT_EQ(store.generation("q"), 1);
}

// The lines are kept across a restart, as they were read; a kept entry that is no digest (edited
// by hand, or written by something else) is left out and harms nothing.
TEST(PaneDigestStore, KeptLinesComeBackAndWhatIsNoDigestIsLeftOut) {
    testing::shellApp();
    auto defaults = UserDefaults::throwaway();
    const auto reply = [](const std::string& paneID, K, const std::string&) { return std::optional<std::string>("reply of " + paneID); };
    {
        PaneDigestStore before(reply);
        before.keepIn(defaults.get());
        before.refresh("p", K::claude, "/tmp");
        before.refresh("q", K::codex, "/tmp");
        before.forget("q");
    }
    PaneDigestStore after(nullptr);
    after.keepIn(defaults.get());
    ASSERT_EQ(after.byPane().size(), 1u);
    EXPECT_EQ(after.byPane().at("p").text, "reply of p");

    Json kept = *defaults->dictionary(PaneDigestStore::defaultsKey);
    kept["a"] = "a line";
    kept["b"] = {{"text", 3}, {"at", 1}};
    kept["c"] = {{"text", ""}, {"at", 1}};
    kept["d"] = {{"text", "a line"}, {"at", "noon"}};
    kept["e"] = {{"text", std::string(10000, 'x')}, {"at", 1}};
    defaults->set(PaneDigestStore::defaultsKey, kept);
    PaneDigestStore again(nullptr);
    again.keepIn(defaults.get());
    EXPECT_EQ(again.byPane().size(), 1u);
    EXPECT_EQ(again.byPane().at("p").text, "reply of p");
    defaults->set(PaneDigestStore::defaultsKey, Json::array({1, 2}));
    PaneDigestStore none(nullptr);
    none.keepIn(defaults.get());
    EXPECT_TRUE(none.byPane().empty());
}

// A turn's reply may reach the row's reader late, however late: the transcript flushed after the
// turn's end, its folder made only then, or the session report that names it coming after the
// turn ended. The pane is read again when its transcript changes or its session becomes known,
// never left at the reply of the turn before; once its reply is read, or its next turn has
// started, what the transcript gets is no longer taken for it.
TEST(PaneDigestStore, AReplyWrittenLateReplacesTheTurnBeforesDigest) {
    testing::shellApp();
    namespace fs = std::filesystem;
    const auto root = testing::makeTempDir("digests");
    SessionRegistry registry(AgentSessionStore(root / "sessions.json"), false);
    const auto launch = [&](const char* pane, const char* folder) {
        registry.recordLaunch({pane, "p", K::claude, folder, std::nullopt, std::nullopt, std::nullopt, false});
    };
    launch("p", "/work/p");
    launch("q", "/work/q");
    launch("w", "/work/p");
    PaneDigestStore store(PaneDigestStore::resolverOver(registry, root / "claude", root / "codex"),
                          PaneDigestStore::locatorOver(registry, root / "claude", root / "codex"));
    QObject::connect(&registry, &SessionRegistry::recordsChanged, &store, &PaneDigestStore::sessionsChanged);
    const auto transcript = [&](const char* folder, const char* session) {
        return root / "claude" / SessionDiscovery::claudeProjectSlug(folder) / (std::string(session) + ".jsonl");
    };
    const auto say = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::app) << R"({"type":"assistant","message":{"content":[{"type":"text","text":")" << text
                                           << "\"}]}}\n";
    };
    const auto report = [&](const char* pane, const char* session) {
        registry.recordSessionReport(pane, std::string(R"({"hook_event_name":"SessionStart","session_id":")") + session + "\"}");
    };
    const auto shown = [&](const char* pane) { return store.byPane().count(pane) ? store.byPane().at(pane).text : "(none)"; };

    // The turn ended before the session report came: nothing to read yet, then its reply at once.
    say(transcript("/work/p", "s1"), "the first turn");
    store.refresh("p", K::claude, "/work/p");
    EXPECT_EQ(shown("p"), "(none)");
    report("p", "s1");
    EXPECT_EQ(shown("p"), "the first turn");
    EXPECT_FALSE(store.isWaiting("p"));

    // The second turn ended before its transcript was flushed.
    store.refresh("p", K::claude, "/work/p");
    EXPECT_EQ(shown("p"), "the first turn");
    say(transcript("/work/p", "s1"), "the second turn");
    EXPECT_TRUE(pumpUntil([&] { return shown("p") == "the second turn"; })) << shown("p");
    EXPECT_FALSE(store.isWaiting("p"));

    // A new session's folder is made when its transcript is first written, after the turn ended.
    report("q", "s2");
    store.refresh("q", K::claude, "/work/q");
    ASSERT_FALSE(fs::exists(transcript("/work/q", "s2").parent_path()));
    say(transcript("/work/q", "s2"), "a new session's first turn");
    EXPECT_TRUE(pumpUntil([&] { return shown("q") == "a new session's first turn"; })) << shown("q");

    // The next turn started before the last one's reply came: what it writes is no last reply.
    // A pane that waits on a later file of the same folder tells when the write has been seen.
    store.refresh("p", K::claude, "/work/p");
    store.turnStarted("p");
    report("w", "s3");
    store.refresh("w", K::claude, "/work/p");
    say(transcript("/work/p", "s1"), "a text amid the next turn");
    say(transcript("/work/p", "s3"), "seen");
    ASSERT_TRUE(pumpUntil([&] { return shown("w") == "seen"; })) << shown("w");
    EXPECT_EQ(shown("p"), "the second turn");
    EXPECT_FALSE(store.isWaiting("p"));
}

TEST(PaneProgressStore, ClaudePanesGetTheirNewestValidChecklist) {
    auto todo = [](const std::string& todos) {
        return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[)" + todos +
               "]}}]}}\n";
    };
    std::string tail = todo(R"({"content":"a","status":"completed"},{"content":"b","status":"completed"},)"
                            R"({"content":"c","status":"in_progress","activeForm":"Doing c"},)"
                            R"({"content":"d","status":"pending"},{"content":"e","status":"pending"},)"
                            R"({"content":"f","status":"pending"},{"content":"g","status":"pending"})") +
                       todo(R"({"content":"x","status":"later"})");
    int reads = 0, changes = 0;
    PaneProgressStore store([&](const std::string&, const std::string&) {
        ++reads;
        return std::optional<std::string>(tail);
    });
    QObject::connect(&store, &PaneProgressStore::changed, [&] { ++changes; });
    store.refresh("codex", K::codex, "/tmp");
    EXPECT_EQ(reads, 0);
    store.refresh("p", K::claude, "/tmp");
    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(changes, 1);
    const auto& progress = store.byPane().at("p");
    EXPECT_EQ(PaneProgressStore::label(progress), "2/7");
    EXPECT_EQ(PaneProgressStore::help(progress), "2 of 7 plan steps done");
    EXPECT_EQ(PaneProgressStore::stepLabel(progress.steps[2]), "Doing c");
    EXPECT_EQ(PaneProgressStore::stepLabel(progress.steps[3]), "d");
    store.remove("p");
    EXPECT_TRUE(store.byPane().empty());
}

TEST(ProcessTree, NamesTheProgramsAndArgumentsBelowAProcess) {
    QProcess parent;
    parent.start("/bin/sh", {"-c", "/bin/sh -c 'sleep 30; true' & wait"});
    ASSERT_TRUE(parent.waitForStarted());
    pid_t pid = pid_t(parent.processId());
    std::set<std::string> all;
    // Read once the inner shell has run its command: a read between its fork and its exec finds
    // the outer shell's arguments in it.
    ASSERT_TRUE(pumpUntil([&] {
        all = ProcessTree::descendantCommandBasenames(pid, 6);
        return all.count("sleep") > 0 && all.count("sleep 30; true") > 0;
    }));
    EXPECT_TRUE(all.count("sh"));
    EXPECT_TRUE(all.count("-c"));
    EXPECT_TRUE(all.count("sleep 30; true"));
    auto children = ProcessTree::descendantCommandBasenames(pid, 1);
    EXPECT_FALSE(children.count("sleep"));  // a grandchild
    EXPECT_TRUE(children.count("sleep 30; true"));
    for (int bad : {0, -1}) EXPECT_TRUE(ProcessTree::descendantCommandBasenames(bad, 6).empty());
    EXPECT_TRUE(ProcessTree::descendantCommandBasenames(pid, 0).empty());
    parent.kill();
    parent.waitForFinished();
}


class PaneHeaderStoresTest : public testing::PaneAreaTest {};

// Each store change reaches the pane's header by itself, with nothing else changing.
TEST_F(PaneHeaderStoresTest, TheHeaderFollowsTheUsageDigestAndChatStores) {
    ChatPaneStore::shared().installIntoAgentPanes();
    std::string cwd = testing::makeTempDir("ws").string();
    WorkspaceState s = WorkspaceState::preview();
    s.setWorkspacePath(cwd, s.selectedSpaceID);
    std::string id = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    auto w = window(s);
    auto view = show(*w, 900, 400);
    QQuickItem* header = named(view->rootObject(), "PaneHeaderRow").at(0);
    auto chips = [&] { return named(header, "PaneBadgeChip"); };
    EXPECT_TRUE(chips().empty());
    EXPECT_EQ(named(header, "PaneHeaderMark").at(0)->property("kind").toString(), "claude");
    EXPECT_TRUE(named(header, "PaneHeaderMark").at(0)->isVisible());

    // Tokens in the agent's transcript: the cost badge appears.
    auto& sessions = SessionRegistry::shared();
    sessions.discoveryDelays = {};
    sessions.recordLaunch({id, "profile", K::claude, cwd, std::nullopt, std::nullopt, std::nullopt, false});
    sessions.seedSessionIDForTesting("s1", id);
    testing::writeFile(ClaudeUsageReader::claudeTranscriptURL(cwd, "s1", SessionDiscovery::defaultClaudeProjectsRoot()),
                       R"({"type":"assistant","message":{"model":"claude-sonnet-4-5","usage":{"input_tokens":1200,)"
                       R"("output_tokens":300}}})" "\n");
    w->usageTracker()->refreshPaneNow(id);
    ASSERT_TRUE(pumpUntil([&] { return chips().size() == 1; }));
    auto entry = *w->usageTracker()->usage(id);
    ASSERT_TRUE(entry.cost.display());
    EXPECT_EQ(chips()[0]->property("text").toString().toStdString(),
              entry.usage.compactTotal() + " · " + *entry.cost.display());

    // The agent's last reply: the status help tells it.
    QQuickItem* badge = named(header, "StatusBadge").at(0);
    EXPECT_EQ(badge->property("helpText").toString().count('\n'), 0);
    auto resolve = PaneDigestStore::shared().resolveReply;
    PaneDigestStore::shared().resolveReply = [](const std::string&, K, const std::string&) {
        return std::optional<std::string>("Fixed the   flaky test");
    };
    PaneDigestStore::shared().refresh(id, K::claude, cwd);
    EXPECT_TRUE(badge->property("helpText").toString().endsWith("\nFixed the flaky test"));
    PaneDigestStore::shared().resolveReply = resolve;

    // A chat turn running for the pane hides the start button of its idle terminal.
    QQuickItem* startStop = named(header, "StartStopButton").at(0);
    EXPECT_TRUE(startStop->isVisible());
    ChatPaneStore::shared().setTurnRunning(id, true);
    EXPECT_FALSE(startStop->isVisible());
    ChatPaneStore::shared().setTurnRunning(id, false);
    EXPECT_TRUE(startStop->isVisible());
    // The toggle follows the pane's chat-or-terminal entry in the store.
    QQuickItem* toggle = named(header, "AgentViewToggle").at(0);
    EXPECT_EQ(toggle->property("text").toString(), SymbolTable::glyph("bubble.left.and.bubble.right"));
    ChatPaneStore::shared().setOverride(id, true);
    EXPECT_EQ(toggle->property("text").toString(), SymbolTable::glyph("terminal"));
    ChatPaneStore::shared().forget(id);
}

// Processes below this one start and are reaped all the time while their /proc files are read:
// a file opened before its process went reads as "no such process", which is an absent process,
// never an exception.
TEST(ProcessTree, ReadingProcessesThatExitMeanwhileNeverThrows) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread churn([&] {
        while (!stop) {
            pid_t kids[8];
            int n = 0;
            for (int i = 0; i < 8; ++i) {
                pid_t p = ::fork();
                if (p == 0) {
                    timespec pause{0, 20'000L * i};
                    ::nanosleep(&pause, nullptr);
                    ::_exit(0);
                }
                if (p > 0) kids[n++] = p;
            }
            for (int i = 0; i < n; ++i) ::waitpid(kids[i], nullptr, 0);
            started += n;
        }
    });
    const pid_t self = ::getpid();
    int seen = 0;
    // Reads go on until enough processes came and went under them, however slow the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int i = 0; (i < 5000 || started.load() <= 1000 || seen == 0) && std::chrono::steady_clock::now() < deadline;
         ++i) {
        try {
            seen += int(ProcessTree::childrenOf(self).size());
            (void)ProcessTree::treeMark(self, 6);
            (void)ProcessTree::descendantCommandBasenames(self, 6);
            for (pid_t child : ProcessTree::childrenOf(self))
                for (const char* leaf : {"/stat", "/cmdline", "/comm"})
                    (void)ProcessTree::readProcFile("/proc/" + std::to_string(child) + leaf);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "read " << i << " threw: " << e.what();
            break;
        }
    }
    stop = true;
    churn.join();
    EXPECT_GT(started.load(), 1000);
    EXPECT_GT(seen, 0) << "the reads met the processes";
    EXPECT_FALSE(ProcessTree::readProcFile("/proc/0/stat"));
}

}  // namespace
}  // namespace kestrune
