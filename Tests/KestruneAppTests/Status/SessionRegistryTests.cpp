#include <gtest/gtest.h>

#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "StatusTestSupport.h"
#include "Support/AtomicFile.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using statustest::app;
using statustest::eventually;
using K = AgentPane::Kind;

struct Registry {
    std::filesystem::path dir = testing::makeTempDir("registry");
    std::filesystem::path file = dir / "agent-sessions.json";
    std::unique_ptr<SessionRegistry> registry;
    explicit Registry(bool persists = true) { open(persists); }
    void open(bool persists = true) {
        registry.reset();  // writes what it still holds
        registry = std::make_unique<SessionRegistry>(AgentSessionStore(file), persists);
        registry->discoveryRoots = [this] { return SessionRegistry::Roots{dir / "claude", dir / "codex", dir / "kimi"}; };
        registry->discoveryDelays = {40ms, 120ms, 200ms, 300ms};
    }
    SessionRegistry& operator*() { return *registry; }
    SessionRegistry* operator->() { return registry.get(); }
    SessionRegistry::Launch launch(const std::string& pane, K kind, bool resuming = false) {
        return {pane, "profile-" + std::string(wireName(kind)), kind, "/work/app", std::nullopt, "task", std::string("group-1"), resuming};
    }
};

std::string claudeReport(const std::string& id) { return R"({"hook_event_name":"SessionStart","session_id":")" + id + R"("})"; }
std::string codexReport(const std::string& thread, const std::string& prompt = "fix it") {
    return R"({"type":"agent-turn-complete","thread-id":")" + thread + R"(","input-messages":[")" + prompt + R"("]})";
}

// Panes of one folder, started together and prompted in any order (or late), each take the
// session their own program names; nothing is guessed from the folder's logs, even when another
// pane's log is the newest there. codex's title turn and reports of other programs name none.
TEST(SessionRegistry, EachPaneTakesTheSessionItsOwnProgramReports) {
    app();
    Registry r;
    auto project = r.dir / "claude" / SessionDiscovery::claudeProjectSlug("/work/app");
    for (const char* pane : {"c1", "c2", "c3"}) r->recordLaunch(r.launch(pane, K::claude));
    for (const char* pane : {"x1", "x2", "x3"}) r->recordLaunch(r.launch(pane, K::codex));
    for (const char* pane : {"c1", "c2", "c3", "x1", "x2", "x3"}) EXPECT_FALSE(r->hasPendingDiscovery(pane)) << pane;
    testing::writeFile(project / "stranger.jsonl", "{}\n");
    r->recordSessionReport("c3", claudeReport("s-3"));
    r->recordSessionReport("x2", codexReport("title-thread", "Generate a concise, single-line task title of at most 8 words"));
    r->recordSessionReport("x2", codexReport("t-2"));
    r->recordSessionReport("c1", claudeReport("s-1"));
    r->recordSessionReport("x3", codexReport("t-3"));
    r->recordSessionReport("c2", codexReport("t-9"));  // codex's shape from a claude pane
    r->recordSessionReport("nobody", claudeReport("s-0"));
    EXPECT_EQ(r->record("c1")->sessionID, std::optional<std::string>("s-1"));
    EXPECT_FALSE(r->record("c2")->sessionID);
    EXPECT_EQ(r->record("c3")->sessionID, std::optional<std::string>("s-3"));
    EXPECT_FALSE(r->record("x1")->sessionID);
    EXPECT_EQ(r->record("x2")->sessionID, std::optional<std::string>("t-2"));
    EXPECT_EQ(r->record("x3")->sessionID, std::optional<std::string>("t-3"));
    EXPECT_FALSE(r->record("nobody"));
    // The late one, a minute on; a /clear in claude starts a new session, which the pane follows.
    r->recordSessionReport("c2", claudeReport("s-2"));
    r->recordSessionReport("c1", claudeReport("s-1b"));
    EXPECT_EQ(r->record("c2")->sessionID, std::optional<std::string>("s-2"));
    EXPECT_EQ(r->record("c1")->sessionID, std::optional<std::string>("s-1b"));

    // Persisted: a registry on the same file sees them.
    r.open();
    EXPECT_EQ(r->record("c2")->sessionID, std::optional<std::string>("s-2"));
    EXPECT_EQ(r->record("x3")->sessionID, std::optional<std::string>("t-3"));
}

