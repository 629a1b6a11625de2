#include "Shell/KestruneApp.h"

#include <signal.h>

#include <algorithm>

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <nlohmann/json.hpp>

#include "Automation/AppPaths.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/QuitSignals.h"
#include "SelfTests/MemoryReachabilitySelfTest.h"
#include "SelfTests/MemoryServerSupervisorSelfTest.h"
#include "SelfTests/MenuSelfTest.h"
#include "SelfTests/InputSignalSelfTest.h"
#include "SelfTests/PTYDaemonHostSelfTest.h"
#include "SelfTests/PTYSessionSelfTest.h"
#include "SelfTests/PlanViewSelfTest.h"
#include "SelfTests/PaneDigestSelfTest.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppMenu.h"
#include "Shell/AppNotifications.h"
#include "Shell/BackupService.h"
#include "Shell/MCPBootstrap.h"
#include "Shell/MainThreadWatchdog.h"
#include "Shell/ThemedRoot.h"
#include "Shell/UpdaterController.h"
#include "Shell/WhatsNewWindow.h"
#include "Support/Base64.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowEngine/WorkflowScheduler.h"
#include "Workspace/ReleaseNotes.h"
#include "Workspace/WorkspacePaneTree.h"

namespace kestrune::KestruneApp {

namespace {

enum class Test { present, withValue, withTwoValues, withOptionalValue };

int dumpReleaseNotes(const FlagMatch&) {
    std::printf("%s\n", ReleaseNotes::allAsJSON().c_str());
    std::fflush(stdout);
    return 0;
}
int memoryReachability(const FlagMatch&) { return MemoryReachabilitySelfTest::run(); }
int memorySupervisor(const FlagMatch&) { return MemoryServerSupervisorSelfTest::run(); }
int menuSelfTest(const FlagMatch&) { return MenuSelfTest::run(); }
int planView(const FlagMatch&) { return PlanViewSelfTest::run(); }
int ptySession(const FlagMatch&) { return PTYSessionSelfTest::run(); }
int daemonHost(const FlagMatch&) { return PTYDaemonHostSelfTest::run(); }
int inputSignal(const FlagMatch&) { return InputSignalSelfTest::run(); }
int digestStore(const FlagMatch&) { return PaneDigestSelfTest::run(); }

// One entry per mode: how it is recognised and what runs it (none: not built yet).
struct Flag {
    const char* name;
    Test test;
    int (*run)(const FlagMatch&) = nullptr;
    bool needsApplication = false;
};

const std::vector<Flag>& flags() {
    static const std::vector<Flag> table = {
        {"--dump-release-notes", Test::present, dumpReleaseNotes},
        {"--self-test-tab-hit-targets", Test::present},
        {"--self-test-plan-view", Test::present, planView},
        {"--self-test-workflow-canvas", Test::present},
        {"--convert-stage-board", Test::withTwoValues},
        {"--graph-doctor", Test::withOptionalValue},
        {"--self-test-graph-revive", Test::present},
        {"--self-test-pty", Test::present, ptySession, true},
        {"--self-test-ptyd", Test::present, daemonHost, true},
        {"--self-test-settings", Test::present},
        {"--self-test-status-watcher", Test::present},
        {"--self-test-worktree", Test::present},
        {"--self-test-diff", Test::present},
        {"--self-test-sessions", Test::present},
        {"--self-test-forge-accounts", Test::present},
        {"--self-test-status-colors", Test::present},
        {"--self-test-input-signal", Test::present, inputSignal, true},
        {"--self-test-usage", Test::present},
        {"--self-test-appactions", Test::present},
        {"--self-test-memory-reachability", Test::present, memoryReachability},
        {"--self-test-automation", Test::present},
        {"--self-test-browser", Test::present},
        {"--self-test-executor", Test::present},
        {"--self-test-memory-graph", Test::present},
        {"--self-test-memory-supervisor", Test::present, memorySupervisor},
        {"--self-test-right-sidebar", Test::present},
        {"--self-test-janitor-runner", Test::present},
        {"--self-test-digest-store", Test::present, digestStore, true},
        {"--self-test-menu", Test::present, menuSelfTest, true},
        {"--self-test-assistant", Test::present},
        {"--self-test-voice", Test::present},
        {"--self-test-voicecall", Test::present},
        {"--self-test-audio-devices", Test::present},
        {"--self-test-remotes", Test::present},
        {"--self-test-remote-workspace", Test::present},
        {"--screenshot-remotes", Test::withValue},
        {"--screenshot-remote-workspace", Test::withValue},
        {"--screenshot-ui", Test::withValue},
        {"--self-test-chat-session", Test::present},
        {"--self-test-detection", Test::present},
    };
    return table;
}

const Flag* entry(const std::string& name) {
    for (const auto& f : flags())
        if (name == f.name) return &f;
    return nullptr;
}

bool present(const std::vector<std::string>& args, const char* flag) {
    for (const auto& a : args)
        if (a == flag) return true;
    return false;
}

// The values after the first occurrence, or none when fewer than `count` follow it.
std::optional<std::vector<std::string>> valuesAfter(const std::vector<std::string>& args, const char* flag,
                                                    size_t count) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        if (i + count >= args.size()) return std::nullopt;
        return std::vector<std::string>(args.begin() + long(i) + 1, args.begin() + long(i + count) + 1);
    }
    return std::nullopt;
}

