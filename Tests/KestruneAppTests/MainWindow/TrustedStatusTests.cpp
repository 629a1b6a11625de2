// Statuses a user can trust, in the window with agents that run the hooks the application gives
// them: the real claude and codex first on PATH, talking to the tests' model service, the real
// daemon, the status centre on the instance root.
#include <gtest/gtest.h>

#include <QProcess>
#include <QQuickView>
#include <QTest>
#include <cstdlib>

#include "../Panes/PanesTestSupport.h"
#include "ConfirmationAnswer.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "../Shell/QuickTestItems.h"
#include "Agents/AgentStatusArtifacts.h"
#include "RealAgentPaneTest.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/SkillNoticeCenter.h"
#include "Shell/SidebarBinding.h"
#include "Shell/WindowPaneDriver.h"
#include "Sidebar/RightSidebarController.h"
#include "Support/UserDefaults.h"
#include "Workspace/BuiltinSkills.h"
#include "Platform/PendingDialogs.h"
#include "Automation/AppActions.h"
#include "Automation/AppActionError.h"
#include "Automation/AutomationServer.h"
#include "Panes/TerminalHost.h"
#include "Review/MergeGate.h"
#include "ShowContent.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using K = AgentPane::Kind;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

class TrustedStatusTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        testing::realAgents::seedHome(paths::home(), service, {folder});
        testing::realAgents::useOffline(service);
        LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".zshrc", "");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::realAgents::putOnPath();
        ::setenv("SHELL", "/bin/sh", 1);
    }
    void TearDown() override {
        view.reset();
        window.reset();
        // The sidebar a test opened stays closed for the next window (its view gone first, so it
        // does not follow the change).
        for (const char* key : {RightSidebarController::tabKey, "Kestrune.rightSidebarCollapsed"}) UserDefaults::standard().remove(key);
        LocalDaemonTest::TearDown();
        testing::realAgents::stopLeftovers(paths::home());
        testing::setLoginPATH(savedPath);
    }

    // How long an agent may take to start and take its task up: the program starts from scratch
    // on a machine that may be busy with other tests.
    static constexpr std::chrono::seconds startLimit{90};
    // A window over one workspace whose tab holds an agent started with `task`.
    std::string open(K kind, const std::string& task) {
        WorkspaceState s;
        s.addWorkspace(folder.string());
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.taskSummary = task;
        options.name = std::string(wireName(kind));
        const std::string id = s.addAgentPane(defaultLaunchProfile(kind), options);
        window = std::make_unique<WindowModel>(theme, s, true, false);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString&, const QString& to) {
                             if (pane.toStdString() == paneID) applied.push_back(to.toStdString());
                         });
        paneID = id;
        // As the app does before its window's panes start: claude is given the hook settings.
        EXPECT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        view = testing::showContent(*window, {1100, 640}, true);
        window->content()->configureOnAppear();
        return id;
    }
    S status() const { return window->state().findPane(paneID)->status; }
    TerminalHost* host() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    bool waitForStatus(S wanted) {
        if (pumpUntil([&] { return status() == wanted; }, std::chrono::seconds(40))) return true;
        TerminalHost* h = host();
        ADD_FAILURE() << "status " << wireName(status()) << ", screen:\n" << (h ? h->readScreen(30) : "(no host)");
        return false;
    }
    // Types as a user does, into the pane's terminal.
    void type(const QString& text) {
        TerminalHost* h = host();
        ASSERT_TRUE(h);
        h->terminalView()->forceActiveFocus();
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
    }

    bool screenShows(const std::string& text) const {
        TerminalHost* h = host();
        return h && h->readScreen(40).find(text) != std::string::npos;
    }
    // codex at work says so in its footer; its "Working (" line goes while the answer streams,
    // which on a busy machine may be before the screen was first read.
    bool codexAtWork() const { return screenShows("esc to interrupt"); }
    QQuickItem* paneItem(const QString& name) const {
        return testing::findVisibleItem(view->rootObject(), name);
    }
    // The window's confirmation dialog, once it shows; answered with the button titled `button`.
    bool answerDialog(const QString& button, std::string* message = nullptr) {
        return testing::answerDialog(*window, *view, button, message);
    }

    testing::LoopbackModelService service;
    std::filesystem::path folder = testing::makeTempDir("trusted");
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string paneID, savedPath;
    std::vector<std::string> applied;
};

