// The broker on virtual time: parking, answers, the time-out and standing grants.
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "Agents/ApprovalBroker.h"
#include "Support/Scheduler.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Decision = std::optional<AgentApprovalDecision>;

struct BrokerFixture : ::testing::Test {
    ManualScheduler scheduler;
    ApprovalBroker broker{scheduler};

    // Starts a request; the returned slot fills in when it is decided.
    std::shared_ptr<Decision> ask(const std::string& id, const std::string& tool, const std::string& pane) {
        auto slot = std::make_shared<Decision>();
        broker.request(id, tool, "{}", pane, [slot](AgentApprovalDecision d) { *slot = d; });
        return slot;
    }
};

TEST(ApprovalBrokerTimeout, IsClampedAtCreation) {
    ManualScheduler s;
    struct Case {
        double given, used;
    } cases[] = {{1000, 540}, {540, 540}, {300, 300}, {0, 0.001}, {-5, 0.001},
                 {std::numeric_limits<double>::quiet_NaN(), 0.001}, {std::numeric_limits<double>::infinity(), 540}};
    for (auto c : cases) EXPECT_EQ(ApprovalBroker(s, c.given).timeout(), c.used) << c.given;
    EXPECT_EQ(ApprovalBroker(s).timeout(), 300);
    EXPECT_LT(ApprovalBroker::maxTimeout, ApprovalBroker::hookTimeout);
}

TEST_F(BrokerFixture, ParksUntilResolvedAndResolvesOnlyOnce) {
    auto d = ask("r1", "Bash", "A");
    scheduler.runPending();
    EXPECT_FALSE(d->has_value());
    EXPECT_EQ(broker.pending(), (std::vector<ApprovalBroker::Pending>{{"r1", "Bash", "{}", "A"}}));
    EXPECT_TRUE(broker.resolve("r1", AgentApprovalDecision::allowOnce));
    EXPECT_EQ(*d, AgentApprovalDecision::allowOnce);
    EXPECT_TRUE(broker.pending().empty());
    EXPECT_FALSE(broker.resolve("r1", AgentApprovalDecision::deny));
    EXPECT_FALSE(broker.resolve("never", AgentApprovalDecision::deny));
    EXPECT_EQ(*d, AgentApprovalDecision::allowOnce);
    // The answered request's timer is gone: nothing fires later.
    scheduler.advance(600s);
    EXPECT_EQ(*d, AgentApprovalDecision::allowOnce);
    // allowOnce leaves no grant behind.
    EXPECT_FALSE(ask("r2", "Bash", "A")->has_value());
}

TEST_F(BrokerFixture, UnansweredRequestIsDeniedAtTheTimeOut) {
    auto d = ask("r1", "Bash", "A");
    scheduler.advance(299s);
    EXPECT_FALSE(d->has_value());
    scheduler.advance(1s);
    EXPECT_EQ(*d, AgentApprovalDecision::deny);
    EXPECT_TRUE(broker.pending().empty());
    EXPECT_FALSE(broker.resolve("r1", AgentApprovalDecision::allowOnce));
}

TEST_F(BrokerFixture, SameIdDeniesTheOlderRequestAndTheNewerKeepsItsOwnTimer) {
    auto first = ask("r1", "Bash", "A");
    scheduler.advance(200s);
    auto second = ask("r1", "Edit", "A");
    EXPECT_EQ(*first, AgentApprovalDecision::deny);
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(broker.pending(), (std::vector<ApprovalBroker::Pending>{{"r1", "Edit", "{}", "A"}}));
    // The first request's deadline passes without touching the second.
    scheduler.advance(150s);
    EXPECT_FALSE(second->has_value());
    scheduler.advance(150s);
    EXPECT_EQ(*second, AgentApprovalDecision::deny);
}

TEST_F(BrokerFixture, SessionGrantsArePerPaneAndToolUntilCleared) {
    auto d = ask("r1", "Bash", "A");
    broker.resolve("r1", AgentApprovalDecision::allowForSession);
    EXPECT_EQ(*d, AgentApprovalDecision::allowForSession);

    // Granted at once, whatever the detail, and never listed.
    std::optional<AgentApprovalDecision> again;
    broker.request("r2", "Bash", "rm -rf build", "A", [&](AgentApprovalDecision x) { again = x; });
    EXPECT_EQ(again, AgentApprovalDecision::allowForSession);
    EXPECT_TRUE(broker.pending().empty());

    // Another pane (even one whose id starts with "A"), or another tool, still asks.
    auto otherPane = ask("r3", "Bash", "B");
    auto prefixPane = ask("r4", "Bash", "AB");
    auto otherTool = ask("r5", "Edit", "A");
    EXPECT_FALSE(otherPane->has_value());
    EXPECT_FALSE(prefixPane->has_value());
    EXPECT_FALSE(otherTool->has_value());
    EXPECT_EQ(broker.pending().size(), 3u);

    // Clearing a pane whose id is a prefix of another's leaves the other's grants.
    broker.resolve("r4", AgentApprovalDecision::allowForSession);
    broker.clearGrants("A");
    EXPECT_FALSE(ask("r6", "Bash", "A")->has_value());
    EXPECT_EQ(*ask("r7", "Bash", "AB"), AgentApprovalDecision::allowForSession);
}

TEST(ApprovalBrokerLifetime, DestroyedBrokerLeavesNoTimerBehind) {
    ManualScheduler s;
    Decision d;
    {
        ApprovalBroker b(s, 1);
        b.request("r1", "Bash", "", "A", [&](AgentApprovalDecision x) { d = x; });
    }
    s.advance(10s);
    EXPECT_FALSE(d.has_value());
    EXPECT_EQ(s.pendingCount(), 0u);
}

}  // namespace
}  // namespace kestrune