constexpr const char* mainWindowFrameKey = "KestruneMainWindow.frame";

struct Shared {
    AppDelegate* delegate = nullptr;
    ThemeModel* themeModel = nullptr;
    UpdaterController* updater = nullptr;
    QPointer<QMainWindow> window;
    QPointer<QWidget> settingsWindow;
    QPointer<QMenuBar> menu;
};
Shared& shared() {
    static Shared s;
    return s;
}

int notBuilt(const std::string& flag) {
    std::fprintf(stderr, "%s: this mode is not built yet\n", flag.c_str());
    return 2;
}

void ensureApplication(int argc, char** argv) {
    if (qApp) return;
    static int count = argc;
    new QApplication(count, argv);
    // No display name: Qt would append it to every window title.
    QCoreApplication::setApplicationName("Kestrune");
    // The desktop entry's name: the desktop matches our windows to it, its icon included.
    QGuiApplication::setDesktopFileName(AppPaths::productionBundleIdentifier);
    QApplication::setWindowIcon(QIcon::fromTheme(
        AppPaths::productionBundleIdentifier,
        QIcon(QString::fromStdString((paths::resourcesDirectory() / "AppIcon.svg").string()))));
}

}  // namespace

const std::vector<std::string>& flagTable() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& f : flags()) out.emplace_back(f.name);
        return out;
    }();
    return names;
}

std::optional<FlagMatch> matchFlag(const std::vector<std::string>& args) {
    int order = 0;
    for (const auto& f : flags()) {
        ++order;
        switch (f.test) {
        case Test::present:
            if (present(args, f.name)) return FlagMatch{order, f.name, {}};
            break;
        case Test::withValue:
        case Test::withTwoValues:
            if (auto v = valuesAfter(args, f.name, f.test == Test::withValue ? 1 : 2))
                return FlagMatch{order, f.name, *v};
            break;
        case Test::withOptionalValue:
            if (present(args, f.name)) {
                auto v = valuesAfter(args, f.name, 1);
                return FlagMatch{order, f.name, v ? *v : std::vector<std::string>{}};
            }
            break;
        }
    }
    return std::nullopt;
}

int runMode(const FlagMatch& match) {
    const Flag* f = entry(match.flag);
    if (!f || !f->run) return notBuilt(match.flag);
    return f->run(match);
}

int paneColumns(double measuredRowWidth, std::optional<double> windowWidth) {
    double w = 740;
    if (measuredRowWidth > 0) w = measuredRowWidth;
    else if (windowWidth) w = std::max(0.0, *windowWidth - 540);
    int columns = static_cast<int>(w / 460);
    return std::clamp(columns, 1, 5);
}

