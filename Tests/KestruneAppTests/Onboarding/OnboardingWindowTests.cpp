#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Onboarding/InstallTerminal.h"
#include "Onboarding/OnboardingAgentsController.h"
#include "Onboarding/OnboardingController.h"
#include "Onboarding/OnboardingWindow.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Remote/RemoteHostStore.h"
#include "Workspace/RemoteHost.h"
#include "Shell/KestruneApp.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "Support/UserDefaults.h"
#include "Voice/AssistantVoicePrefs.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::findVisibleItem;
using testing::pumpUntil;

// Scene rectangle of an item.
QRectF onboardingSceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

void typeText(QWindow* window, const std::string& text) {
    for (char c : text) QTest::keyClick(window, c);
}

class OnboardingWindowTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        // One agent installed on the login shell's PATH, the others not, whatever this machine
        // has installed: the PATH holds the test's programs and the few tools the shells use. An
        // install typed into the terminal reaches a stand-in, never a registry.
        auto bin = testing::makeTempDir("agents");
        testing::writeFile(bin / "claude", "#!/bin/sh\necho '2.1.0 (Claude Code)'\n", true);
        // It waits for a line typed in the terminal, as a long install keeps the card installing.
        testing::writeFile(bin / "npm", "#!/bin/sh\necho \"npm $*\"\nread line\n", true);
        // Every download fails as a missing page does; where it was asked to save is kept.
        testing::writeFile(bin / "curl", "#!/bin/sh\nfor a; do [ \"$prev\" = -o ] && echo \"$a\" > \"$HOME/curl-saved-to\"; prev=$a; done\n"
                                         "echo 'curl: (22) The requested URL returned error: 404' >&2\nexit 22\n", true);
        for (const char* tool : {"zsh", "head", "git", "mktemp", "rm"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
        oldPath_ = std::getenv("PATH");
        testing::setLoginPATH(bin.string());
        testing::writeFile(fs::path(std::getenv("HOME")) / ".zshrc", "");
        UserDefaults::standard().remove(OnboardingWindow::completeKey);
    }
    void TearDown() override {
        if (auto* w = OnboardingWindow::window()) w->close();
        pumpUntil([] { return OnboardingWindow::window() == nullptr; }, std::chrono::seconds(2));
        testing::setLoginPATH(oldPath_);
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
    // Its usual size, no wider or taller than the screen's free area allows.
    const QSize free = window()->screen()->availableGeometry().size();
    EXPECT_EQ(window()->size(), QSize(880, 620).boundedTo(free).expandedTo(window()->minimumSize()));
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
    // Clicked once the shell shows its prompt, as a user does: a line typed before it is echoed
    // on a row of its own that the command's script does not take back.
    ASSERT_TRUE(pumpUntil([&] {
        std::string screen = terminal->host().readScreen(20);
        while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
        return !screen.empty() && (screen.back() == '$' || screen.back() == '#');
    }, std::chrono::seconds(20))) << terminal->host().readScreen(20);
    testing::click(window(), inCard("codex", "Pill_Run in terminal"));
    EXPECT_EQ(item("AgentCard_codex")->property("status").toInt(), int(OnboardingAgentsController::CardState::Installing));
    ASSERT_NE(item("InstallTerminalPanel"), nullptr);
    EXPECT_EQ(item("InstallTerminalLabel")->property("text").toString(), "Codex: npm install -g @openai/codex");
    EXPECT_TRUE(waitForScreen(terminal->host(), "$ npm install -g @openai/codex"));
    for (const char* plumbing : {"printf", "install-ended", "/bin/sh '"})
        EXPECT_EQ(terminal->host().readScreen(200).find(plumbing), std::string::npos) << terminal->host().readScreen(200);

    // A card is as tall as what it shows; its button sits at its trailing edge.
    QQuickItem* claude = item("AgentCard_claude");
    EXPECT_DOUBLE_EQ(claude->height(), 74);
    const QRectF kimi = onboardingSceneRect(item("AgentCard_kimi"));
    EXPECT_NEAR(onboardingSceneRect(inCard("kimi", "Pill_Install")).right(), kimi.right() - 12, 0.5);
    // While it installs, the card's spinner turns.
    QQuickItem* spinner = inCard("codex", "OnboardingSpinner");
    ASSERT_NE(spinner, nullptr);
    QQuickItem* dots = spinner->childItems().value(0);
    ASSERT_NE(dots, nullptr);
    const double turned = dots->rotation();
    EXPECT_TRUE(pumpUntil([&] { return dots->rotation() != turned; })) << "the spinner stands still";

    // Re-check with the program still missing: the card says why, in words.
    testing::click(window(), inCard("codex", "RecheckButton"));
    ASSERT_TRUE(pumpUntil([&] { return item("AgentCard_codex")->property("status").toInt() == int(OnboardingAgentsController::CardState::Failed); },
                          std::chrono::seconds(20)));
    QQuickItem* failure = inCard("codex", "AgentCardFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->property("text").toString(), "Install didn't put it on your PATH.");
    EXPECT_NE(inCard("codex", "Pill_Try again"), nullptr);

    // A command box opened on the last row, with the terminal below, scrolls into sight.
    QQuickItem* area = item("AgentCardsArea");
    const QRectF shown = onboardingSceneRect(area);
    const QPointF over = shown.center();
    QQuickItem* install = nullptr;
    // The user scrolls until the last row's button shows.
    ASSERT_TRUE(pumpUntil([&] {
        install = inCard("opencode", "Pill_Install");
        if (install && onboardingSceneRect(install).bottom() <= shown.bottom()) return true;
        QWheelEvent wheel(over, window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window(), &wheel);
        return false;
    }));
    testing::spin(300);  // the flick has settled
    testing::click(window(), inCard("opencode", "Pill_Install"));
    ASSERT_TRUE(pumpUntil([&] { return inCard("opencode", "Pill_Cancel") != nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return onboardingSceneRect(inCard("opencode", "Pill_Cancel")).bottom() <= shown.bottom(); }))
        << "the command box is hidden under the install terminal";
    EXPECT_LE(shown.bottom(), onboardingSceneRect(item("InstallTerminalPanel")).top());
    testing::click(window(), inCard("opencode", "Pill_Cancel"));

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
    // One button finishes: the footer's.
    int finishing = 0;
    std::function<void(QQuickItem*)> count = [&](QQuickItem* at) {
        if (!at->isVisible()) return;
        const QString text = at->property("text").toString();
        if (at->inherits("QQuickText") && (text == "Open Kestrune" || text == "Start using Kestrune")) ++finishing;
        for (QQuickItem* child : at->childItems()) count(child);
    };
    count(window()->contentItem());
    EXPECT_EQ(finishing, 1);

    testing::click(window(), item("PrimaryButton"));
    ASSERT_TRUE(pumpUntil([] { return OnboardingWindow::window() == nullptr; }, std::chrono::seconds(2)));
    EXPECT_TRUE(UserDefaults::standard().boolValue(OnboardingWindow::completeKey));
    // The install shell went with the window.
    EXPECT_TRUE(pumpUntil([&] { return !daemonPane(InstallTerminal::paneID).has_value(); }, std::chrono::seconds(5)));
}

// Run clicked at once, before the login shell has drawn its prompt (the shell held at its start,
// as a slow start-up file or a loaded machine holds it), and again while the first line's program
// still reads its input: each line is typed once the shell's prompt is back, so the terminal shows
// the commands the user chose and never the app's plumbing, echoed as it was typed.
TEST_F(OnboardingWindowTest, RunClickedBeforeTheShellsPromptTypesTheLineOnceTheShellReads) {
    const fs::path home = std::getenv("HOME");
    // Only a shell on a terminal waits; the probes of the login shell have none.
    const std::string hold = "if [ -t 0 ]; then while [ ! -e \"$HOME/go\" ]; do /bin/sleep 0.02; done; fi\n";
    testing::writeFile(home / ".profile", testing::readFile(home / ".profile") + hold);
    testing::writeFile(home / ".zprofile", hold);
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    pressReturn();
    pressReturn();
    ASSERT_EQ(step(), int(OnboardingFlow::Step::agents));
    ASSERT_TRUE(pumpUntil([&] { return item("AgentCard_claude")->property("status").toInt() == int(OnboardingAgentsController::CardState::Ready); },
                          std::chrono::seconds(20)));
    auto* terminal = OnboardingWindow::installTerminal();
    ASSERT_TRUE(pumpUntil([&] { return terminal->shellRunning(); }, std::chrono::seconds(20)));
    testing::click(window(), inCard("codex", "Pill_Install"));
    testing::click(window(), inCard("codex", "Pill_Run in terminal"));
    EXPECT_EQ(item("AgentCard_codex")->property("status").toInt(), int(OnboardingAgentsController::CardState::Installing));
    ASSERT_NE(item("InstallTerminalPanel"), nullptr);
    // Whatever was typed has reached the shell's terminal, which still echoes as it does before
    // the shell reads; then the shell goes on.
    terminal->host().drainRequestsForTest();
    testing::writeFile(home / "go", "");
    EXPECT_TRUE(waitForScreen(terminal->host(), "$ npm install -g @openai/codex"));
    // The stand-in npm now reads a line: a second Run waits for the shell, not typed into npm.
    ASSERT_TRUE(waitForScreen(terminal->host(), "npm install -g @openai/codex\n"));
    // The user scrolls the cards above the terminal until kimi's button shows.
    const QRectF cards = onboardingSceneRect(item("AgentCardsArea"));
    QQuickItem* kimi = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        kimi = inCard("kimi", "Pill_Install");
        if (kimi && onboardingSceneRect(kimi).bottom() <= cards.bottom() && onboardingSceneRect(kimi).top() >= cards.top()) return true;
        QWheelEvent wheel(cards.center(), window()->mapToGlobal(cards.center()), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window(), &wheel);
        return false;
    }));
    // Clicked where it rests: the cards area has stopped moving and the item keeps its place.
    auto atRest = [&](QQuickItem* target) {
        return pumpUntil([&, last = QRectF(), still = 0]() mutable {
            const QRectF now = onboardingSceneRect(target);
            still = !item("AgentCardsArea")->property("moving").toBool() && std::exchange(last, now) == now ? still + 1 : 0;
            return still >= 3;
        });
    };
    ASSERT_TRUE(atRest(kimi));
    testing::click(window(), kimi);
    QQuickItem* run = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (run = inCard("kimi", "Pill_Run in terminal")) != nullptr; }));
    ASSERT_TRUE(atRest(run));
    testing::click(window(), run);
    EXPECT_EQ(item("InstallTerminalLabel")->property("text").toString(),
              "Kimi Code: curl -fsSL https://www.kimi.com/kimi-code/install.sh | bash");
    terminal->host().drainRequestsForTest();
    EXPECT_EQ(terminal->host().readScreen(200).find("curl"), std::string::npos) << terminal->host().readScreen(200);
    // The user ends npm with Return typed in the terminal; the waiting line runs after it.
    auto* view = qobject_cast<QQuickItem*>(terminal->terminalView());
    ASSERT_NE(view, nullptr);
    testing::click(window(), view);
    ASSERT_TRUE(pumpUntil([&] { return view->hasActiveFocus(); }));
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_TRUE(waitForScreen(terminal->host(), "$ curl -fsSL https://www.kimi.com/kimi-code/install.sh | bash"));
    ASSERT_TRUE(pumpUntil([&] {
        return item("AgentCard_kimi")->property("status").toInt() == int(OnboardingAgentsController::CardState::Failed);
    }, std::chrono::seconds(30))) << terminal->host().readScreen(200);
    const std::string screen = terminal->host().readScreen(200);
    for (const char* plumbing : {"printf", "install-ended", "/bin/sh '", "kestrune-install."})
        EXPECT_EQ(screen.find(plumbing), std::string::npos) << plumbing << " shows:\n" << screen;
}

