/*
 * Keeps one palette alive exactly while the window's showPalette property is true. Each view state
 * change of the window runs sync, which compares that property with palette_ and either opens a
 * palette or drops the current one. The callbacks given to the palette do not destroy it: they go
 * through close, which only changes window properties, and sync does the rest.
 */
#include "TopBar/LaunchPaletteOverlayController.h"

#include <QQmlEngine>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/SessionRegistry.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"

namespace kestrune {

// The window's commands (new task, open palette) set its showPalette; the overlay follows it.
LaunchPaletteOverlayController::LaunchPaletteOverlayController(QObject* parent) : QObject(parent) {}

// The palette has no parent and QML does not own it, so one still open is freed here; deleting
// null does nothing.
LaunchPaletteOverlayController::~LaunchPaletteOverlayController() { delete palette_.data(); }

void LaunchPaletteOverlayController::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    if (window_) connect(window_, &WindowModel::viewStateChanged, this, &LaunchPaletteOverlayController::sync);
    Q_EMIT windowModelChanged();
    // The new window may already have showPalette on, and a null window must drop an open palette.
    sync();
}

std::string LaunchPaletteOverlayController::currentCwd(const WorkspaceState& state) {
    const WorkspaceSpace* space = state.selectedSpace();
    if (space && !space->isRemote() && space->path) return *space->path;
    return paths::home().string();
}

void LaunchPaletteOverlayController::sync() {
    bool shown = window_ && window_->property("showPalette").toBool();
    if (shown && !palette_) open();
    else if (!shown && palette_) {
        // Dropped after the event that closed it has finished with it.
        palette_->deleteLater();
        // deleteLater leaves the object alive for now, so the pointer is cleared by hand;
        // otherwise the next sync would still see a palette and not open a new one.
        palette_ = nullptr;
        Q_EMIT paletteChanged();
    }
}

void LaunchPaletteOverlayController::open() {
    WindowModel* window = window_;
    LaunchPaletteController::Inputs in;
    in.profiles = window->theme().launchProfiles();
    in.recents = SessionRegistry::shared().recentSessions(currentCwd(window->state()), 5);
    QString prefill = window->property("palettePrefill").toString();
    if (!prefill.isEmpty()) in.prefill = prefill.toStdString();
    in.defaultInWorktree = window->theme().defaultLaunchInWorktree();
    in.isInstalled = [](const AgentLaunchProfile& p) {
        // A profile run in a container needs nothing here; otherwise its program is on PATH.
        if (p.executorID) return true;
        // Only the first word counts: "tool --flag" gives "tool". Without a blank, find_first_of
        // returns npos and the whole command is taken.
        const std::string program = p.command.substr(0, p.command.find_first_of(" \t"));
        if (program.empty()) return false;
        if (subprocess::findExecutable(program)) return true;
        // Agents live where the login shell's PATH finds them (npm's folder, ~/.local/bin), which
        // an application started from the desktop does not inherit. Unknown yet: not missing.
        if (!WorkflowProviderReadiness::hasResolvedPATH()) {
            WorkflowProviderReadiness::warm();
            return true;
        }
        return subprocess::findExecutable(program, WorkflowProviderReadiness::loginPATH()).has_value();
    };
    // Becomes null if the window is destroyed, which the callbacks check before using it.
    QPointer<WindowModel> w = window;
    in.onLaunch = [this, w](const TaskLaunchRequest& request) {
        close();
        if (w) w->requestTaskLaunch(request);
    };
    in.onCompare = [this, w](const ComparisonLaunchRequest& request) {
        close();
        if (w) w->requestComparisonLaunch(request);
    };
    in.onCancel = [this] { close(); };
    in.onAddHermes = [this, w] {
        close();
        if (w) w->setProperty("showAddHermesSheet", true);
    };
    in.onOrchestrate = [this, w](const std::string& goal) {
        close();
        if (!w) return;
        // Set before the sheet is shown, so the goal is in place when the property changes.
        w->orchestrateGoal = goal;
        w->setProperty("showOrchestrateSheet", true);
    };
    palette_ = new LaunchPaletteController(std::move(in));
    QQmlEngine::setObjectOwnership(palette_, QQmlEngine::CppOwnership);
    Q_EMIT paletteChanged();
}

void LaunchPaletteOverlayController::close() {
    if (!window_) return;
    window_->setProperty("showPalette", false);
    // open reads this property, so a leftover value would prefill the next palette.
    window_->setProperty("palettePrefill", QString());
}

}  // namespace kestrune
