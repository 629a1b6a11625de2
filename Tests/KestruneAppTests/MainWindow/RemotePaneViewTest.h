#pragma once
// A window over a remote workspace on a real sshd on 127.0.0.1, with the daemon installed there:
// its panes' screens, statuses and attention rows, the host's codex seeded to talk to the tests'
// model service.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoroTask>

#include <QQuickView>
#include <QTest>

#include "../Panes/PanesTestSupport.h"
#include "../Remote/SSHTestServer.h"
#include "Agents/AgentStatusArtifacts.h"
#include "../Shell/QuickTestItems.h"
#include "RealAgentPaneTest.h"
#include "DesignSystem/ThemeModel.h"
#include "LoopbackModelService.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Remote/RemoteInstaller.h"
#include "Remote/RemotePaneCloses.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnelManager.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "CommandLineRun.h"
#include "ConfirmationAnswer.h"
#include "Shell/AppDelegate.h"
#include "ShowContent.h"
#include "Support/AppPaths.h"
#include "Support/JSON.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"

namespace kestrune::testing {

class RemotePaneViewTest : public LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        server = std::make_unique<testing::SSHTestServer>();
        if (!server->problem().empty()) GTEST_SKIP() << server->problem();
        savedSpec = SSHTunnelManager::shared().makeSpec;
        SSHTunnelManager::shared().makeSpec = server->makeSpec();
    }
    void TearDown() override {
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        if (server && server->problem().empty()) {
            SSHTunnelManager::shared().disconnectAll();
            SSHTunnelManager::shared().makeSpec = savedSpec;
        }
        UserDefaults::standard().remove(RemoteHostsStore::defaultsKey);
        UserDefaults::standard().remove(RemotePaneCloses::defaultsKey);
        RemotePaneCloses::shared().resume();  // none left for the next test
        LocalDaemonTest::TearDown();
    }
    void install() {
        RemoteInstaller installer;
        installer.run = server->runner();
        installer.install(host, testing::binDir() / "kestrune-ptyd");
        ASSERT_TRUE(pumpUntil([&] { return !installer.phase().running(); }, std::chrono::seconds(90)));
        ASSERT_EQ(installer.phase().step, RemoteInstaller::Step::done) << installer.phase().describe();
    }
    // The window with one remote workspace on `host` and a terminal pane in it.
    // The saved state: one remote workspace on `host`, in `folder`, with one pane in it.
    // `started`: a claude pane the user has just added (a codex one always is).
    WorkspaceState saved(AgentPane::Kind kind = AgentPane::Kind::terminal, const std::string& folder = "/root",
                         bool started = false) {
        WorkspaceState s;
        s.addRemoteWorkspace(host.id, folder, host.label);
        if (kind == AgentPane::Kind::codex || started) {
            // A new agent pane starts by itself, as the user added it.
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string(kind == AgentPane::Kind::codex ? "Remote codex" : "Remote claude");
            paneID = s.addAgentPane(defaultLaunchProfile(kind), options);
            return s;
        }
        // A terminal starts by itself; an agent restored from an earlier run waits to be reattached.
        paneID = s.addAgentPane(kind, kind == AgentPane::Kind::terminal, std::nullopt, std::nullopt, std::string("Remote pane"));
        return s;
    }
    void open(AgentPane::Kind kind = AgentPane::Kind::terminal) { openState(saved(kind)); }
    void openWindow(const WorkspaceState& s) {
        ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
        window = std::make_unique<WindowModel>(theme, s, true, false);
        view = testing::showContent(*window, {1200, 700}, true);
        window->content()->configureOnAppear();
    }
    void openState(const WorkspaceState& s) {
        ASSERT_NO_FATAL_FAILURE(openWindow(s));
        ASSERT_TRUE(pumpUntil([&] { return paneHost() != nullptr; }));
    }
    // A process the application's last run left on the host for `pane`; its pid there.
    int32_t spawnAsEarlierRun(const std::string& pane, const std::string& script) {
        SSHTunnelManager earlier(testing::makeTempDir("earlier-run"));
        earlier.makeSpec = server->makeSpec();
        SSHTunnel* t = earlier.tunnel(host);
        t->connect();
        EXPECT_TRUE(pumpUntil([&] { return t->state().phase == SSHTunnel::Phase::connected; }, std::chrono::seconds(30)));
        auto spawned = t->client()->call<PTYDaemonMethod::spawn>(
            PTYSpawnParams{pane, "/bin/sh", {"-c", script}, {{"TERM", "xterm-256color"}}, 24, 80});
        EXPECT_TRUE(spawned && spawned->ok);
        t->disconnect();
        return spawned && spawned->ok ? spawned->pid : 0;
    }
    bool aliveOnHost(int32_t pid) const { return server->runs(pid); }
    QString rosterValue(const std::string& pane, const char* name, const char* property) const {
        QQuickItem* row = testing::findVisibleItem(view->contentItem(), QString::fromStdString("AttentionRosterRow:" + pane));
        QQuickItem* item = row ? testing::findVisibleItem(row, name) : nullptr;
        return item ? item->property(property).toString() : QString("(none)");
    }
    TerminalHost* paneHost() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    std::string screen() const { return paneHost() ? paneHost()->readScreen(40) : "(no host)"; }
    bool shows(const std::string& text) const { return testing::showsWrappedOrNot(screen(), text); }
    SSHTunnel& tunnel() { return *RemoteWorkspaces::shared().tunnel(host.id); }
    QString cardText(const char* name) const {
        QQuickItem* item = testing::findVisibleItem(view->contentItem(), name);
        return item ? item->property("text").toString() : QString();
    }
    bool visible(const char* name) const { return testing::findVisibleItem(view->contentItem(), name) != nullptr; }
    void press(const char* name) {
        QQuickItem* item = testing::findVisibleItem(view->contentItem(), name);
        ASSERT_NE(item, nullptr) << name;
        testing::click(view.get(), item);
    }
    QString badge() const {
        QQuickItem* header = testing::findVisibleItem(view->contentItem(), "PaneHeaderRow");
        QQuickItem* item = header ? testing::findVisibleItem(header, "StatusBadge") : nullptr;
        return item ? item->property("status").toString() : QString("(none)");
    }
    void type(const QString& text) {
        paneHost()->terminalView()->forceActiveFocus();
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
        QTest::keyClick(view.get(), Qt::Key_Return);
    }

    AgentPane::Status status() const { return window->state().findPane(paneID)->status; }
    AgentPane::Status statusOf(const std::string& id) const { return window->state().findPane(id)->status; }
    // The status on a pane's attention row; none when it has none.
    std::optional<std::string> rosterStatus(const std::string& id) const {
        QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + id));
        if (!row) return std::nullopt;
        QVariant value = row->property("row");
        if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
        return value.toMap().value("status").toString().toStdString();
    }
    // The host's user: past codex's first run, codex on the login PATH, the key in the profile.
    void seedRemoteCodex(const testing::LoopbackModelService& service, const std::string& folder) {
        std::filesystem::create_directories(server->home() / std::filesystem::path(folder).filename());
        testing::realAgents::seedHome(server->home(), service, {folder});
        const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
        testing::writeFile(server->home() / ".profile",
                           "export PATH=" + quoted(testing::realAgents::program(testing::RealAgent::codex)->parent_path().string()) +
                               ":\"$PATH\"\nexport KESTRUNE_TEST_MODEL_KEY=" + quoted(testing::realAgents::apiKey()) + "\n");
    }
    // The host's user: past claude's first run in `folder`, claude on the login PATH, the tests'
    // service in the profile; its hooks also log to `hookLog` on the host when one is given.
    void seedRemoteClaude(const testing::LoopbackModelService& service, const std::string& folder,
                          std::optional<std::filesystem::path> hookLog = std::nullopt) {
        std::filesystem::create_directories(server->home() / std::filesystem::path(folder).filename());
        testing::realAgents::seedHome(server->home(), service, {folder}, {}, hookLog);
        const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
        std::string profile = "export PATH=" +
                              quoted(testing::realAgents::program(testing::RealAgent::claude)->parent_path().string()) + ":\"$PATH\"\n";
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"ANTHROPIC_BASE_URL", service.baseURL()}, {"ANTHROPIC_API_KEY", testing::realAgents::apiKey()},
                 {"DISABLE_TELEMETRY", "1"}, {"DISABLE_AUTOUPDATER", "1"}, {"DISABLE_ERROR_REPORTING", "1"},
                 {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"CLAUDE_CODE_MAX_RETRIES", "2"}, {"IS_SANDBOX", "1"}})
            profile += "export " + name + "=" + quoted(value) + "\n";
        testing::writeFile(server->home() / ".profile", profile);
    }
    // The host's user: opencode on the login PATH, talking to the tests' service, kept off the
    // network as at home. Its configuration goes where the host's opencode reads it.
    void seedRemoteOpencode(const testing::LoopbackModelService& service, const std::string& folder) {
        std::filesystem::create_directories(server->home() / std::filesystem::path(folder).filename());
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const std::string savedXDG = xdg ? xdg : "";
        ::unsetenv("XDG_CONFIG_HOME");
        testing::realAgents::seedHome(server->home(), service, {folder});
        if (xdg) ::setenv("XDG_CONFIG_HOME", savedXDG.c_str(), 1);
        const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
        std::string profile = "export PATH=" +
                              quoted(testing::realAgents::program(testing::RealAgent::opencode)->parent_path().string()) + ":\"$PATH\"\n";
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"KESTRUNE_TEST_MODEL_KEY", testing::realAgents::apiKey()}, {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
                 {"OPENCODE_DISABLE_MODELS_FETCH", "1"}, {"OPENCODE_DISABLE_LSP_DOWNLOAD", "1"},
                 {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"}, {"npm_config_offline", "true"}})
            profile += "export " + name + "=" + quoted(value) + "\n";
        testing::writeFile(server->home() / ".profile", profile);
    }
    // Types `text` into the pane's `agent` as a user does and sends it.
    void submitTo(testing::RealAgent agent, const testing::LoopbackModelService& service, const QString& text) {
        paneHost()->terminalView()->forceActiveFocus();
        ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, agent, text));
        testing::pressReturn(*view, agent, service, service.requestCount());
    }
    void submitToClaude(const testing::LoopbackModelService& service, const QString& text) {
        paneHost()->terminalView()->forceActiveFocus();
        ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, testing::RealAgent::claude, text));
        testing::pressReturn(*view, testing::RealAgent::claude, service, service.requestCount());
    }
    void submitToCodex(const testing::LoopbackModelService& service, const QString& text) {
        paneHost()->terminalView()->forceActiveFocus();
        ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, testing::RealAgent::codex, text));
        testing::pressReturn(*view, testing::RealAgent::codex, service, service.requestCount());
    }

    std::unique_ptr<testing::SSHTestServer> server;
    SSHTunnel::MakeSpec savedSpec;
    RemoteHost host;
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string paneID;
};

}  // namespace kestrune::testing