// An installer whose download fails: the card says so once the line has ended, offers the
// install again, and the file it was to be saved in is gone.
TEST_F(OnboardingWindowTest, AFailedDownloadFailsTheCardAndLeavesNoFile) {
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::agents));
    ASSERT_TRUE(pumpUntil([&] {
        return item("AgentCard_kimi") && item("AgentCard_kimi")->property("status").toInt() == int(OnboardingAgentsController::CardState::NotInstalled);
    }, std::chrono::seconds(20)));
    testing::spin(500);  // the page has slid into place
    auto* terminal = OnboardingWindow::installTerminal();
    ASSERT_TRUE(pumpUntil([&] { return terminal->shellRunning(); }, std::chrono::seconds(20)));
    testing::click(window(), inCard("kimi", "Pill_Install"));
    testing::click(window(), inCard("kimi", "Pill_Run in terminal"));
    ASSERT_TRUE(pumpUntil([&] {
        return item("AgentCard_kimi")->property("status").toInt() == int(OnboardingAgentsController::CardState::Failed);
    }, std::chrono::seconds(30))) << terminal->host().readScreen(20);
    EXPECT_EQ(inCard("kimi", "AgentCardFailure")->property("text").toString(),
              "The installer could not be downloaded; the terminal below says why.");
    EXPECT_NE(inCard("kimi", "Pill_Try again"), nullptr);
    EXPECT_EQ(inCard("kimi", "RecheckButton"), nullptr);  // no longer installing
    EXPECT_TRUE(waitForScreen(terminal->host(), "error: 404"));
    // The terminal shows the command the user chose, none of the app's own plumbing.
    const std::string screen = terminal->host().readScreen(200);
    EXPECT_NE(screen.find("$ curl -fsSL https://"), std::string::npos) << screen;
    for (const char* plumbing : {"printf", "install-ended", "rm -f", "mktemp", "sha256sum \"", "/bin/sh '", "kestrune-install."})
        EXPECT_EQ(screen.find(plumbing), std::string::npos) << plumbing << " shows:\n" << screen;
    // The line's script went when it ran.
    for (const auto& folder : fs::directory_iterator(paths::temporaryDirectory())) {
        if (folder.path().filename().string().rfind("kestrune-install.", 0) == 0) {
            EXPECT_TRUE(fs::is_empty(folder.path())) << folder.path();
        }
    }
    const fs::path recorded = fs::path(std::getenv("HOME")) / "curl-saved-to";
    ASSERT_TRUE(fs::exists(recorded));
    std::string saved = testing::readFile(recorded);
    saved.erase(saved.find_last_not_of('\n') + 1);
    EXPECT_NE(saved.find("kestrune-installer."), std::string::npos) << saved;
    EXPECT_FALSE(fs::exists(saved)) << saved;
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
    // The rows the terminal leaves no room for are below a bar and a fade, not under the terminal.
    QQuickItem* bar = item("AgentCardsScrollBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(item("AgentCardsMoreBelow"), nullptr);
    // Beside the cards, not over their buttons.
    EXPECT_LE(onboardingSceneRect(item("AgentCard_codex")).right(), onboardingSceneRect(bar).left());
    ASSERT_TRUE(pumpUntil([&] {
        const QRectF hermes = onboardingSceneRect(item("AgentCard_hermes"));
        if (hermes.bottom() <= cards.bottom() + 0.5 && hermes.top() >= cards.top() - 0.5) return true;
        QWheelEvent wheel(over, window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window(), &wheel);
        return false;
    })) << "the last card never scrolled into view";
    EXPECT_TRUE(pumpUntil([&] { return item("AgentCardsMoreBelow") == nullptr; })) << "a fade with nothing below it";
    // Tab to the last card's button brings it into view as well.
    area->setProperty("contentY", 0);
    QQuickItem* setUp = inCard("hermes", "Pill_Set up…");
    ASSERT_NE(setUp, nullptr);
    for (int i = 0; i < 30 && window()->activeFocusItem() != setUp; ++i) QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_EQ(window()->activeFocusItem(), setUp);
    EXPECT_TRUE(pumpUntil([&] { return onboardingSceneRect(setUp).bottom() <= cards.bottom() + 0.5; }))
        << "the focused button stays out of sight";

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
    // Clear of the whole panel the switch floats in, not only of the switch.
    EXPECT_LE(text.bottom(), onboardingSceneRect(item("TourSwitchPanel")).top());

    // The voice list shows a few of its rows at once, not one.
    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::voice));
    ASSERT_TRUE(pumpUntil([&] { return item("VoiceList") != nullptr; }));
    testing::spin(500);
    const QRectF list = onboardingSceneRect(item("VoiceList"));
    EXPECT_GE(list.height(), 3 * 44 + 2 * 6) << "the voice list is a slit";
    EXPECT_LE(list.bottom(), page.bottom());

    // The sample palette: its selected row's key hint stays clear of the row's name and inside
    // the card, whatever the font's width.
    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::tourPalette));
    ASSERT_TRUE(pumpUntil([&] { return item("PaletteVignette") != nullptr; }));
    testing::spin(500);
    for (const double phase : {0.3, 0.84}) {
        SCOPED_TRACE(phase);
        item("PaletteVignette")->setProperty("forcedPhase", phase);
        QQuickItem* hint = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (hint = item("PaletteHint")) != nullptr; }));
        QQuickItem* name = findVisibleItem(hint->parentItem(), "PaletteRowName");
        ASSERT_NE(name, nullptr);
        const QRectF hintRect = onboardingSceneRect(hint);
        const double drawnLeft = hintRect.right() - hint->property("contentWidth").toDouble();
        EXPECT_LT(onboardingSceneRect(name).left() + name->property("contentWidth").toDouble(), drawnLeft)
            << name->property("text").toString().toStdString() << " under the hint";
        EXPECT_LE(hintRect.right(), onboardingSceneRect(item("PaletteCard")).right());
    }
}

