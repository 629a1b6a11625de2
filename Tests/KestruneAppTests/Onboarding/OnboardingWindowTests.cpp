#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Onboarding/InstallTerminal.h"
#include "Onboarding/OnboardingAgentsController.h"
#include "Onboarding/OnboardingController.h"
#include "Onboarding/OnboardingWindow.h"
#include "Panes/TerminalHost.h"
#include "Shell/KestruneApp.h"
#include "Support/Subprocess.h"
#include "Support/UserDefaults.h"
#include "Voice/AssistantVoicePrefs.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::findVisibleItem;
using testing::pumpUntil;

class OnboardingWindowTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        // One agent installed on the login shell's PATH, the others not.
        auto bin = testing::makeTempDir("agents");
        testing::writeFile(bin / "claude", "#!/bin/sh\necho '2.1.0 (Claude Code)'\n", true);
        oldPath_ = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
        testing::writeFile(fs::path(std::getenv("HOME")) / ".zshrc", "");
        UserDefaults::standard().remove(OnboardingWindow::completeKey);
    }
    void TearDown() override {
        if (auto* w = OnboardingWindow::window()) w->close();
        pumpUntil([] { return OnboardingWindow::window() == nullptr; }, std::chrono::seconds(2));
        ::setenv("PATH", oldPath_.c_str(), 1);
        LocalDaemonTest::TearDown();
    }
    QQuickItem* item(const QString& name) { return findVisibleItem(window()->contentItem(), name); }
    QQuickItem* inCard(const QString& kind, const QString& name) {
        return findVisibleItem(item("AgentCard_" + kind), name);
    }
    QQuickWindow* window() { return OnboardingWindow::window(); }
    int step() { return OnboardingWindow::controller()->step(); }
    void pressReturn() { QTest::keyClick(window(), Qt::Key_Return); }

    std::string oldPath_;
};