// Codex reports a turn's end and its questions, never its start: a turn submitted to it, typed
// or sent by automation, shows it working until it says done, and the merge gate sees it busy.
TEST_F(TrustedStatusTest, ACodexTurnSubmittedAfterItsFirstShowsItWorkingUntilDone) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    open(K::codex, "QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(pumpUntil([&] { return screenShows("? for shortcuts"); }, std::chrono::seconds(30)));

    // Half a line typed is no turn; the Return that submits it is.
    applied.clear();
    host()->terminalView()->forceActiveFocus();
    ASSERT_TRUE(testing::typeAsUser(*view, [&] { return host()->readScreen(40); }, testing::RealAgent::codex, "second SLOW"));
    EXPECT_EQ(status(), S::done);
    const size_t before = service.requestCount();
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(status(), S::running);
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0]));
    if (!pumpUntil([&] { return service.requestCount() > before; }, std::chrono::seconds(3))) QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
    // The program may report before the screen has drawn the turn's last lines.
    EXPECT_TRUE(pumpUntil([&] { return screenShows("Working through it slowly"); })) << host()->readScreen(20);

    // A lone Return at its prompt submits nothing.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(status(), S::done);
}

// `kestrune send <pane> … --submit` over the application's automation socket: sent, working,
// then done.
TEST_F(TrustedStatusTest, ACodexTurnSentByTheCommandLineShowsItWorkingUntilDone) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    open(K::codex, "QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(pumpUntil([&] { return screenShows("? for shortcuts"); }, std::chrono::seconds(30)));
    applied.clear();
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    QProcess cli;
    cli.start(QString::fromStdString((testing::binDir() / "kestrune-cli").string()), {"send", "codex", "third QUICK", "--submit"});
    ASSERT_TRUE(pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    AutomationServer::shared().stop();
    EXPECT_EQ(cli.readAllStandardOutput().toStdString(), "sent\n") << cli.readAllStandardError().toStdString();
    ASSERT_TRUE(waitForStatus(S::running));
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
}

// Every pane of a closed workspace or tab ends in the daemon, also the panes of a workspace or
// tab that was never shown since the start (they have no host in the window).
TEST_F(TrustedStatusTest, ClosingAWorkspaceOrATabEndsEveryPaneShownOrNot) {
    auto& supervisor = PTYDaemonSupervisor::shared();
    ASSERT_TRUE(supervisor.ensureRunning());
    WorkspaceState s;
    s.addWorkspace(folder.string());
    const std::string shownSpace = s.selectedSpaceID;
    const std::string shell = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
    const std::string firstTab = s.selectedSpace()->selectedTabID;
    const std::string laterTab = s.addTab("Later");
    const std::string later = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Later"));
    const std::string asker = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Asker"));
    s.selectTab(firstTab);
    s.addWorkspace(testing::makeTempDir("hidden").string());
    const std::string hiddenSpace = s.selectedSpaceID;
    const std::string agent = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("Coder"));
    const std::string hiddenShell = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Sh"));
    s.selectedSpaceID = shownSpace;
    for (const auto& id : {shell, later, asker, agent, hiddenShell}) {
        PTYSpawnParams params;
        params.paneID = id;
        params.executable = "/bin/sh";
        params.args = {"-c", "echo ready; exec sleep 120"};
        params.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
        params.initialRows = 24;
        params.initialCols = 80;
        ASSERT_TRUE(supervisor.client()->call<PTYDaemonMethod::spawn>(params));
    }
    // Restored from the daemon, as the store prepares a saved state at launch.
    window = std::make_unique<WindowModel>(
        theme, s.preparedForRestore({shell, later, asker, agent, hiddenShell}, {{asker, S::blocked}}), true, false);
    view = testing::showContent(*window, {1100, 640});
    window->content()->configureOnAppear();
    auto alive = [](const std::string& id) {
        auto p = daemonPane(id);
        return p && p->running;
    };
    ASSERT_TRUE(alive(agent) && alive(hiddenShell) && alive(later));
    EXPECT_EQ(window->hosts().existingHost(QString::fromStdString(agent)), nullptr);

    // "Close Workspace" from the row's menu: the question names the working agent and the shell
    // alike, and Return keeps them.
    // The question's dialog, once it has closed, no longer covers the row with its modal overlay.
    auto dialogGone = [&] {
        QObject* dialog = view->rootObject()->findChild<QObject*>("ConfirmationDialog");
        QQuickItem* menu = testing::findItem(view->contentItem(), "WorkspaceMenu:close");
        // Nor does the row's menu of the first time, still closing, stand in for the new one.
        return (!dialog || (!dialog->property("opened").toBool() && !dialog->property("visible").toBool())) &&
               (!menu || !menu->isVisible());
    };
    auto chooseClose = [&] {
        if (!pumpUntil(dialogGone)) return false;
        testing::click(*view, testing::findItem(view->rootObject(), QString::fromStdString("WorkspaceRow:" + hiddenSpace)),
                       Qt::RightButton);
        // The menu makes its items anew each time it opens (the last ones are deleted later):
        // the item clicked is one of the menu now open, once its list has laid the items out
        // one below the other (until then they all stand at its top), standing still.
        QQuickItem* close = nullptr;
        QPointF seenAt(-1, -1);
        if (!pumpUntil([&] {
                QObject* menu = view->rootObject()->findChild<QObject*>("WorkspaceContextMenu");
                if (!menu || !menu->property("opened").toBool()) return false;
                close = nullptr;
                qreal below = -1;
                for (int i = 0; i < menu->property("count").toInt(); ++i) {
                    QQuickItem* each = nullptr;
                    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, each), Q_ARG(int, i));
                    if (!each || !each->isVisible() || each->height() <= 0) continue;
                    const qreal top = each->mapToScene(QPointF(0, 0)).y();
                    if (top < below) return false;
                    below = top + each->height();
                    if (each->objectName() == "WorkspaceMenu:close") close = each;
                }
                if (!close) return false;
                const QPointF at = close->mapToScene(QPointF(0, 0));
                return std::exchange(seenAt, at) == at;
            }))
            return false;
        testing::click(*view, close);
        return true;
    };
    ASSERT_TRUE(chooseClose());
    PendingConfirmation* question = window->confirmation();
    ASSERT_TRUE(pumpUntil([&] {
        QObject* dialog = view->rootObject()->findChild<QObject*>("ConfirmationDialog");
        return question->active() && dialog && dialog->property("opened").toBool();
    }));
    view->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !question->active(); }));
    EXPECT_NE(window->state().space(hiddenSpace), nullptr);
    EXPECT_TRUE(alive(agent) && alive(hiddenShell));
    ASSERT_TRUE(chooseClose());
    std::string asked;
    ASSERT_TRUE(answerDialog("Close Workspace", &asked));
    EXPECT_NE(asked.find("Coder is still working. Sh is idle. Closing the workspace closes its tabs and stops them."),
              std::string::npos)
        << asked;
    ASSERT_TRUE(pumpUntil([&] { return window->state().space(hiddenSpace) == nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return !alive(agent) && !alive(hiddenShell); }, std::chrono::seconds(20)));

    // The tab not shown since the start, closed with its pill's close button.
    QQuickItem* pill = testing::findItem(view->rootObject(), QString::fromStdString("TabPill_" + laterTab));
    ASSERT_TRUE(pill);
    QTest::mouseMove(view.get(), pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
    QQuickItem* closeTab = testing::findItem(view->rootObject(), QString::fromStdString("TabCloseButton_" + laterTab));
    ASSERT_TRUE(closeTab);
    testing::click(*view, closeTab);
    // Its agent waits for an answer: asked in a pane's words first.
    ASSERT_TRUE(answerDialog("Close Tab", &asked));
    EXPECT_NE(asked.find("Asker is waiting for your answer. Later is idle. Closing the tab stops them."),
              std::string::npos)
        << asked;
    ASSERT_TRUE(pumpUntil([&] { return window->state().findPane(later) == nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return !alive(later) && !alive(asker); }, std::chrono::seconds(20)));
    EXPECT_TRUE(alive(shell));
}


