#include "Shell/KestruneApp.h"
#include "Shell/KestruneAppModes.h"

#include <QAccessible>
#include <QClipboard>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <cstdio>

#include <QGuiApplication>
#include <QByteArray>
#include <QFontMetricsF>
#include <QIcon>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStringList>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <nlohmann/json.hpp>

#include "Automation/AppActions.h"
#include "Support/AppPaths.h"
#include "Automation/AutomationServer.h"
#include "Browser/BrowserController.h"
#include "ChatPanes/ChatPaneStore.h"
#include "DesignSystem/SymbolTable.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/UnsavedChanges.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Onboarding/OnboardingController.h"
#include "Onboarding/OnboardingWindow.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/NotchController.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/SessionRegistry.h"
#include "PaneArea/MainPanelController.h"
#include "Platform/FirstFrameGate.h"
#include "Platform/HeapTrim.h"
#include "Platform/HoverTargets.h"
#include "Platform/ToolTipRule.h"
#include "Platform/PoolWork.h"
#include "Platform/QuitSignals.h"
#include "Platform/ReduceMotion.h"
#include "Platform/SceneBackend.h"
#include "Platform/TerminalRenderer.h"
#include "Platform/TerminalView.h"
#include "Platform/WebEngineStart.h"
#include "Automation/ReviewAutomationServices.h"
#include "Voice/AutoCall.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RoutingSpeechOutput.h"
#include "Voice/VoiceInput.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppMenu.h"
#include "Shell/SidebarBinding.h"
#include "Platform/AppCommands.h"
#include "Shell/BackupService.h"
#include "Platform/QtScheduler.h"
#include "Platform/WindowPlacement.h"
#include "Shell/CompositionRoot.h"
#include "Shell/LastWindowQuit.h"
#include "Shell/MCPBootstrap.h"
#include "Shell/MainThreadWatchdog.h"
#include "Shell/SingleInstance.h"
#include "Shell/UpdaterController.h"
#include "Shell/WhatsNewWindow.h"
#include "Settings/SettingsController.h"
#include "Support/Base64.h"
#include "Support/DescriptorLimit.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Support/ThreadSlice.h"
#include "Workflow/WorkflowStore.h"
#include "Canvas/WorkflowCanvasServices.h"
#include "Shell/WindowPaneDriver.h"
#include "WorkflowEngine/WorkflowContextIndexer.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"
#include "WorkflowEngine/WorkflowRunner.h"
#include "WorkflowEngine/WorkflowScheduler.h"
#include "Workspace/WorkspaceStateStorage.h"
#include "Workspace/WorkspacePaneTree.h"
#include "KestruneVersion.h"

namespace kestrune::KestruneApp {

namespace {

constexpr const char* mainWindowFrameKey = "KestruneMainWindow.frame";

struct Shared {
    AppDelegate* delegate = nullptr;
    ThemeModel* themeModel = nullptr;
    UpdaterController* updater = nullptr;
    QQmlEngine* engine = nullptr;
    QPointer<QQuickWindow> window;
    QPointer<QQuickWindow> settingsWindow;
    AppMenuModel* menu = nullptr;
    // The main window's component while the engine's loader thread reads its views ahead.
    QPointer<QQmlComponent> mainWindowAhead;
    // This start's claim on its instance root.
    QPointer<SingleInstance> instance;
};
Shared& shared() {
    static Shared s;
    return s;
}

// The windows' icon: the desktop's icon theme first, which costs a walk of its icon folders.
void setApplicationIcon() {
    QGuiApplication::setWindowIcon(QIcon::fromTheme(
        AppPaths::productionBundleIdentifier,
        QIcon(QString::fromStdString((paths::resourcesDirectory() / "AppIcon.svg").string()))));
}

// Without the icon, the caller sets it (the main window's start sets it after its first frame).
void ensureApplication(int argc, char** argv, bool withIcon = true) {
    if (qApp) return;
    static int count = argc;
    // The scene graph is picked once per process, before the first window; where that takes no
    // OpenGL context, before the application object, so the web engine knows whether it must
    // start now or can wait for the first web view.
    auto early = platform::applySceneBackendEarly();
    platform::prepareWebEngine(early && early->software);
    new QGuiApplication(count, argv);
    // The GUI thread turns typed keys into writes and their echoes into frames: on a busy
    // machine it is run soon when woken, in shorter turns, for the same share of the processor.
    threads::requestShortSlice(std::chrono::microseconds(100));
    // On X, typed keys reach the GUI thread through the platform's event reader thread.
    threads::requestShortSliceFor("QXcbEventQueue", std::chrono::microseconds(100));
    platform::applySceneBackend();
    // No display name: Qt would append it to every window title.
    QCoreApplication::setApplicationName("Kestrune");
    // The desktop entry's name: the desktop matches our windows to it, its icon included.
    QGuiApplication::setDesktopFileName(AppPaths::productionBundleIdentifier);
    if (withIcon) setApplicationIcon();
}

// Once the web engine has run, its threads outlive the application object (which is never
// destroyed: windows and services live to the end), and exit() would tear down the libraries
// under them — a heap corrupted at the last moment. Everything that must be kept is written
// by then, so the process ends without the static destructors.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    if (QCoreApplication::instance()) std::_Exit(status);
    std::exit(status);
}

}  // namespace