std::optional<double> parseSeconds(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

AppDelegate& delegate() {
    if (!shared().delegate) {
        shared().delegate = new AppDelegate;
        shared().delegate->stopAllAgentsAndDaemon = [] { PTYDaemonSupervisor::shared().stopAllAndShutdown(); };
    }
    return *shared().delegate;
}

ThemeModel& themeModel() {
    if (!shared().themeModel) {
        shared().themeModel = ThemeModel::loadFromDefaults().release();
        ThemeSingleton::setApplicationModel(shared().themeModel);
    }
    return *shared().themeModel;
}

WorkflowScheduler& workflowScheduler() {
    static auto* scheduler = new WorkflowScheduler(WorkflowScheduler::defaultStateURL());
    return *scheduler;
}

UpdaterController* updater() { return shared().updater; }
QMainWindow* window() { return shared().window.data(); }
QWidget* settingsWindow() { return shared().settingsWindow.data(); }
QMenuBar* mainMenu() { return shared().menu.data(); }

void installMenu() {
    if (shared().menu) return;
    shared().menu = AppMenu::build(&delegate());
}

void openMainWindow(std::optional<WorkspaceState> state, bool launchesProcesses) {
    bool persistsState = !state.has_value();
    auto* root = new ThemedRootView(themeModel(), state, launchesProcesses, persistsState);
    // The window model: the one handed in, else the saved one (with the daemon's live panes).
    WorkspaceState initial = state ? *state : WorkspaceStore::load(UserDefaults::standard());
    auto* w = new QMainWindow;
    // The window owns its model; the content view is the model's first view.
    auto* model = new WindowModel(themeModel(), std::move(initial), launchesProcesses, persistsState, w);
    auto* content = new QQuickWidget;
    content->setObjectName("ContentViewHost");
    content->setResizeMode(QQuickWidget::SizeRootObjectToView);
    content->setClearColor(Qt::transparent);
    content->setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
    if (auto* view = content->rootObject()) view->setProperty("windowModel", QVariant::fromValue(model));
    root->setContent(content);
    w->setObjectName("KestruneMainWindow");
    w->setWindowTitle(AppPaths::isProd() ? "Dranvel" : "Dranvel — dev");
    w->setMinimumSize(920, 560);
    w->resize(1280, 820);
    w->setCentralWidget(root);
    if (shared().menu) w->setMenuBar(shared().menu);
    if (auto* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
    // Centre first, then let a frame saved by an earlier run replace the centred one.
    auto& defaults = UserDefaults::standard();
    if (auto saved = defaults.string(mainWindowFrameKey))
        w->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, w, [w] {
        UserDefaults::standard().set(mainWindowFrameKey, w->saveGeometry().toBase64().toStdString());
    });
    if (shared().window) shared().window->deleteLater();
    shared().window = w;
    w->show();
    w->raise();
    w->activateWindow();
}

void openSettingsWindow() {
    if (auto* w = shared().settingsWindow.data()) {
        w->show();
        w->raise();
        w->activateWindow();
        return;
    }
    auto* w = new ThemedSettingsRoot(themeModel());
    w->setWindowFlag(Qt::Window);
    w->setObjectName("SettingsWindow");
    w->setWindowTitle("Settings");
    w->resize(1080, 640);
    if (auto* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
    shared().settingsWindow = w;  // closing only hides it; the next call shows the same window
    w->show();
    w->raise();
    w->activateWindow();
}

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    if (auto match = matchFlag(args)) {
        if (const Flag* f = entry(match->flag); f && f->needsApplication) ensureApplication(argc, argv);
        std::exit(runMode(*match));
    }

    // 1. The pane-column rule.
    PanePlacement::setMaxAcross([] {
        std::optional<double> width;
        if (auto* w = window()) width = w->frameGeometry().width();
        return paneColumns(0, width);
    });
    // 2. Registered defaults.
    UserDefaults::standard().registerDefaults(Json{{"NSInitialToolTipDelay", 500}});
    // 3. The application object, its delegate and menu.
    // Only a production build declares a bundle identifier; a development build never updates.
    if (KESTRUNE_PRODUCTION) AppPaths::setMainBundleIdentifier(std::string(AppPaths::applicationBundleIdentifier()));
    ensureApplication(argc, argv);
    QuitSignals::install();  // SIGTERM, SIGINT, SIGHUP quit the normal way
    QApplication::setQuitOnLastWindowClosed(true);
    auto& appDelegate = delegate();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &appDelegate, [&appDelegate] {
        appDelegate.applicationWillTerminate();
    });
    installMenu();

    if (present(args, "--open-diff-review")) {
        std::fprintf(stderr, "diff render fixture failed: the diff review fixture is not built yet\n");
        return 1;
    }
    // A workspace list restored from a backup takes effect before the window reads it.
    BackupService::applyPendingWorkspaceState(AppPaths::instanceRoot(), UserDefaults::standard());
    // 5. The main window loads the saved state itself.
    openMainWindow(std::nullopt, true);
    // 6. The command-line tools, in the background.
    QThreadPool::globalInstance()->start([] { MCPBootstrap::run(); });
    // 7. The memory server.
    appDelegate.memoryServerSupervisor().start();
    // 8. The updater, only for a process that declares a bundle identifier.
    if (AppPaths::mainBundleIdentifier()) {
        delete shared().updater;
        shared().updater = new UpdaterController(&appDelegate);
    }
    // 11. The watchdog.
    MainThreadWatchdog::shared().start();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { MainThreadWatchdog::shared().stop(); });
    // 12. First run: onboarding when nothing was ever saved; What's New after an update.
    auto& defaults = UserDefaults::standard();
    if (!defaults.boolValue("Kestrune.onboardingComplete") && !WorkspaceStore::hasSavedState(defaults))
        appDelegate.openOnboarding();
    WhatsNewWindow::showIfUpdated(defaults);
    // 13. The workflow services.
    WorkflowServices::shared().store = std::make_shared<WorkflowStore>();
    workflowScheduler().start([] { return WorkflowScheduler::localProjects(WorkspaceStore::load(UserDefaults::standard())); });

    if (present(args, "--open-task-launcher"))
        QTimer::singleShot(300, qApp, [] { AppNotifications::shared().post(AppNotificationName::newTask); });
    if (auto v = valuesAfter(args, "--debug-wedge-main", 1)) {
        if (auto seconds = parseSeconds(v->front())) {
            double s = *seconds;
            QTimer::singleShot(2000, qApp, [s] {
                char line[96];
                std::snprintf(line, sizeof line, "wedging main for %.0fs (watchdog repro)", s);
                log::tagged("KRN", line);
                std::this_thread::sleep_for(std::chrono::duration<double>(s));
            });
        }
    }
    if (present(args, "--auto-call"))
        QTimer::singleShot(3000, qApp, [] { log::tagged("KRN-CALL", "auto-call is not built yet"); });
    // 18. Activate and run; the delegate hears that launching finished once the loop runs.
    QTimer::singleShot(0, &appDelegate, [&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}

}  // namespace kestrune::KestruneApp
