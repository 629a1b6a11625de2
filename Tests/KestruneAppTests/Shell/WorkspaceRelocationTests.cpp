/*
 * Checks that everything keyed to a folder's old path follows it to a new one: memories held by an
 * HTTP server, board files named after the project path, and paths inside the session records. The
 * helpers build that world from a loopback server, a config file that names its port, and a
 * scratch instance folder. The tests go from parsing and summary text, through a relocation on the
 * calling thread and one in the background, to the sidebar's menu in a real window. The config
 * file and the reachability cache outlive a test, so each test that relocates first puts them in
 * the state it needs.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <QTest>
#include <QSignalSpy>
#include <QQuickView>
#include <QQuickItem>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "ShellTestApp.h"
#include "QuickTestItems.h"
#include "../Platform/AnsweredTask.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceSidebarController.h"
#include "MainWindow/WorkspaceRelocation.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "TestSupport.h"
#include "Workspace/ProjectRelocator.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using WorkspaceRelocation::MemoryOutcome;

// The cache is reset after the write, so that an answer remembered from an earlier config isn't
// used for this port. ASSERT_TRUE returns from this function only: after a failed write the test
// is marked as failed, but the caller carries on.
void writeMemoryConfig(int port) {
    Json config = {{"port", port}, {"token", "secret-token-0123456789"}, {"dbPath", "/tmp/memory.db"}};
    // 0600 lets only the owner read and write the file, which carries the bearer token.
    ASSERT_TRUE(files::writeAtomically(MemoryServerConfig::defaultURL(), encodeJSON(config), 0600));
    MemoryServerConfig::resetReachabilityCache();
}

// The "moved" object is itself JSON text inside the reply's text field, so it is parsed a second
// time. The count is the sum over its keys: a 2 and b 1 give 3.
TEST(WorkspaceRelocation, ReadsTheMovedCountFromPlainAndStreamedReplies) {
    struct Case {
        std::string reply;
        // An empty "moved" object is a success of 0. A count written as the string "2", or a reply
        // with empty content, is a failure and not a 0, and a server error keeps its own message
        // behind a prefix.
        MemoryOutcome expected;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"moved\":{\"a\":2,\"b\":1}}"}]}})",
         MemoryOutcome::success(3)},
        {"event: message\n\ndata: \t{\"result\":{\"content\":[{\"text\":\"{\\\"moved\\\":{}}\"}]}}  \n",
         MemoryOutcome::success(0)},
        {R"({"error":{"code":-32000,"message":"no such tool"}})", MemoryOutcome::failed("memory server: no such tool")},
        {"data: [1,2]\ndata: {\"result\":{\"content\":[]}}\n",
         MemoryOutcome::failed("could not read the memory server's reply")},
        {R"({"result":{"content":[{"text":"{\"moved\":{\"a\":\"2\"}}"}]}})",
         MemoryOutcome::failed("could not read the memory server's reply")},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkspaceRelocation::parseMoved(c.reply), c.expected) << c.reply;
}

TEST(WorkspaceRelocation, SummaryCountsEachKindOfMove) {
    WorkspaceRelocation::Report report;
    EXPECT_EQ(report.summary(), "Nothing was keyed to the old path.");
    // Zero differs from unset: an unset count is left out of the summary, while a 0 came from the
    // server and is printed.
    report.memoriesMoved = 0;
    EXPECT_EQ(report.summary(), "Moved 0 memories.");
    report.memoriesMoved = 3;
    // Each entry is a kind, the old path and the new path. The summary counts by kind, so one
    // workflows entry gives the singular "1 board file" and two assistant entries give "2
    // assistant conversations".
    report.movedFiles = {{"workflows", "a", "b"}, {"assistant", "c", "d"}, {"assistant", "e", "f"}};
    report.sessionPathsRewritten = 4;
    EXPECT_EQ(report.summary(), "Moved 3 memories, 1 board file, 2 assistant conversations, 4 session paths.");
    report.errors = {"workflows: exists", "agent-sessions: bad"};
    // A partial relocation says what already follows the new path.
    EXPECT_EQ(report.summary(), "Relocation failed: workflows: exists; agent-sessions: bad. Already moved: 3 memories, "
                                "1 board file, 2 assistant conversations, 4 session paths.");
    EXPECT_TRUE(report.movedAnything());
    WorkspaceRelocation::Report none;
    // A count of 0 isn't a move, so movedAnything stays false and the summary leaves out its
    // "Already moved" part.
    none.memoriesMoved = 0;
    none.errors = {"workflows: exists"};
    EXPECT_FALSE(none.movedAnything());
    EXPECT_EQ(none.summary(), "Relocation failed: workflows: exists");
}

// A memory server that repoints 5 memories of /old/home, counting its calls.
struct MemoryServer {
    // Atomic so that a test can read it while the handler counts on another thread. It is declared
    // before the server, so it is ready before the first request and is destroyed after the
    // server.
    std::atomic<int> calls{0};
    testing::LoopbackHTTPServer server{[this](const testing::RecordedRequest& r) {
        // Counted before the checks, so a refused request shows up too. A test that expects 0
        // calls therefore proves that nothing was sent.
        ++calls;
        if (r.path() != "/mcp" || r.header("Authorization") != "Bearer secret-token-0123456789") return testing::json(401, "{}");
        auto body = Json::parse(r.body);
        // The source folder must match, so a result of 5 also shows that the right one was asked
        // for. The target isn't checked here; the sidebar test's own server does that.
        if (body["params"]["name"] != "memory_relocate" || body["params"]["arguments"]["from"] != "/old/home")
            return testing::json(400, "{}");
        return testing::CannedResponse{
            200, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\","
                 "\"text\":\"{\\\"moved\\\":{\\\"notes\\\":5}}\"}]}}\n\n",
            {{"Content-Type", "text/event-stream"}}};
    }};
    // The config is written in the body because the port comes from the server member, which is
    // built by then.
    MemoryServer() { writeMemoryConfig(server.port()); }
    // Without this a later test would find the port of a server that is gone. The reachability
    // cache isn't reset here, so a test that needs the server down does that itself.
    ~MemoryServer() { fs::remove(MemoryServerConfig::defaultURL()); }
};

// Two local projects with board files, a remote one, and session records under /old/home.
struct Projects {
    fs::path instance = testing::makeTempDir("instance");
    // Sized up front, since the constructor fills the entries by index.
    std::vector<WorkspaceSpace> spaces = std::vector<WorkspaceSpace>(3);
    Projects() {
        spaces[0].path = "/old/home/app";
        spaces[1].path = "/old/home/site";
        spaces[2].path = "/old/home/remote";
        // The remote project gets no board file, so the two moved files the tests expect are those
        // of app and site.
        spaces[2].remoteHostID = "host-1";
        testing::writeFile(board("/old/home/app"), "boards of app");
        testing::writeFile(board("/old/home/site"), "boards of site");
        // s1 has two paths under /old/home and s2 has none. Rewrites are counted by path and not
        // by record, hence the 2 in the tests below.
        testing::writeFile(instance / "agent-sessions.json",
                           R"([{"id":"s1","cwd":"/old/home/app","worktreePath":"/old/home/app/.wt/x"},{"id":"s2","cwd":"/tmp"}])");
    }
    // The file name is derived from the project's path, so a relocation renames the file. Called
    // with the new path, this gives the place where the file should end up.
    fs::path board(const std::string& project) const {
        return instance / "workflows" / (ProjectRelocator::workflowSlug(project) + ".json");
    }
    std::string sessions() const { return testing::readFile(instance / "agent-sessions.json"); }
};

TEST(WorkspaceRelocation, MovesMemoriesFilesAndSessionPaths) {
    MemoryServer memory;
    Projects p;
    std::vector<std::string> phases;
    // The moved folder is the parent of the projects: one call takes /old/home/app to
    // /new/home/app and /old/home/site to /new/home/site.
    auto report = WorkspaceRelocation::relocate("/old/home", "/new/home", p.spaces, p.instance,
                                                [&](const std::string& phase) { phases.push_back(phase); });
    EXPECT_TRUE(report.errors.empty()) << report.summary();
    EXPECT_EQ(report.memoriesMoved, 5);
    EXPECT_EQ(report.movedFiles.size(), 2u);
    EXPECT_EQ(testing::readFile(p.board("/new/home/app")), "boards of app");
    EXPECT_EQ(testing::readFile(p.board("/new/home/site")), "boards of site");
    EXPECT_FALSE(fs::exists(p.board("/old/home/app")));
    EXPECT_EQ(report.sessionPathsRewritten, 2);
    auto sessions = Json::parse(p.sessions());
    EXPECT_EQ(sessions[0]["cwd"], "/new/home/app");
    EXPECT_EQ(sessions[0]["worktreePath"], "/new/home/app/.wt/x");
    // /tmp isn't under the moved folder and must stay as it was.
    EXPECT_EQ(sessions[1]["cwd"], "/tmp");
    EXPECT_EQ(report.summary(), "Moved 5 memories, 2 board files, 2 session paths.");
    EXPECT_EQ(phases.size(), 4u);
}

// A taken target is found before anything moves: memories, files and sessions all stay.
TEST(WorkspaceRelocation, ATakenTargetStopsTheRelocationBeforeAnythingMoves) {
    // The server is up on purpose: 0 calls then means that the relocation held back, not that
    // nobody was there to ask.
    MemoryServer memory;
    Projects p;
    // Only the target of site is taken, yet the file of app must stay as well, so filesNotMoved
    // lists both.
    testing::writeFile(p.board("/new/home/site"), "already here");
    std::string sessionsBefore = p.sessions();
    auto report = WorkspaceRelocation::relocate("/old/home", "/new/home", p.spaces, p.instance);
    EXPECT_EQ(memory.calls, 0);
    // Tests that the count is unset, not that it is 0, because the server was never asked.
    EXPECT_FALSE(report.memoriesMoved);
    EXPECT_TRUE(report.movedFiles.empty());
    EXPECT_EQ(report.filesNotMoved.size(), 2u);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "workflows: the file \"" + p.board("/new/home/site").filename().string() +
                                    "\" already exists");
    EXPECT_FALSE(report.movedAnything());
    EXPECT_EQ(testing::readFile(p.board("/old/home/app")), "boards of app");
    EXPECT_EQ(testing::readFile(p.board("/new/home/site")), "already here");
    EXPECT_EQ(p.sessions(), sessionsBefore);
}

// A move that fails midway (its file vanished) is reported with what did move.
TEST(WorkspaceRelocation, APartialFailureReportsWhatMovedAndWhatDidNot) {
    MemoryServer memory;
    Projects p;
    auto report = WorkspaceRelocation::relocate("/old/home", "/new/home", p.spaces, p.instance,
                                                [&](const std::string& phase) {
                                                    // rfind with position 0 is a prefix test. The phase
                                                    // is announced before its files move, so the file
                                                    // can be taken away in between, when the relocation
                                                    // is already under way.
                                                    if (phase.rfind("Moving board", 0) == 0) fs::remove(p.board("/old/home/site"));
                                                });
    EXPECT_EQ(report.memoriesMoved, 5);
    ASSERT_EQ(report.movedFiles.size(), 1u);
    ASSERT_EQ(report.filesNotMoved.size(), 1u);
    EXPECT_EQ(report.filesNotMoved[0].from, p.board("/old/home/site").string());
    ASSERT_EQ(report.errors.size(), 1u);
    // Only the start is compared, up to the file name; the reason that follows is left open.
    EXPECT_EQ(report.errors[0].rfind("workflows: " + p.board("/old/home/site").filename().string() + ": ", 0), 0u);
    EXPECT_TRUE(report.movedAnything());
    // The failed file doesn't stop the step for the session paths, nor does it undo the memories.
    EXPECT_EQ(report.sessionPathsRewritten, 2);
    EXPECT_NE(report.summary().find(". Already moved: 5 memories, 1 board file, 2 session paths."), std::string::npos)
        << report.summary();
}

// A coroutine keeps its reference parameters as references across co_await, so the caller must
// keep all five arguments alive until `out` is set.
QCoro::Task<> awaitRelocation(const Projects& p, QObject& context, std::vector<QString>& phases, bool& onGuiThread,
                              std::optional<WorkspaceRelocation::Report>& out) {
    auto report = co_await WorkspaceRelocation::relocateInBackground(
        "/old/home", "/new/home", p.spaces, p.instance,
        [&](QString phase) {
            // Once false it stays false, so a single callback on a wrong thread is enough to fail
            // the test.
            onGuiThread = onGuiThread && QThread::currentThread() == context.thread();
            phases.push_back(phase);
        },
        &context);
    // Set last, because the test takes a value here as the sign that the relocation has ended.
    out = report;
}

TEST(WorkspaceRelocation, RunsOffTheGuiThreadWithProgressOnIt) {
    testing::shellApp();
    MemoryServer memory;
    Projects p;
    QObject context;
    std::vector<QString> phases;
    bool onGuiThread = true;
    std::optional<WorkspaceRelocation::Report> report;
    auto task = awaitRelocation(p, context, phases, onGuiThread, report);
    ASSERT_TRUE(testing::pumpUntil([&] { return report.has_value(); }));
    // Delivers progress calls that may still be queued for this thread when the report arrives;
    // without it fewer than four phases might be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(report->memoriesMoved, 5);
    EXPECT_EQ(report->movedFiles.size(), 2u);
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(phases.size(), 4u);
}

// Without a memory server the files and session paths follow the new path at once; the memories
// wait in the instance root and move when the server is back.
TEST(WorkspaceRelocation, WithoutTheMemoryServerTheMemoriesWaitForIt) {
    // Both steps are needed to make the server count as down: an earlier test may have left its
    // answer in the cache.
    fs::remove(MemoryServerConfig::defaultURL());
    MemoryServerConfig::resetReachabilityCache();
    Projects p;
    auto report = WorkspaceRelocation::relocate("/old/home", "/new/home", p.spaces, p.instance);
    EXPECT_TRUE(report.errors.empty()) << report.summary();
    EXPECT_FALSE(report.memoriesMoved);
    EXPECT_TRUE(report.memoriesPending);
    EXPECT_EQ(report.movedFiles.size(), 2u);
    EXPECT_EQ(report.sessionPathsRewritten, 2);
    EXPECT_EQ(report.summary(), "Moved 2 board files, 2 session paths. Memories will move when the memory server is back.");
    EXPECT_EQ(WorkspaceRelocation::pendingMemoryMoves(p.instance),
              (std::vector<WorkspaceRelocation::PendingMemoryMove>{{"/old/home", "/new/home"}}));
    EXPECT_EQ(WorkspaceRelocation::movePendingMemories(p.instance), 0);  // still down: kept
    EXPECT_EQ(WorkspaceRelocation::pendingMemoryMoves(p.instance).size(), 1u);

    // Its constructor writes the config and resets the cache, so the next attempt looks for the
    // server afresh.
    MemoryServer memory;
    EXPECT_EQ(WorkspaceRelocation::movePendingMemories(p.instance), 5);
    EXPECT_EQ(memory.calls, 1);
    // The list goes away once its move has succeeded, so the second attempt returns 0 and the
    // server still sees only one call.
    EXPECT_FALSE(fs::exists(WorkspaceRelocation::pendingMemoryFile(p.instance)));
    EXPECT_EQ(WorkspaceRelocation::movePendingMemories(p.instance), 0);
    EXPECT_EQ(memory.calls, 1);

    // A damaged list is bad input: nothing is sent and it is left for the user.
    testing::writeFile(WorkspaceRelocation::pendingMemoryFile(p.instance), "{not json");
    EXPECT_EQ(WorkspaceRelocation::movePendingMemories(p.instance), 0);
    EXPECT_EQ(memory.calls, 1);
}

// The relocate flow of the window's sidebar with the memory server down: the workspace follows
// its folder at once, and the memories follow once the server answers.
TEST(WorkspaceRelocation, TheSidebarRelocatesWithoutTheMemoryServer) {
    testing::shellApp();
    fs::remove(MemoryServerConfig::defaultURL());
    MemoryServerConfig::resetReachabilityCache();
    const fs::path instance = AppPaths::instanceRoot();
    // The window works on the instance root of the process and not on a scratch folder, so a list
    // left by an earlier test must go first.
    fs::remove(WorkspaceRelocation::pendingMemoryFile(instance));
    const std::string oldPath = "/old/home/app", newPath = "/new/home/app";
    const fs::path board = instance / "workflows" / (ProjectRelocator::workflowSlug(oldPath) + ".json");
    testing::writeFile(board, "boards of app");

    ThemeModel theme{ThemeModel::Values{}, false};
    WorkspaceState state;
    state.spaces = {WorkspaceSpace::make("app", "app", "", WorkspaceSpace::Tint::blue, oldPath)};
    state.spaces[0].tabs = {WorkspaceTab::make("main", "main")};
    state.selectedSpaceID = "app";
    WindowModel window(theme, state, false, false);
    QQuickView view;
    view.setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.resize(1000, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* sidebar = testing::findItem(view.rootObject(), "WorkspaceBarView")->property("sidebar").value<WorkspaceSidebarController*>();
    ASSERT_TRUE(sidebar);
    // The path /new/home/app isn't a real folder, so the existence check is made to say yes. The
    // dialogs below answer at once, so none of them waits for a user.
    sidebar->services.exists = [](const std::string&) { return true; };
    sidebar->services.chooseFolder = [&](const std::string&, const std::string&, const std::string&) {
        return testing::answered(std::optional<std::string>(newPath));
    };
    sidebar->services.confirm = [](const std::string&, const std::string&, const std::string&) { return testing::answered(true); };
    std::vector<std::string> alerts;
    sidebar->services.alert = [&](bool warning, const std::string& message, const std::string& informative) {
        alerts.push_back((warning ? "warning: " : "") + message + " / " + informative);
        return testing::answered();
    };
    // Tries the waiting memories again every 50 ms, so that the test sees the retry soon after the
    // server comes up.
    sidebar->setPendingMemoryRetry(std::chrono::milliseconds(50));

    QSignalSpy finished(sidebar, &WorkspaceSidebarController::relocateFinished);
    testing::click(view, testing::findItem(view.rootObject(), "WorkspaceRow:app"), Qt::RightButton);
    QQuickItem* item = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        item = testing::findItem(view.contentItem(), "WorkspaceMenu:relocate");
        // The menu item can be found before it is laid out. A click needs its real position, hence
        // the wait for a height.
        return item && item->isVisible() && item->height() > 0;
    }));
    testing::click(view, item);
    // wait() reports only signals that arrive after it is called, so the count is looked at first
    // in case the relocation has already finished.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    EXPECT_EQ(window.state().spaces[0].path, newPath);
    ASSERT_EQ(alerts.size(), 1u);
    // The missing "warning: " prefix is part of the check: memories that have to wait are no
    // failure.
    EXPECT_EQ(alerts[0], "Relocated \u201capp\u201d / Moved 1 board file. Memories will move when the memory server is back.");
    EXPECT_FALSE(fs::exists(board));
    ASSERT_EQ(WorkspaceRelocation::pendingMemoryMoves(instance).size(), 1u);

    std::atomic<int> calls{0};
    testing::LoopbackHTTPServer server{[&](const testing::RecordedRequest& r) {
        ++calls;
        auto body = Json::parse(r.body);
        if (body["params"]["arguments"]["from"] != oldPath || body["params"]["arguments"]["to"] != newPath)
            return testing::json(400, "{}");
        return testing::json(200, R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"moved\":{\"notes\":3}}"}]}})");
    }};
    // Only now does a config name a port, so the retries made before this point had no server to
    // reach.
    writeMemoryConfig(server.port());
    EXPECT_TRUE(testing::pumpUntil([&] { return !fs::exists(WorkspaceRelocation::pendingMemoryFile(instance)); }));
    // The retry stops after its success: the move is sent once and not repeated.
    EXPECT_EQ(calls, 1);
    fs::remove(MemoryServerConfig::defaultURL());
}

}  // namespace
}  // namespace kestrune