// A notice for an agent (a skill switched on in the Skills tab) is typed only into an agent at
// rest with an empty input line: never after what the user has half-typed, never into an
// approval prompt.
TEST_F(TrustedStatusTest, SkillNoticesWaitForAnAgentAtRestWithNothingTyped) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::claude);
    bindSidebarWindow();  // as the application binds its windows' sidebars
    UserDefaults::standard().setString(RightSidebarController::tabKey, "skills");
    // Each notice asks to run a command.
    service.setDefaultTurn(Turn::approve);
    open(K::claude, "QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(pumpUntil([&] { return screenShows("? for shortcuts"); }, std::chrono::seconds(30)));
    const auto builtins = BuiltinSkills::all();
    ASSERT_GE(builtins.size(), 2u);
    // The switch of a skill in the Skills tab, clicked as a user does; the terminal keeps the keys.
    if (window->rightSidebarCollapsed()) testing::click(*view, paneItem("ToggleRightSidebarButton"));
    auto switchOn = [&](const Skill& skill) {
        QQuickItem* toggle = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (toggle = paneItem("SkillSwitch_" + QString::fromStdString(skill.id))) != nullptr; }));
        // Scrolled into view first, as a user scrolls the list.
        for (QQuickItem* p = toggle->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable")) continue;
            const qreal top = toggle->mapToItem(p, QPointF(0, 0)).y();
            if (top < 0 || top + toggle->height() > p->height()) {
                const qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
                p->setProperty("contentY", std::clamp(p->property("contentY").toReal() + top - p->height() / 3, qreal(0), most));
                ASSERT_TRUE(pumpUntil([&] {
                    const qreal y = toggle->mapToItem(p, QPointF(0, 0)).y();
                    return y >= 0 && y + toggle->height() <= p->height();
                }));
            }
            break;
        }
        // The sidebar eases in from the window's edge: clicked once it is all in view.
        ASSERT_TRUE(pumpUntil([&] { return toggle->mapToScene(QPointF(toggle->width(), 0)).x() <= view->width(); }))
            << toggle->mapToScene(QPointF(toggle->width(), 0)).x();
        testing::click(*view, toggle);
        ASSERT_TRUE(pumpUntil([&] { return window->state().spaces[0].activeSkillIDs.count(skill.id) == 1; }));
        host()->terminalView()->forceActiveFocus();
    };
    // What claude was sent, as the model service got it: the prompt of each turn it began.
    auto prompts = [&] {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.turn == Turn::approve && r.step == 0) out.push_back(r.prompt);
        return out;
    };
    auto told = [&](const Skill& skill) {
        for (const auto& p : prompts())
            if (p.find("] Skill '" + skill.name + "' was just enabled") != std::string::npos) return true;
        return false;
    };
    auto screen = [&] { return host()->readScreen(40); };

    host()->terminalView()->forceActiveFocus();
    ASSERT_TRUE(testing::typeAsUser(*view, screen, testing::RealAgent::claude, "half"));
    switchOn(builtins[0]);
    QTest::qWait(300);
    EXPECT_TRUE(testing::inputShows(screen(), testing::RealAgent::claude, "half")) << screen();
    EXPECT_TRUE(SkillNoticeCenter::shared().hasPending(paneID));

    // The user clears the line: now it is told, and works on it (it asks to edit a file).
    for (int i = 0; i < 4; ++i) QTest::keyClick(view.get(), Qt::Key_Backspace);
    ASSERT_TRUE(pumpUntil([&] { return told(builtins[0]); }, std::chrono::seconds(30)))
        << screen() << "\nempty line " << host()->inputLineEmpty() << " pending "
        << SkillNoticeCenter::shared().hasPending(paneID) << " status " << wireName(status());
    EXPECT_FALSE(SkillNoticeCenter::shared().hasPending(paneID));
    EXPECT_EQ(prompts().back().find("half"), std::string::npos) << prompts().back();
    ASSERT_TRUE(waitForStatus(S::blocked));
    ASSERT_TRUE(pumpUntil([&] { return screenShows("Do you want to proceed?"); }, std::chrono::seconds(30)));

    // Blocked on its question: the next notice waits for the answer and the turn's end.
    switchOn(builtins[1]);
    QTest::qWait(300);
    EXPECT_FALSE(told(builtins[1]));
    // Return on its highlighted "Yes".
    ASSERT_TRUE(testing::answerClaudeMenu([&] { QTest::keyClick(view.get(), Qt::Key_Return); }, screen));
    ASSERT_TRUE(pumpUntil([&] { return !SkillNoticeCenter::shared().hasPending(paneID); }, std::chrono::seconds(60)))
        << "status " << wireName(status()) << ", empty line " << host()->inputLineEmpty() << ", screen:\n" << screen();
    // Told as a turn of its own once the answered one ended, never typed into the question.
    ASSERT_TRUE(pumpUntil([&] { return told(builtins[1]); }, std::chrono::seconds(30))) << screen();
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));
    const std::string last = prompts().back();
    EXPECT_EQ(last.find("1["), std::string::npos) << last;
    EXPECT_EQ(last.find(builtins[0].name), std::string::npos) << last;
}

