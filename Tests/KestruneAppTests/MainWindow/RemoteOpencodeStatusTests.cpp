// The real opencode on a host over the real sshd: the host's daemon writes its status plugin where
// that opencode loads it, and relays what the plugin tells, the notes beside its words too. A
// retry it waits out and the failure it gives up with read as they do on this machine.
#include "Agents/OpencodePlugin.h"
#include "Panes/AgentStatusCenter.h"
#include "Review/MergeGate.h"
#include "RemotePaneViewTest.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

class RemoteOpencodeStatusTest : public testing::RemotePaneViewTest {
protected:
    void SetUp() override {
        RemotePaneViewTest::SetUp();
        if (IsSkipped()) return;
        KESTRUNE_REQUIRE_AGENT(testing::RealAgent::opencode);
    }
    // A shell on the host, and an opencode pane the user adds beside it once the window is open.
    void start() {
        host = server->host("ropencode");
        ASSERT_NO_FATAL_FAILURE(install());
        const std::string folder = "/root/project";
        seedRemoteOpencode(service, folder);
        WorkspaceState s;
        s.addRemoteWorkspace(host.id, folder, host.label);
        shellID = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Remote shell"));
        ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
        window = std::make_unique<WindowModel>(theme, s, true, true);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString&, const QString& to) {
                             if (pane.toStdString() == paneID) applied.push_back(to.toStdString());
                         });
        view = testing::showContent(*window, {1400, 800}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        window->change([&](WorkspaceState& state) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string("Remote opencode");
            paneID = state.addAgentPane(defaultLaunchProfile(AgentPane::Kind::opencode), options);
        });
        ASSERT_TRUE(pumpUntil([&] { return paneHost() != nullptr; }));
        ASSERT_TRUE(pumpUntil([&] { return testing::readyScreen(screen(), testing::RealAgent::opencode); }, std::chrono::seconds(120)))
            << screen();
    }
    void lookAway() { window->change([&](WorkspaceState& s) { s.selectAgentPane(shellID); }); }
    QQuickItem* row() const {
        return testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
    }
    std::string rosterDigest() const {
        QQuickItem* digest = row() ? testing::findItem(row(), "AttentionRosterDigest") : nullptr;
        return digest ? digest->property("text").toString().toStdString() : "(no row)";
    }
    // The tooltip of the pane's header badge, when the pane is shown.
    std::string headerHelp() const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "AgentPaneView") {
                QObject* controller = item->property("controller").value<QObject*>();
                if (controller && controller->property("paneID").toString().toStdString() == paneID)
                    return testing::findItem(item, "StatusBadge");
            }
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* hit = find(child)) return hit;
            return nullptr;
        };
        QQuickItem* badge = find(view->rootObject());
        return badge ? badge->property("help").toString().toStdString() : "(not shown)";
    }
    nlohmann::json statusJSON() const {
        return nlohmann::json::parse(testing::commandLine({"status", QString::fromStdString(paneID), "--json"}), nullptr, false);
    }

    testing::LoopbackModelService service;
    std::string shellID;
    std::vector<std::string> applied;
};

// A 500 on every attempt: while opencode retries, the turn is at work and the header, the
// attention row and `status` say it retries and why; once it gives up the turn has failed, with
// opencode's own words, and nothing says it retries any more.
TEST_F(RemoteOpencodeStatusTest, RetryingIsWorkGivingUpIsAFailedTurn) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The plugin opencode loaded there is ours, written by the host's daemon.
    EXPECT_EQ(testing::readFile(server->home() / ".config/opencode/plugin/kestrune.js"), OpencodePlugin::body);
    service.setRetryAfter(std::chrono::seconds(5));
    EXPECT_EQ(wireName(status()), "idle") << "at its prompt";
    ASSERT_NO_FATAL_FAILURE(submitTo(testing::RealAgent::opencode, service, "this will FAIL"));
    ASSERT_TRUE(pumpUntil([&] { return service.countOf(Turn::fail) >= 2; }, std::chrono::seconds(90)))
        << service.countOf(Turn::fail) << " attempts, screen:\n" << screen();
    ASSERT_TRUE(pumpUntil([&] { return shows("retrying"); }, std::chrono::seconds(30))) << screen();
    EXPECT_EQ(status(), S::running);
    EXPECT_TRUE(pumpUntil([&] { return headerHelp().find("Running \u2014 retrying (attempt ") != std::string::npos; }))
        << headerHelp();
    lookAway();
    EXPECT_TRUE(pumpUntil([&] { return rosterDigest().rfind("retrying (attempt ", 0) == 0; })) << rosterDigest();
    EXPECT_NE(rosterDigest().find(": Internal server error"), std::string::npos) << rosterDigest();
    EXPECT_EQ(statusJSON().value("status", ""), "running") << statusJSON().dump();
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0]));
    EXPECT_EQ(applied, (std::vector<std::string>{"running"}));

    // What the pane read on its way, when it did not end failed: a failed read over, or none.
    const auto readOnItsWay = [&] {
        std::string all;
        for (const auto& word : applied) all += word + " ";
        return all;
    };
    ASSERT_TRUE(pumpUntil([&] { return status() == S::failed; }, std::chrono::seconds(150)))
        << wireName(status()) << ", having read " << readOnItsWay() << "\n" << screen();
    EXPECT_GE(service.countOf(Turn::fail), 4u);
    EXPECT_TRUE(pumpUntil([&] { return rosterDigest() == "failed: Internal server error (HTTP 500)"; })) << rosterDigest();
    const nlohmann::json told = statusJSON();
    EXPECT_EQ(told.value("status", ""), "failed") << told.dump();
    EXPECT_EQ(told.value("reason", ""), "Internal server error (HTTP 500)") << told.dump();
    window->change([&](WorkspaceState& s) { s.selectAgentPane(paneID); });
    EXPECT_TRUE(pumpUntil([&] { return headerHelp().find("Internal server error (HTTP 500)") != std::string::npos; }))
        << headerHelp();
    EXPECT_EQ(headerHelp().find("retrying"), std::string::npos) << headerHelp();
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "failed"}));
}

}  // namespace
}  // namespace kestrune