// kimi reports nothing of its session: its new log is still sought, and a pane's close ends that.
TEST(SessionRegistry, KimiIsDiscoveredAndCloseCancelsIt) {
    app();
    Registry r;
    r->recordLaunch(r.launch("p1", K::kimi));
    EXPECT_TRUE(r->hasPendingDiscovery("p1"));
    r->recordClosed("p1");
    EXPECT_FALSE(r->hasPendingDiscovery("p1"));
    EXPECT_TRUE(r->record("p1")->isClosed);
    EXPECT_FALSE(r->record("p1")->sessionID);
    for (K kind : {K::opencode, K::hermes, K::grok}) {
        r->recordLaunch(r.launch("x", kind));
        EXPECT_TRUE(r->record("x"));
        EXPECT_FALSE(r->hasPendingDiscovery("x")) << wireName(kind);
    }
}

TEST(SessionRegistry, ResumeKeepsIdentityStatusAndRecentSessions) {
    app();
    Registry r(false);
    Date t0 = dates::now() - std::chrono::hours(1);
    Date clock = t0;
    r->now = [&] { return clock; };
    r->recordLaunch(r.launch("p1", K::codex));
    r->seedSessionIDForTesting("s-1", "p1");
    r->recordStatus("p1", AgentPane::Status::running);
    clock += 10s;
    r->recordStatus("p1", AgentPane::Status::running);
    EXPECT_EQ(r->record("p1")->lastSeenAt, t0 + 10s) << "a repeated status still moves lastSeenAt";
    r->recordClosed("p1");
    clock += 10s;
    auto resume = r.launch("p1", K::codex, true);
    resume.comparisonGroupID = "other-group";
    r->recordLaunch(resume);
    auto rec = *r->record("p1");
    EXPECT_EQ(rec.createdAt, t0);
    EXPECT_EQ(rec.sessionID, std::optional<std::string>("s-1"));
    EXPECT_EQ(rec.comparisonGroupID, std::optional<std::string>("group-1"));
    EXPECT_EQ(rec.lastStatus, "idle");
    EXPECT_FALSE(rec.isClosed);
    // A session picked from another record is the one the pane runs now.
    resume.resumedSessionID = "s-other";
    r->recordLaunch(resume);
    EXPECT_EQ(r->record("p1")->sessionID, std::optional<std::string>("s-other"));

    // A plain launch starts over.
    r->recordLaunch(r.launch("p1", K::codex));
    EXPECT_FALSE(r->record("p1")->sessionID);

    clock += 10s;
    r->recordLaunch(r.launch("p2", K::opencode));
    auto recent = r->recentSessions("/work/app", 5);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].id, "p2");
    recent = r->recentSessions("/work/app", 5, K::codex);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].id, "p1");
    EXPECT_TRUE(r->recentSessions("/work/app", 0).empty());
    EXPECT_TRUE(r->recentSessions("/work/app/", 5).empty());
    r->recordStatus("unknown", AgentPane::Status::done);
    EXPECT_FALSE(r->record("unknown"));
}

TEST(SessionRegistry, LoadingDropsOnlyStaleOpenRecords) {
    app();
    Registry r;
    Date old = dates::now() - std::chrono::hours(24 * 15);
    r->now = [&] { return old; };
    r->recordLaunch(r.launch("open-old", K::opencode));
    r->recordLaunch(r.launch("closed-old", K::opencode));
    r->recordClosed("closed-old");
    r->now = [] { return dates::now(); };
    r->recordLaunch(r.launch("fresh", K::opencode));
    r.open();
    EXPECT_FALSE(r->record("open-old"));
    EXPECT_TRUE(r->record("closed-old"));
    EXPECT_TRUE(r->record("fresh"));
}

TEST(SessionRegistry, AnUnreadableStoreLoadsEmptyAndKeepsItsBytes) {
    app();
    Registry r;
    testing::writeFile(r.file, "not json");
    r.open();
    EXPECT_TRUE(r->records().empty());
    r->recordLaunch(r.launch("p1", K::opencode));
    r->waitForWrites();
    // The store copies a file it could not read aside before replacing it.
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(r.dir))
        if (e.path() != r.file && testing::readFile(e.path()) == "not json") kept = true;
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace kestrune