// The workspace page's sheets as a user meets them: reached with Tab, opened with Space, typed
// into at once, the parent folder chosen in the folder dialog, Return creating and Escape
// cancelling; Escape on the page itself closes the window.
TEST_F(OnboardingWindowTest, TheWorkspaceSheetsTakeTheKeysAndChooseFolders) {
    RemoteHost host{"h1", "Box", "me@box", std::nullopt, std::nullopt, std::nullopt, RemoteHost::defaultRemoteSocketPath, std::nullopt};
    ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
    KestruneApp::openOnboarding();
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    OnboardingWindow::controller()->openStep(int(OnboardingFlow::Step::workspace));
    ASSERT_TRUE(pumpUntil([&] { return item("ChoiceCreateWorkspace") != nullptr; }));
    testing::spin(500);  // the page has slid into place
    auto* dialog = window()->findChild<QObject*>("FolderChoiceFolderDialog");
    ASSERT_NE(dialog, nullptr);
    // The dialog's chosen row is drawn in the theme's colours: its text is the theme's text.
    QObject* palette = window()->property("palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->property("highlightedText").value<QColor>(), palette->property("text").value<QColor>());
    EXPECT_NE(palette->property("highlightedText").value<QColor>(), QColor(Qt::white));
    auto answerDialog = [&](const fs::path& folder) {
        ASSERT_TRUE(pumpUntil([&] { return dialog->property("opened").toBool(); })) << "no folder dialog";
        EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString(std::getenv("HOME"))));
        // The path typed in its field and gone to, then Add.
        testing::click(window(), item("FolderChoicePath"));
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        typeText(window(), folder.string());
        QTest::keyClick(window(), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] {
            return dialog->property("currentFolder").toUrl() == QUrl::fromLocalFile(QString::fromStdString(folder.string()));
        }));
        testing::click(window(), item("FolderChoiceAccept"));
        ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));
    };

    // Tab walks the controls, each showing its ring while it has the keys; Space presses one.
    QQuickItem* card = item("ChoiceCreateWorkspace");
    for (int i = 0; i < 20 && window()->activeFocusItem() != card; ++i) QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_EQ(window()->activeFocusItem(), card);
    QQuickItem* ring = findVisibleItem(card, "FocusRing");
    ASSERT_NE(ring, nullptr) << "the focused card shows no focus";
    QTest::keyClick(window(), Qt::Key_Space);
    QQuickItem* name = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (name = item("CreateWorkspaceName")) != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return name->hasActiveFocus(); })) << "the name field takes the keys at once";
    typeText(window(), "fresh-app");
    EXPECT_EQ(name->property("text").toString(), "fresh-app");
    auto parent = testing::makeTempDir("parent");
    // Escape in the folder dialog cancels only the dialog.
    testing::click(window(), item("CreateWorkspaceChoose"));
    ASSERT_TRUE(pumpUntil([&] { return dialog->property("visible").toBool(); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));
    testing::spin(100);
    ASSERT_NE(window(), nullptr);
    ASSERT_NE(item("CreateWorkspaceName"), nullptr) << "Escape in the dialog closed the sheet";
    testing::click(window(), item("CreateWorkspaceChoose"));
    answerDialog(parent);
    ASSERT_TRUE(pumpUntil([&] { return item("CreateWorkspaceParent")->property("text").toString().toStdString() == parent.string(); }));
    // The keys are back in the sheet (on the button that asked), so Return creates.
    ASSERT_TRUE(pumpUntil([&] {
        QQuickItem* focused = window()->activeFocusItem();
        QQuickItem* sheet = item("CreateWorkspaceView");
        return focused && sheet && (focused == sheet || sheet->isAncestorOf(focused));
    })) << "the keys did not come back to the sheet";
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return item("CreateWorkspaceView") == nullptr; }));
    EXPECT_TRUE(fs::is_directory(parent / "fresh-app" / ".git"));
    EXPECT_EQ(item("WorkspaceConfirmationName")->property("text").toString(), "fresh-app");

    // Escape cancels a sheet and leaves the window open; the page has the keys again.
    testing::click(window(), item("ChoiceCreateWorkspace"));
    ASSERT_TRUE(pumpUntil([&] { return item("CreateWorkspaceName") != nullptr; }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return item("CreateWorkspaceView") == nullptr; }));
    testing::click(window(), item("ChoiceRemoteWorkspace"));
    QQuickItem* path = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (path = item("AddRemotePath")) != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return path->hasActiveFocus(); })) << "the path field takes the keys at once";
    typeText(window(), "/srv/app");
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return item("AddRemoteWorkspaceView") == nullptr; }));
    EXPECT_EQ(item("WorkspaceConfirmationName")->property("text").toString(), "app");
    EXPECT_EQ(item("WorkspaceConfirmationBranch")->property("text").toString(), "remote workspace");
    ASSERT_NE(window(), nullptr);

    // "Add a local folder" asks the same dialog, starting at home.
    auto project = testing::makeTempDir("project");
    testing::click(window(), item("ChoiceLocalFolder"));
    answerDialog(project);
    ASSERT_TRUE(pumpUntil([&] {
        return item("WorkspaceConfirmationName")->property("text").toString().toStdString() == project.filename().string();
    }));

    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([] { return OnboardingWindow::window() == nullptr; }, std::chrono::seconds(2)));
    EXPECT_TRUE(UserDefaults::standard().boolValue(OnboardingWindow::completeKey));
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
    // With a root of its own the application keeps its preferences under that root.
    const auto preferences = user / "root" / "defaults" / (std::string(UserDefaults::kStandardDomain) + ".json");
    if (savedState) testing::writeFile(preferences, R"({"workspace-state":{"$data":"e30="}})");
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
    auto saved = nlohmann::json::parse(testing::readFile(preferences), nullptr, false);
    return saved.is_object() && saved.value(OnboardingWindow::completeKey, false);
}

TEST(OnboardingStart, OpensAtTheFirstStartOnly) {
    EXPECT_TRUE(startOpensOnboarding(false));
    EXPECT_FALSE(startOpensOnboarding(true));
}

}  // namespace
}  // namespace kestrune
