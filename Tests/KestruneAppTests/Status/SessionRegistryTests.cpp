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

TEST(SessionRegistry, DiscoveryFindsTheNewLogAndNeverAnotherPanesSession) {
    app();
    Registry r;
    auto project = r.dir / "claude" / SessionDiscovery::claudeProjectSlug("/work/app");
    r->recordLaunch(r.launch("other", K::claude));
    r->seedSessionIDForTesting("other-session", "other");
    testing::writeFile(project / "other-session.jsonl", "{}\n");
    r->recordLaunch(r.launch("p1", K::claude));
    EXPECT_TRUE(r->hasPendingDiscovery("p1"));
    // The first try finds only the other pane's log; the agent writes its own after it.
    QTest::qWait(80);
    EXPECT_FALSE(r->record("p1")->sessionID);
    testing::writeFile(project / "mine.jsonl", "{}\n");
    ASSERT_TRUE(eventually([&] { return r->record("p1")->sessionID.has_value(); }));
    EXPECT_EQ(*r->record("p1")->sessionID, "mine");
    EXPECT_FALSE(r->hasPendingDiscovery("p1"));

    // Persisted: a registry on the same file sees it.
    r.open();
    EXPECT_EQ(r->record("p1")->sessionID, std::optional<std::string>("mine"));
}

TEST(SessionRegistry, CloseCancelsDiscoveryAndOnlyAgentsWithLogsAreDiscovered) {
    app();
    Registry r;
    r->recordLaunch(r.launch("p1", K::claude));
    r->recordClosed("p1");
    EXPECT_FALSE(r->hasPendingDiscovery("p1"));
    testing::writeFile(r.dir / "claude" / SessionDiscovery::claudeProjectSlug("/work/app") / "late.jsonl", "{}\n");
    QTest::qWait(150);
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

    // A plain launch starts over.
    r->recordLaunch(r.launch("p1", K::codex));
    EXPECT_FALSE(r->record("p1")->sessionID);

    clock += 10s;
    r->recordLaunch(r.launch("p2", K::opencode));
    auto recent = r->recentSessions("/work/app", 5);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].id, "p2");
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