AppDelegate& delegate() {
    if (!shared().delegate) {
        shared().delegate = new AppDelegate;
        shared().delegate->stopAllAgentsAndDaemon = [] { PTYDaemonSupervisor::shared().stopAllAndShutdown(); };
        shared().delegate->stopAutomationServer = [] { AutomationServer::shared().stop(); };
    }
    return *shared().delegate;
}

ThemeModel& themeModel() {
    if (!shared().themeModel) {
        shared().themeModel = CompositionRoot::standardThemeModel().release();
        ThemeSingleton::setApplicationModel(shared().themeModel);
    }
    return *shared().themeModel;
}

WorkflowScheduler& workflowScheduler() {
    static auto* scheduler = new WorkflowScheduler(WorkflowScheduler::defaultStateURL());
    return *scheduler;
}

UpdaterController* updater() { return shared().updater; }
QQuickWindow* window() { return shared().window.data(); }
QQuickWindow* settingsWindow() { return shared().settingsWindow.data(); }
AppMenuModel* menuModel() { return shared().menu; }

QObject* mainMenu() {
    auto* w = window();
    return w ? w->property("menuBar").value<QObject*>() : nullptr;
}

QQmlEngine& qmlEngine() {
    if (!shared().engine) {
        themeModel();  // the engine's theme follows the preferences model
        shared().engine = new QQmlEngine(qApp);
    }
    return *shared().engine;
}

QQuickWindow* createWindow(const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&qmlEngine(), QUrl("qrc:/Kestrune/" + file));
    QObject* object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* w = qobject_cast<QQuickWindow*>(object);
    if (!w) {
        delete object;
        log::error("KestruneApp", "cannot make the window " + file.toStdString() + ": " +
                                      component.errorString().toStdString());
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(w, QQmlEngine::CppOwnership);
    platform::boundHoverDeliveryRecord(*w);
    platform::boundToolTips();
    return w;
}

void installMenu() {
    if (shared().menu) return;
    shared().menu = new AppMenuModel(&delegate(), &themeModel(), qApp);
    // The key-bindings page refuses a recorded chord the menu holds.
    KeybindingsPageController::heldChords() = [] {
        auto chords = AppMenu::chords();
        chords.emplace_back("Push to talk", KeyBindingShortcut::parse(pushToTalkKey)->linuxChord());
        return chords;
    };
}

QRect restoredFrame(const QRect& saved, const QSize& minimum, const std::vector<QRect>& screens) {
    if (screens.empty()) return QRect(saved.topLeft(), saved.size().expandedTo(minimum));
    // The screen that shows most of it; a screen that is gone (an unplugged monitor) leaves it on
    // the primary one.
    QRect area = screens.front();
    int best = 0;
    for (const QRect& screen : screens) {
        QRect shown = screen.intersected(saved);
        int pixels = shown.isEmpty() ? 0 : shown.width() * shown.height();
        if (pixels > best) {
            best = pixels;
            area = screen;
        }
    }
    // Never larger than the screen's free area (another scale factor makes it smaller), and
    // never partly off it.
    QSize size = saved.size().expandedTo(minimum).boundedTo(area.size());
    QPoint at = best > 0 ? saved.topLeft()
                         : QPoint(area.x() + (area.width() - size.width()) / 2,
                                  area.y() + (area.height() - size.height()) / 2);
    at.setX(std::clamp(at.x(), area.left(), area.left() + area.width() - size.width()));
    at.setY(std::clamp(at.y(), area.top(), area.top() + area.height() - size.height()));
    return QRect(at, size);
}