TEST_F(OnboardingWindowTest, AWalkThroughTheWholeFlowWithKeysAndClicks) {
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    KestruneApp::openOnboarding();  // a second open brings the same window forward
    auto* first = window();
    EXPECT_EQ(window(), first);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    EXPECT_EQ(window()->size(), QSize(880, 620));
    EXPECT_EQ(item("BackButton"), nullptr);

    pressReturn();
    pressReturn();
    ASSERT_EQ(step(), int(OnboardingFlow::Step::agents));

    // The cards as the login shell found the programs.
    ASSERT_TRUE(pumpUntil([&] { return item("AgentCard_claude")->property("status").toInt() == int(OnboardingAgentsController::CardState::Ready); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(item("AgentCard_codex")->property("status").toInt(), int(OnboardingAgentsController::CardState::NotInstalled));
    EXPECT_EQ(OnboardingWindow::controller()->agentsReady(), 1);
    auto* line = inCard("claude", "AgentCardLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("text").toString(), "2.1.0 (Claude Code)");
    EXPECT_NE(inCard("claude", "Pill_Re-auth"), nullptr);
    EXPECT_EQ(item("InstallTerminalPanel"), nullptr);

    // "Install" shows the command; "Run in terminal" types it into the live shell.
    testing::click(window(), inCard("codex", "Pill_Install"));
    auto* command = inCard("codex", "RevealedCommand");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->property("text").toString(), "npm install -g @openai/codex");
    auto* terminal = OnboardingWindow::installTerminal();
    ASSERT_TRUE(pumpUntil([&] { return terminal->shellRunning(); }, std::chrono::seconds(20)));
    testing::click(window(), inCard("codex", "Pill_Run in terminal"));
    EXPECT_EQ(item("AgentCard_codex")->property("status").toInt(), int(OnboardingAgentsController::CardState::Installing));
    ASSERT_NE(item("InstallTerminalPanel"), nullptr);
    EXPECT_EQ(item("InstallTerminalLabel")->property("text").toString(), "Codex: npm install -g @openai/codex");
    EXPECT_TRUE(waitForScreen(terminal->host(), "npm install -g @openai/codex"));

    pressReturn();
    ASSERT_EQ(step(), int(OnboardingFlow::Step::voice));
    auto voices = AssistantVoicePrefs::availableVoices();
    if (!voices.empty()) {
        auto row = QString::fromStdString("VoiceRow_avspeech:" + voices.front().identifier);
        EXPECT_NE(findVisibleItem(window()->contentItem(), row), nullptr);
    }

    for (int i = 0; i < 4; ++i) pressReturn();
    ASSERT_EQ(step(), int(OnboardingFlow::Step::ready));
    EXPECT_EQ(item("SummaryDetail_Agents")->property("text").toString(), "1 ready");
    EXPECT_EQ(item("SkipButton"), nullptr);

    testing::click(window(), item("OpenDranvelButton"));
    ASSERT_TRUE(pumpUntil([] { return OnboardingWindow::window() == nullptr; }, std::chrono::seconds(2)));
    EXPECT_TRUE(UserDefaults::standard().boolValue(OnboardingWindow::completeKey));
    // The install shell went with the window.
    EXPECT_TRUE(pumpUntil([&] { return !daemonPane(InstallTerminal::paneID).has_value(); }, std::chrono::seconds(5)));
}

TEST_F(OnboardingWindowTest, ACommandTheShellCannotTakeLeavesTheCardAsItWas) {
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    // No daemon can be started: the shell never runs.
    PTYDaemonSupervisor::shared().setCandidateFolders({testing::makeTempDir("no-daemon")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::agents));
    ASSERT_TRUE(pumpUntil([&] { return item("AgentCard_kimi") != nullptr; }));
    testing::spin(500);  // the page has slid into place
    testing::click(window(), inCard("kimi", "Pill_Install"));
    testing::click(window(), inCard("kimi", "Pill_Run in terminal"));
    EXPECT_EQ(item("AgentCard_kimi")->property("status").toInt(), int(OnboardingAgentsController::CardState::NotInstalled));
    auto* notice = inCard("kimi", "AgentsNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->property("text").toString(), "Terminal isn't ready — try again");
    EXPECT_EQ(item("InstallTerminalPanel"), nullptr);
}

// Scene rectangle of an item.
QRectF onboardingSceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// With the install terminal shown, every agent card stays reachable above it: the cards scroll
// (wheel) in the space the terminal leaves. The tour keeps its text on the page and clear of the
// switch floating over its bottom.
TEST_F(OnboardingWindowTest, PagesKeepTheirContentClearOfWhatFloatsOverThem) {
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::agents));
    ASSERT_TRUE(pumpUntil([&] { return item("OnboardingAgentsPage") != nullptr; }));
    item("OnboardingAgentsPage")->setProperty("mockStatuses", QVariantMap{{"grok", "installing"}, {"claude", "ready:2.1"}});
    ASSERT_TRUE(pumpUntil([&] { return item("InstallTerminalPanel") != nullptr; }));
    testing::spin(500);  // the page has slid into place
    QQuickItem* area = item("AgentCardsArea");
    ASSERT_NE(area, nullptr);
    const QRectF cards = onboardingSceneRect(area);
    EXPECT_LE(cards.bottom(), onboardingSceneRect(item("InstallTerminalPanel")).top());
    const QPointF over = cards.center();
    QWheelEvent wheel(over, window()->mapToGlobal(over), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window(), &wheel);
    ASSERT_TRUE(pumpUntil([&] {
        const QRectF hermes = onboardingSceneRect(item("AgentCard_hermes"));
        return hermes.bottom() <= cards.bottom() + 0.5 && hermes.top() >= cards.top() - 0.5;
    })) << "the last card never scrolled into view";

    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::tourAmbient));
    ASSERT_TRUE(pumpUntil([&] { return item("OnboardingAmbientPage") != nullptr; }));
    testing::spin(500);
    const QRectF page = onboardingSceneRect(item("OnboardingPageArea"));
    const QRectF headline = onboardingSceneRect(item("TourHeadline"));
    EXPECT_LE(headline.left() + item("TourHeadline")->property("contentWidth").toDouble(), page.right());
    QRectF text;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
        if (!at->isVisible()) return;
        if (at->objectName() == "TourBenefit") text |= onboardingSceneRect(at);
        for (QQuickItem* child : at->childItems()) collect(child);
    };
    collect(item("OnboardingAmbientPage"));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_LE(text.bottom(), onboardingSceneRect(item("TourSwitch")).top());
}