// The pane's close button asks before it stops an agent at work; Stop reads as stopped.
TEST_F(TrustedStatusTest, ClosingAWorkingAgentAsksAndAStopReadsAsStopped) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    open(K::codex, "a LONG task");
    ASSERT_TRUE(pumpUntil([&] { return codexAtWork(); }, startLimit)) << wireName(status()) << ", screen:\n" << (host() ? host()->readScreen(40) : "(no host)");
    // The turn's start is reported apart from what the screen shows, and may come after it.
    ASSERT_TRUE(waitForStatus(S::running));

    QQuickItem* close = paneItem("ClosePaneButton");
    ASSERT_TRUE(close);
    testing::click(*view, close);
    std::string asked;
    ASSERT_TRUE(answerDialog("Cancel", &asked));
    EXPECT_EQ(asked, "Close \u201ccodex\u201d? / codex is still working. Closing the pane stops it.");
    QTest::qWait(200);
    ASSERT_TRUE(window->state().findPane(paneID));
    EXPECT_TRUE(host()->status().isRunning());

    // Stop: the process ends by the signal the user asked for, and the pane says it was stopped.
    testing::click(*view, paneItem("StartStopButton"));
    ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == TerminalHost::Status::Kind::exited; }));
    QQuickItem* title = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (title = paneItem("ExitedTerminalTitle")) != nullptr; }));
    EXPECT_EQ(title->property("text").toString().toStdString(), "codex was stopped");

    // An agent at rest closes without a question.
    testing::click(*view, paneItem("ClosePaneButton"));
    ASSERT_TRUE(pumpUntil([&] { return window->state().findPane(paneID) == nullptr; }));
    EXPECT_FALSE(window->confirmation()->active());
}