// The frame saved by an earlier run, when it still reads as one and still shows on a screen.
static void restoreMainWindowFrame(QWindow& w) {
    auto saved = UserDefaults::standard().string(mainWindowFrameKey);
    if (!saved) return;
    const QStringList parts = QString::fromStdString(*saved).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok) return;
    }
    std::vector<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
    const QRect frame = restoredFrame(QRect(v[0], v[1], v[2], v[3]), w.minimumSize(), screens);
    w.resize(frame.size());
    w.setFramePosition(frame.topLeft());
}

// Saves the window's frame as it moves and resizes (once it has been still for a moment), when
// it closes and at quit, so a restart shows the window that was closed.
static void keepMainWindowFrame(QWindow& w) {
    auto* settle = new QTimer(&w);
    settle->setSingleShot(true);
    settle->setInterval(400);
    QWindow* window = &w;
    auto save = [window] {
        if (window->windowStates() & (Qt::WindowMinimized | Qt::WindowFullScreen)) return;
        const QPoint at = window->framePosition();
        UserDefaults::standard().set(mainWindowFrameKey, QStringLiteral("%1 %2 %3 %4")
                                                             .arg(at.x())
                                                             .arg(at.y())
                                                             .arg(window->width())
                                                             .arg(window->height())
                                                             .toStdString());
    };
    QObject::connect(settle, &QTimer::timeout, &w, save);
    auto restart = [settle, window] {
        if (window->isVisible()) settle->start();
    };
    QObject::connect(&w, &QWindow::xChanged, settle, restart);
    QObject::connect(&w, &QWindow::yChanged, settle, restart);
    QObject::connect(&w, &QWindow::widthChanged, settle, restart);
    QObject::connect(&w, &QWindow::heightChanged, settle, restart);
    QObject::connect(&w, &QWindow::visibleChanged, settle, [settle, save](bool visible) {
        if (visible || !settle->isActive()) return;
        settle->stop();
        save();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &w, [settle, save] {
        if (settle->isActive()) settle->stop();
        save();
        UserDefaults::standard().flush();
    });
}

// While the engine's loader thread reads the views, it hands each module's plugin to the GUI
// thread to be set up and waits for that: the GUI thread's start work between here and the
// window serves those requests as it goes, so neither thread waits for the other's turn.
static void serveViewLoader() { QCoreApplication::sendPostedEvents(nullptr, QEvent::User); }

// The main window's views (and the views they use) are read and compiled on the engine's
// loader thread while the GUI thread goes on with the start: the window's own component then
// waits only for what is not done yet.
static void loadMainWindowAhead() {
    if (shared().mainWindowAhead) return;
    QQmlEngine& engine = qmlEngine();
    // While the GUI thread prepares the first frame, a pool thread reads the font
    // configuration and the installed fonts (and the icon font's).
    startGuarded(*QThreadPool::globalInstance(), "FontDatabase", [] { (void)SymbolTable::fontFamily(); });
    shared().mainWindowAhead = new QQmlComponent(&engine, QUrl("qrc:/Kestrune/Shell/MainWindow.qml"),
                                                 QQmlComponent::Asynchronous, qApp);
}

// What the window's first frame asks the GUI thread for, asked while its views still load on
// the loader thread: the fonts of its chrome and its terminals (each size and weight is a
// font-configuration match and a face of its own, kept in the thread's font cache), the icon
// font, the desktop's animation setting and the accessibility bridge.
static void prepareFirstFrame() {
    const KestruneTheme& theme = themeModel().theme();
    auto load = [](const QFont& font) {
        (void)QFontMetricsF(font).height();
        serveViewLoader();
    };
    load(QGuiApplication::font());
    static constexpr std::pair<int, QFont::Weight> chrome[] = {
        {10, QFont::Bold},  {11, QFont::Normal},   {11, QFont::Medium}, {11, QFont::DemiBold},
        {12, QFont::Medium}, {12, QFont::DemiBold}, {12, QFont::Bold},   {13, QFont::Normal},
        {13, QFont::DemiBold}, {13, QFont::Bold},   {16, QFont::Bold}};
    for (auto [size, weight] : chrome) load(themeFont(theme, size, weight));
    load(themeMonoFont(theme, 11, QFont::Bold));
    if (const QString icons = SymbolTable::fontFamily(); !icons.isEmpty()) {
        for (int size : {10, 11, 12, 13, 14}) {
            QFont font(icons);
            font.setPixelSize(std::max(1, qRound(size * themeTextScale(theme))));
            load(font);
        }
    }
    // The terminal panes' font (its faces load with the first glyph drawn): a pane's view starts
    // with it, so no view loads a font it never shows.
    const QFont terminal = MainPanelController::terminalFont(themeModel().terminalTheme());
    TerminalView::setInitialFont(terminal);
    { TerminalRenderer faces(terminal); }
    (void)platform::systemReducesMotion();
    (void)QAccessible::isActive();
}

void openMainWindow(std::optional<WorkspaceState> state, bool launchesProcesses) {
    bool persistsState = !state.has_value();
    loadMainWindowAhead();
    prepareFirstFrame();
    // The window model: the one handed in, else the saved one (with the daemon's live panes).
    // Loaded once per window; a daemon that does not answer within 2 s leaves every pane idle.
    WorkspaceState initial = state ? *state : WorkspaceStore::load(UserDefaults::standard(), 2);
    serveViewLoader();
    // The window owns its model; the content view is the model's first view.
    auto* model = new WindowModel(themeModel(), std::move(initial), launchesProcesses, persistsState);
    auto* w = createWindow("Shell/MainWindow.qml", {{"windowModel", QVariant::fromValue(model)},
                                                    {"menuModel", QVariant::fromValue(shared().menu)}});
    delete shared().mainWindowAhead.data();
    if (!w) {
        delete model;
        return;
    }
    model->setParent(w);
    AppActions::shared().bind(*model, [] { return themeModel().launchProfiles(); });
    w->setTitle(AppPaths::isProd() ? "Kestrune" : "Kestrune — dev");
    platform::centreOnScreen(*w);
    // Centre first, then let a frame saved by an earlier run replace the centred one.
    restoreMainWindowFrame(*w);
    keepMainWindowFrame(*w);
    if (shared().window) shared().window->deleteLater();
    shared().window = w;
    w->show();
    w->raise();
    w->requestActivate();
    model->content()->configureOnAppear();
    // Each time the window comes on screen again.
    QObject::connect(w, &QWindow::visibleChanged, model, [model](bool visible) {
        if (visible) model->content()->configureOnAppear();
    });
}

static void openNotch() {
    if (NotchController::shared()) return;
    NotchController::createShared(themeModel(), &qmlEngine());
    if (auto* notch = NotchController::shared()) LastWindowQuit::shared().ignore(notch->panel());
    if (auto* model = window() ? window()->findChild<WindowModel*>() : nullptr)
        NotchController::shared()->update(model->state().spaces);
}

// The main window's first frame is presented from the render thread; what waits for it runs on
// the GUI thread after it, or after a second where no frame comes (a window never exposed).
static void afterFirstFrame(std::function<void()> work) {
    QQuickWindow* w = window();
    if (!w) return work();
    auto* fallback = new QTimer(qApp);
    fallback->setSingleShot(true);
    QObject::connect(fallback, &QTimer::timeout, qApp, [fallback, work] {
        fallback->deleteLater();
        work();
    });
    QObject::connect(w, &QQuickWindow::frameSwapped, fallback, [fallback, work] {
        fallback->stop();
        fallback->deleteLater();
        work();
    }, Qt::QueuedConnection);
    fallback->start(1000);
}

static void raiseMainWindow() {
    auto* w = window();
    if (!w) return;
    if (w->windowStates() & Qt::WindowMinimized) w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->requestActivate();
}

static void handleHandedOffArguments(const QStringList& arguments) {
    raiseMainWindow();
    if (arguments.contains(QStringLiteral("--open-task-launcher")))
        Q_EMIT AppCommands::shared().newTask();
}

// What the settings pages reach of the shell.
QQuickWindow* showStartupMessage(const std::string& heading, const std::string& message) {
    return createWindow("Shell/StartupMessageWindow.qml", {{"heading", QString::fromStdString(heading)},
                                                           {"message", QString::fromStdString(message)}});
}

bool isFirstStart(const UserDefaults& defaults) {
    return !defaults.boolValue("Kestrune.onboardingComplete") && !WorkspaceStore::hasSavedState(defaults) &&
           !defaults.keptUnreadableFile() && !defaults.unreadableFileProblem();
}

std::optional<std::string> damagedFilesMessage() {
    const auto& defaults = UserDefaults::standard();
    if (auto problem = defaults.unreadableFileProblem())
        return "The settings file " + defaults.file().string() + " could not be read: " + *problem +
               ". It was left as it is, and Kestrune saves nothing over it.\n\nSettings and workspaces start "
               "from their defaults; what you change is kept until Kestrune quits. Move the file away to save "
               "settings again.";
    if (auto kept = defaults.keptUnreadableFile())
        return "The settings file " + defaults.file().string() + " could not be read. It was kept as " +
               kept->string() + ".\n\nSettings and workspaces start from their defaults until you change them.";
    if (auto kept = WorkspaceStateStorage::lastKeptUnreadableFile())
        return "The saved workspaces could not be read. They were kept as " + kept->string() +
               ".\n\nThe workspaces start from the examples; your settings are as you left them.";
    return std::nullopt;
}

void openOnboarding() {
    OnboardingWindow::open([](const QVariantMap& properties) -> QQuickWindow* {
        auto* w = createWindow("Shell/OnboardingWindow.qml", properties);
        if (!w) return nullptr;
        if (auto* controller = properties.value("controller").value<OnboardingController*>()) {
            controller->readWorktreeDefault = [] { return themeModel().defaultLaunchInWorktree(); };
            controller->writeWorktreeDefault = [](bool on) { themeModel().setDefaultLaunchInWorktree(on); };
        }
        return w;
    });
}

static SettingsServices settingsServices() {
    SettingsServices s;
    s.openOnboarding = [] { openOnboarding(); };
    s.backUp = [](const std::filesystem::path& archive, Date now) -> Result<SettingsServices::BackupReport, std::string> {
        auto made = BackupService::createBackup(archive, AppPaths::sharedRoot(), AppPaths::instanceRoot(),
                                                KESTRUNE_VERSION, now, UserDefaults::standard());
        if (!made) return unexpected(made.error().message());
        return SettingsServices::BackupReport{made->manifest, made->bytes};
    };
    s.inspectBackup = [](const std::filesystem::path& archive) -> Result<DranvelBackup::Manifest, std::string> {
        auto read = BackupService::inspect(archive);
        if (!read) return unexpected(read.error().message());
        return *read;
    };
    s.restore = [](const std::filesystem::path& archive) -> Result<SettingsServices::RestoreReport, std::string> {
        auto restored = BackupService::restore(archive, AppPaths::sharedRoot(), AppPaths::instanceRoot());
        if (!restored) return unexpected(restored.error().message());
        return SettingsServices::RestoreReport{restored->manifest};
    };
    s.checkForUpdates = [](std::function<void(const std::string&)> report) {
        delegate().checkForUpdatesReporting([report](const QString&, const QString& text) { report(text.toStdString()); });
    };
    s.reinstallStable = [](std::function<void(const std::string&)> report) {
        delegate().reinstallStableReporting([report](const QString&, const QString& text) { report(text.toStdString()); });
    };
    s.notchOverlayChanged = [] { Q_EMIT AppCommands::shared().notchOverlayChanged(); };
    s.automationEnabledChanged = [](bool on) {
        if (on) AutomationServer::shared().start();
        else AutomationServer::shared().stop();
    };
    s.addHermes = [] { Q_EMIT AppCommands::shared().addHermes(); };
    s.connectHermes = [](const std::string& command) {
        Q_EMIT AppCommands::shared().connectHermes(QString::fromStdString(command));
    };
    return s;
}

void openSettingsWindow() {
    if (auto* w = shared().settingsWindow.data()) {
        w->show();
        w->raise();
        w->requestActivate();
        return;
    }
    auto* controller = new SettingsController(themeModel(), settingsServices());
    auto* w = createWindow("Settings/SettingsWindow.qml", {{"controller", QVariant::fromValue(controller)}});
    if (!w) {
        delete controller;
        return;
    }
    controller->setParent(w);
    platform::centreOnScreen(*w);
    shared().settingsWindow = w;  // closing only hides it; the next call shows the same window
    w->show();
    w->raise();
    w->requestActivate();
}

namespace {

// A self-test runs in a home of its own: whatever it provisions (instance root, defaults, agent
// configuration, commands in ~/.local/bin, temporary files) lands in a scratch folder that goes
// with it, never in the home or the temporary folder of the user who runs it. The session bus and runtime folder stay the user's: the
// keyring and sound tests need them.
class SelfTestHome {
public:
    SelfTestHome() {
        std::string pattern = (paths::temporaryDirectory() / "kestrune-self-test.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        auto home = folder_ / "home";
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
        // An empty .zshrc keeps a zsh user's first-run menu from swallowing what a test types.
        std::fclose(std::fopen((home / ".zshrc").c_str(), "w"));
        ::setenv("HOME", home.c_str(), 1);
        for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"},
                                 {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}})
            ::setenv(name, (home / sub).c_str(), 1);
        ::setenv("KESTRUNE_ROOT", (folder_ / "root").c_str(), 1);
        // Temporary files, sockets and the logs daemons write beside them go with it too.
        auto tmp = folder_ / "tmp";
        std::filesystem::create_directories(tmp, ec);
        std::filesystem::permissions(tmp, std::filesystem::perms::owner_all, ec);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // The web engine's storage threads write site data when a page closes, late on a busy
        // machine: after the folder is gone they would make it again.
        BrowserController::keepSiteDataInMemory();
    }
    ~SelfTestHome() {
        // A child that is just ending (a daemon closing its log) may still add an entry while
        // the folder goes: more tries, for as long as a busy machine may take to end it.
        for (int attempt = 0; attempt < 100 && !folder_.empty(); ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
            if (!std::filesystem::exists(folder_, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

private:
    std::filesystem::path folder_;
};

}  // namespace

int main(int argc, char** argv, BuiltIns builtIns) {
    handedOver() = std::move(builtIns);
    CompositionRoot::bindDefaults();
    ::signal(SIGPIPE, SIG_IGN);
    // Each pane holds descriptors (its stream, its host's queues): the soft limit is raised at once.
    descriptors::raiseSoftLimit();
    std::vector<std::string> args = withModeAliases(std::vector<std::string>(argv, argv + argc));
    // Help and version are answered before any window, daemon or socket exists.
    if (auto early = helpOrVersion(args)) {
        // They are its whole answer: one that cannot be written (a full disk) is a failure.
        if (std::fputs(early->c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
        std::fprintf(stderr, "Kestrune: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    // So is a word it does not take: nothing opens, starts or is handed over for it.
    if (auto problem = argumentProblem(args)) {
        std::fprintf(stderr, "Kestrune: %s\nusage: Kestrune [<mode>] [Qt options such as -platform <name>]"
                             " (Kestrune --help lists the modes)\n", problem->c_str());
        return 2;
    }
    if (auto match = matchFlag(args)) {
        std::optional<SelfTestHome> scratch;
        // The screenshot mode shows fixtures only: no image may show what the user stored.
        if (match->flag.rfind("--self-test-", 0) == 0 || match->flag == "--screenshot-ui" ||
            match->flag == "--screenshot-remote-workspace" || match->flag == "--screenshot-remotes")
            scratch.emplace();
        if (const BuiltInMode* m = handedMode(match->flag); m && m->needsApplication) ensureApplication(argc, argv);
        int status = runMode(*match);
        scratch.reset();
        endProcess(status);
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
    platform::limitHeapArenas();
    // Only a production build declares a bundle identifier; a development build never updates.
    if (KESTRUNE_PRODUCTION) AppPaths::setMainBundleIdentifier(std::string(AppPaths::applicationBundleIdentifier()));
    ensureApplication(argc, argv, false);
    QuitSignals::install();  // SIGTERM, SIGINT, SIGHUP quit the normal way
    QGuiApplication::setQuitOnLastWindowClosed(true);
    LastWindowQuit::shared();  // closing the main window quits even with the notch shown
    auto& appDelegate = delegate();
    appDelegate.openOnboardingWindow = [] { openOnboarding(); };
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &appDelegate, [&appDelegate] {
        PTYDaemonSupervisor::refuseNewDaemons();
        appDelegate.applicationWillTerminate();
    });
    installMenu();
    bindSidebarWindow();

    if (present(args, "--open-diff-review")) {
        if (!handedOver().diffReviewState) return notBuilt("--open-diff-review");
        auto fixture = handedOver().diffReviewState();
        if (!fixture) {
            std::fprintf(stderr, "diff render fixture failed: %s\n", fixture.error().c_str());
            return 1;
        }
        ReviewAutomationServices::install(*themeModel().forgeAccounts());
        setApplicationIcon();
        openMainWindow(std::move(*fixture), false);
        QTimer::singleShot(0, &appDelegate, [&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
        return QGuiApplication::exec();
    }
    // One instance per instance root: a second start hands its flags to the running one and ends.
    {
        auto* instance = new SingleInstance(AppPaths::runtimeRoot(), qApp);
        QStringList forwarded;
        for (size_t i = 1; i < args.size(); ++i) forwarded << QString::fromStdString(args[i]);
        switch (instance->claim(forwarded)) {
        case SingleInstance::Claim::handedOff: return 0;
        case SingleInstance::Claim::failed:
            std::fprintf(stderr, "Kestrune: %s\n", instance->error().c_str());
            // Started from the desktop, nobody reads standard error: the reason shows in a
            // window, and the application ends once it is closed.
            if (showStartupMessage("Kestrune cannot start",
                                   "It cannot use its folder " + AppPaths::instanceRoot().string() + ": " +
                                       instance->error() +
                                       ".\n\nMake the folder writable (or free the disk it is on), then start Kestrune again."))
                QGuiApplication::exec();
            return 1;
        case SingleInstance::Claim::primary: break;
        }
        QObject::connect(instance, &SingleInstance::requested, qApp, handleHandedOffArguments);
        shared().instance = instance;
    }
    // This process shows the window: its views load while the rest of the start runs. Helper
    // processes and sweeps no pane of the first frame needs wait for that frame.
    platform::holdUntilFirstFrame();
    loadMainWindowAhead();
    themeModel().followDesktopContrast();
    // Settings are written off the GUI thread, once per turn of the event loop at most.
    UserDefaults::standard().deferWrites(&QtScheduler::shared());
    // A workspace list restored from a backup takes effect before the window reads it.
    BackupService::applyPendingWorkspaceState(AppPaths::instanceRoot(), UserDefaults::standard());
    serveViewLoader();
    // Chat panes keep their conversations and answers in the one chat store.
    ChatPaneStore::shared().installIntoAgentPanes();
    // The review services the automation merge and pull-request methods hand their work to.
    ReviewAutomationServices::install(*themeModel().forgeAccounts());
    serveViewLoader();
    // Saves the disk refuses are shown and retried from the start.
    UnsavedChanges::shared();
    // Whether this is a first start is read before the main window saves its first state.
    // A settings file that could not be read is no first start: its user is told instead.
    const bool firstStart = isFirstStart(UserDefaults::standard());
    // 4b. The workflow services, before the window: a workflow pane restored with the window
    // reads the project's boards from the store.
    WorkflowServices::shared().store = std::make_shared<WorkflowStore>();
    std::shared_ptr<WorkflowRunner> runner;
    {
        auto panes = std::make_shared<WindowPaneDriver>(
            [] { return window() ? window()->findChild<WindowModel*>() : nullptr; },
            [] { return themeModel().launchProfiles(); });
        runner = std::make_shared<WorkflowRunner>(panes);
        WorkflowServices::shared().runner = runner;
        WorkflowServices::shared().indexer = std::make_shared<WorkflowContextIndexer>();
        platform::afterFirstFrame([] { WorkflowProviderReadiness::warm(); });
        auto& canvas = WorkflowCanvasServices::shared();
        canvas.warmReadiness = [] { WorkflowProviderReadiness::warm(); };
        canvas.isProviderReady = [](const std::string& id) { return WorkflowProviderReadiness::isProviderReady(id); };
        std::weak_ptr<WorkflowRunner> weak = runner;
        canvas.retryNode = [weak](const std::string& run, const std::string& project) {
            if (auto r = weak.lock()) r->retryNode(run, project);
        };
        canvas.skipNode = [weak](const std::string& run, const std::string& project) {
            if (auto r = weak.lock()) r->skipNode(run, project);
        };
        canvas.jumpToPane = [](const std::string& paneID) {
            Q_EMIT AppCommands::shared().jumpToPane(QString::fromStdString(paneID));
        };
        canvas.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    }
    WorkflowNotificationCenter::shared().post(workflowServicesChanged, "");
    // 5. The main window loads the saved state itself.
    openMainWindow(std::nullopt, true);
    // Runs a quit or crash cut off: those whose node agents the restored window found alive in
    // the daemon take them back; the rest become paused at their node, ready to be continued.
    runner->markInterruptedRuns(WorkflowScheduler::localProjects(WorkspaceStore::loadStored(UserDefaults::standard())));
    // 6. The command-line tools, installed on a pool thread; the delegate awaits the result.
    // The application's pool is waited for when the application object goes.
    startGuarded(*QThreadPool::globalInstance(), "MCPBootstrap", [] { MCPBootstrap::run(); });
    // 7. The memory server. A port held by something else is told in a window of its own.
    QObject::connect(&appDelegate.memoryServerSupervisor(), &MemoryServerSupervisor::portRefused, qApp,
                     [](const QString& message) {
                         if (auto* w = showStartupMessage("The memory server's port is taken", message.toStdString()))
                             LastWindowQuit::shared().ignore(w);
                     });
    QObject::connect(&appDelegate.memoryServerSupervisor(), &MemoryServerSupervisor::gaveUp, qApp,
                     [](const QString& message) {
                         if (auto* w = showStartupMessage("The memory server stopped", message.toStdString()))
                             LastWindowQuit::shared().ignore(w);
                     });
    platform::afterFirstFrame([&appDelegate] { appDelegate.memoryServerSupervisor().start(); });
    // 8. The updater, only for a process that declares a bundle identifier and updates itself:
    // a distribution's package is updated by the package manager and never reads a feed.
    if (AppPaths::mainBundleIdentifier() && !appDelegate.updatesFromPackageManager) {
        delete shared().updater;
        shared().updater = new UpdaterController(&appDelegate);
        // Its messages show in a window of their own, made the first time it has one; the window
        // never keeps the application running alone.
        PendingConfirmation* prompts = shared().updater->prompts();
        QObject::connect(prompts, &PendingConfirmation::changed, prompts, [prompts] {
            static QPointer<QQuickWindow> alertWindow;
            if (!prompts->active() || alertWindow) return;
            alertWindow = createWindow("Shell/UpdateAlertWindow.qml", {{"pending", QVariant::fromValue(prompts)}});
            if (alertWindow) LastWindowQuit::shared().ignore(alertWindow);
        });
    }
    // 9. Once the main window has shown its first frame: the work held for it, the notch overlay
    // (a window of its own, its views and its first frame made before that delayed it) and the
    // windows' icon.
    afterFirstFrame([] {
        platform::openFirstFrameGate();
        openNotch();
        setApplicationIcon();
    });
    // 10. Speech output, warmed up when the on-device voice is chosen; the voice keys, read off
    // the GUI thread so speaking and calls never wait on the keyring.
    platform::afterFirstFrame([] {
        RoutingSpeechOutput::shared().warmUpIfNeeded();
        RealtimeProvider::readStoredKeys();
    });
    // 11. The watchdog.
    MainThreadWatchdog::shared().start();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { MainThreadWatchdog::shared().stop(); });
    // 12. First run: onboarding when nothing was ever saved; What's New after an update.
    auto& defaults = UserDefaults::standard();
    if (firstStart) appDelegate.openOnboarding();
    if (auto damaged = damagedFilesMessage()) {
        if (auto* w = showStartupMessage("Some of what you saved could not be read", *damaged))
            LastWindowQuit::shared().ignore(w);
    }
    WhatsNewWindow::showIfUpdated(defaults);
    // 13. The workflow scheduler.
    workflowScheduler().start([] { return WorkflowScheduler::localProjects(WorkspaceStore::loadStored(UserDefaults::standard())); });
    // 14. The automation socket.
    if (AutomationSettings::isEnabled()) AutomationServer::shared().start();

    if (present(args, "--open-task-launcher"))
        QTimer::singleShot(300, qApp, [] { Q_EMIT AppCommands::shared().newTask(); });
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
        QTimer::singleShot(3000, qApp, [] { AutoCall::start(); });
    platform::trimHeapAfterStart();
    // 18. Activate and run; the delegate hears that launching finished once the loop runs.
    QTimer::singleShot(0, &appDelegate, [&appDelegate] { appDelegate.applicationDidFinishLaunching(); });
    endAfterLoop(QGuiApplication::exec());
}

void endAfterLoop(int status) {
    // What the last turns changed is on disk before the process ends.
    UserDefaults::standard().deferWrites(nullptr);
    // A pane launched just before the quit, and the session it reported, are kept for the next
    // start, which reads an adopted agent's replies through them.
    SessionRegistry::shared().waitForWrites();
    // The process ends without destructors: its hand-off socket goes now.
    if (shared().instance) shared().instance->release();
    endProcess(status);
}

}  // namespace kestrune::KestruneApp