TEST_F(OnboardingWindowTest, BackSkipAndTheRail) {
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    auto* c = OnboardingWindow::controller();
    testing::click(window(), item("SkipButton"));
    EXPECT_EQ(step(), int(OnboardingFlow::Step::workspace));
    EXPECT_TRUE(c->skipped(int(OnboardingFlow::Step::welcome)));
    pressReturn();
    pressReturn();
    testing::click(window(), item("BackButton"));
    testing::click(window(), item("BackButton"));
    EXPECT_EQ(step(), int(OnboardingFlow::Step::workspace));
    EXPECT_EQ(c->direction(), -1);
    testing::click(window(), item("RailRow3"));
    EXPECT_EQ(step(), int(OnboardingFlow::Step::voice));
    testing::click(window(), item("RailRow6"));  // not visited yet
    EXPECT_EQ(step(), int(OnboardingFlow::Step::voice));
    // Closing by the window's own close counts as done.
    window()->close();
    ASSERT_TRUE(pumpUntil([] { return OnboardingWindow::window() == nullptr; }, std::chrono::seconds(2)));
    EXPECT_TRUE(UserDefaults::standard().boolValue(OnboardingWindow::completeKey));
}

// The application's own start: the window opens in a home with nothing saved, not in one with
// saved workspace state. Quitting closes the window, which records completion.
bool startOpensOnboarding(bool savedState) {
    auto user = testing::makeTempDir("start");
    auto home = user / "home", config = user / "config";
    fs::create_directories(home);
    testing::writeFile(home / ".zshrc", "");
    if (savedState) testing::writeFile(config / "Kestrune" / (std::string(UserDefaults::kStandardDomain) + ".json"),
                                      R"({"workspace-state":{"$data":"e30="}})");
    // Quit once the start is over (the automation socket answers, a moment after the first-run
    // window opened), however long a loaded machine takes; then stop the daemon it started.
    SubprocessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c",
                         "\"$0\" & app=$!; i=0; while [ ! -S \"$KESTRUNE_ROOT/kestrune.sock\" ] && [ $i -lt 400 ]; do "
                         "sleep 0.1; i=$((i+1)); done; sleep 1; kill -TERM $app; wait $app; \"$1\" stop-all >/dev/null 2>&1; true",
                         (testing::binDir() / "Kestrune").string(), (testing::binDir() / "kestrune-cli").string()};
    auto env = subprocess::currentEnvironment();
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = config.string();
    env["XDG_DATA_HOME"] = (user / "data").string();
    env["KESTRUNE_ROOT"] = (user / "root").string();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["QT_QUICK_BACKEND"] = "software";
    options.environment = env;
    options.timeout = std::chrono::seconds(90);
    EXPECT_TRUE(runSubprocess(options));
    auto saved = nlohmann::json::parse(
        testing::readFile(config / "Kestrune" / (std::string(UserDefaults::kStandardDomain) + ".json")), nullptr, false);
    return saved.is_object() && saved.value(OnboardingWindow::completeKey, false);
}

TEST(OnboardingStart, OpensAtTheFirstStartOnly) {
    EXPECT_TRUE(startOpensOnboarding(false));
    EXPECT_FALSE(startOpensOnboarding(true));
}

}  // namespace
}  // namespace kestrune