// A workflow run that ends stops the agents it no longer needs: their panes say they were
// stopped, not that they "exited with status 143", which reads as a crash.
TEST_F(TrustedStatusTest, AnAgentARunEndedReadsAsStopped) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    open(K::codex, "a LONG task");
    ASSERT_TRUE(pumpUntil([&] { return codexAtWork(); }, startLimit)) << wireName(status()) << ", screen:\n" << (host() ? host()->readScreen(40) : "(no host)");
    WindowModel* model = window.get();
    WindowPaneDriver driver([model] { return model; }, [] { return AgentLaunchProfile::defaultProfiles(); });
    driver.endProcess(paneID);
    ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == TerminalHost::Status::Kind::exited; }));
    QQuickItem* title = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (title = paneItem("ExitedTerminalTitle")) != nullptr; }));
    EXPECT_EQ(title->property("text").toString().toStdString(), "codex was stopped");
}

// An agent that could not start keeps its "not installed" card after the window opens again,
// and a launch into a workspace whose folder is gone is refused with the reason.
TEST_F(TrustedStatusTest, AnExitedPaneStaysExplainedAfterARestartAndLaunchNeedsTheFolder) {
    // No agent programs at all, whatever this machine has installed.
    testing::setLoginPATH(testing::makeTempDir("no-agents").string());
    open(K::codex, "");
    QQuickItem* title = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (title = paneItem("ExitedTerminalTitle")) != nullptr; }, std::chrono::seconds(20)));
    const std::string notInstalled = title->property("text").toString().toStdString();
    EXPECT_NE(notInstalled.find("is not installed"), std::string::npos) << notInstalled;
    const WorkspaceState saved = window->state();
    view.reset();
    window.reset();

    // The daemon outlives the window; the next one restores the state as the store does.
    auto panes = WorkspaceStore::daemonPanes(5);
    ASSERT_EQ(panes.exitCodes.count(paneID), 1u);
    window = std::make_unique<WindowModel>(theme, saved.preparedForRestore(panes.live, {}, panes.exitCodes), true, false);
    view = testing::showContent(*window, {1100, 640}, true);
    window->content()->configureOnAppear();
    ASSERT_TRUE(pumpUntil([&] { return (title = paneItem("ExitedTerminalTitle")) != nullptr; }));
    EXPECT_EQ(title->property("text").toString().toStdString(), notInstalled);
    EXPECT_TRUE(paneItem("ExitedInstallCommand"));

    // A workspace folder that has gone: `launch` says so and adds nothing.
    std::filesystem::remove_all(folder);
    const size_t tabs = window->state().spaces[0].tabs.size();
    AppActions& actions = AppActions::shared();
    actions.bind(*window);  // as the application binds its window
    try {
        actions.launchProfile("codex", false, std::string("quick"), std::nullopt, false, std::nullopt, std::nullopt);
        ADD_FAILURE() << "a launch into a missing folder succeeded";
    } catch (const AppActionError& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(window->state().spaces[0].tabs.size(), tabs);
}

}  // namespace
}  // namespace kestrune
