#include "MainWindow/WindowSheetsController.h"

#include <utility>
#include <QQmlEngine>

#include "Agents/HermesConnect.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Remote/AddHermesWizardController.h"
#include "Remote/RemoteHostStore.h"
#include "Remote/RemoteWorkspaces.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "WorkflowEngine/OrchestrateSheet.h"
#include "Workspace/OrchestrationSkills.h"

namespace kestrune {

WindowSheetsController::WindowSheetsController(QObject* parent) : QObject(parent) {
    observers_.onAddLocal = [this](const QUrl& folder) { addWorkspaceAtURL(folder); };
    observers_.onAddRemote = [this](const QString& hostID, const QString& path, const QString& label) {
        addRemoteWorkspace(hostID, path, label);
    };
    refreshBranch = [this] {
        if (window_ && window_->content()) window_->content()->refreshBranch();
    };
}

WindowSheetsController::~WindowSheetsController() = default;

WindowModel* WindowSheetsController::windowModel() const { return window_; }

void WindowSheetsController::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    disconnect(viewState_);
    window_ = window;
    if (window_) viewState_ = connect(window_, &WindowModel::viewStateChanged, this, &WindowSheetsController::syncSheets);
    syncSheets();
    Q_EMIT windowModelChanged();
}

void WindowSheetsController::addWorkspaceAt(const std::string& folderPath) {
    if (!window_ || folderPath.empty()) return;
    window_->change([&](WorkspaceState& s) { s.addWorkspace(folderPath); });
    if (refreshBranch) refreshBranch();
}

void WindowSheetsController::addWorkspaceAtURL(const QUrl& folder) {
    if (folder.isLocalFile()) addWorkspaceAt(folder.toLocalFile().toStdString());
}

void WindowSheetsController::addRemoteWorkspace(const QString& hostID, const QString& path, const QString& hostLabel) {
    if (!window_) return;
    std::string trimmed = unicode::trimmed(path.toStdString());
    if (trimmed.empty()) return;
    window_->change([&](WorkspaceState& s) { s.addRemoteWorkspace(hostID.toStdString(), trimmed, hostLabel.toStdString()); });
    // The answer may come long after; it lands on the GUI thread, in this window if it still
    // exists, which weighs it as at its start: the panes already there keep what they read.
    RemoteWorkspaces::shared().reattach(window_->state().spaces, [window = QPointer<WindowModel>(window_)](
                                                                       const std::set<std::string>& running) {
        QMetaObject::invokeMethod(window, [window, running] {
            if (window && window->content()) window->content()->takeReattachedPanes(running);
        });
    });
    if (refreshBranch) refreshBranch();
}

QString WindowSheetsController::addHermesTerminalPane(const QString& command) {
    if (!window_) return {};
    std::string id;
    // The command runs ssh and a script of this machine: it goes into a tab of its own in a local
    // workspace (the selected one, else the first, else a new one on the home folder), never onto
    // a remote host's daemon. The wizard's later panes join that tab while it is there.
    window_->change([&](WorkspaceState& s) {
        const WorkspaceSpace* local = nullptr;
        for (const auto& space : s.spaces)
            if (!space.isRemote())
                for (const auto& tab : space.tabs)
                    if (tab.id == hermesTabID_) local = &space;
        const bool reuse = local != nullptr;
        if (!local) local = s.selectedSpace();
        if (local && local->isRemote()) local = nullptr;
        for (const auto& space : s.spaces)
            if (!local && !space.isRemote()) local = &space;
        if (!local) {
            s.addWorkspace(paths::home().string());
            local = s.selectedSpace();
        }
        if (!local) return;
        const std::string spaceID = local->id;
        s.selectedSpaceID = spaceID;
        if (reuse) s.selectTab(hermesTabID_);
        else hermesTabID_ = s.addTab("Hermes", spaceID);
        if (!hermesTabID_.empty()) id = s.addTerminalPane(command.toStdString(), hermesTabID_);
    });
    return QString::fromStdString(id);
}

bool WindowSheetsController::openHermes(const QString& hostID) {
    if (!window_ || !window_->theme().remoteHosts()) return false;
    for (const auto& host : window_->theme().remoteHosts()->hosts())
        if (host.id == hostID.toStdString()) {
            auto command = HermesConnect::sshCommand(host);
            if (!command) return false;
            addHermesTerminalPane(QString::fromStdString(*command));
            return true;
        }
    return false;
}

void WindowSheetsController::bindHermesWizard(AddHermesWizardController* wizard) {
    if (!wizard || !window_) return;
    QPointer<WindowSheetsController> self(this);
    QPointer<WindowModel> window(window_);
    auto hostOf = [window](const std::string& paneID) -> TerminalHost* {
        if (!window || !window->state().findPane(paneID)) return nullptr;
        return window->hosts().existingHost(QString::fromStdString(paneID));
    };
    wizard->bind(
        window_->theme().remoteHosts(),
        [self](const std::string& command) {
            return self ? self->addHermesTerminalPane(QString::fromStdString(command)).toStdString() : std::string();
        },
        [hostOf](const std::string& paneID, int lines) -> std::optional<std::string> {
            TerminalHost* host = hostOf(paneID);
            if (!host || !host->status().isRunning()) return std::nullopt;
            return host->readScreen(lines);
        },
        [hostOf](const std::string& paneID, int lines) {
            TerminalHost* host = hostOf(paneID);
            return host ? host->readScreen(lines) : std::string();
        });
}

void WindowSheetsController::kickoff(OrchestrationKickoff request, const std::optional<std::string>& reuseTabID) {
    if (!window_) return;
    request.skillCatalog = OrchestrationSkills::catalog();
    request.reuseTabID = reuseTabID;
    window_->change([&](WorkspaceState& s) { kickoffOrchestration(s, request); });
}

void WindowSheetsController::closeSheet(const QString& which) {
    if (!window_) return;
    if (which == QLatin1String("remote")) window_->setProperty("showRemoteWorkspaceSheet", false);
    else if (which == QLatin1String("create")) window_->setProperty("showCreateWorkspaceSheet", false);
    else if (which == QLatin1String("hermes")) window_->setProperty("showAddHermesSheet", false);
    else if (which == QLatin1String("orchestrate")) window_->setProperty("showOrchestrateSheet", false);
    else if (which == QLatin1String("orchestrateAgain")) window_->setOrchestrateAgainSeed(std::nullopt);
}

namespace {

// The view may still hold the old sheet until it sees the change.
void retire(std::unique_ptr<OrchestrateSheet>& sheet) {
    if (sheet) sheet.release()->deleteLater();
}

}  // namespace

// Each presentation starts from fresh sheet state; a new seed replaces an open sheet.
void WindowSheetsController::syncSheets() {
    bool changed = false;
    auto present = [&](std::unique_ptr<OrchestrateSheet>& slot, std::unique_ptr<OrchestrateSheet> sheet, QString name) {
        QQmlEngine::setObjectOwnership(sheet.get(), QQmlEngine::CppOwnership);
        sheet->probeTools = &OrchestrateSheet::availableTools;
        sheet->isInstalled = &OrchestrateSheet::installedOnLoginPATH;
        sheet->appeared();
        connect(sheet.get(), &OrchestrateSheet::dismissed, this, [this, name, sheet = sheet.get()] {
            QMetaObject::invokeMethod(this, [this, name, sheet] {
                // Only the sheet still shown closes its presentation.
                if (sheet == orchestrate_.get() || sheet == orchestrateAgain_.get()) closeSheet(name);
            }, Qt::QueuedConnection);
        });
        slot = std::move(sheet);
    };
    bool wantOrchestrate = window_ && window_->property("showOrchestrateSheet").toBool();
    if (wantOrchestrate != bool(orchestrate_)) {
        retire(orchestrate_);
        if (wantOrchestrate)
            present(orchestrate_, std::make_unique<OrchestrateSheet>(window_->theme().launchProfiles(),
                        [this](const OrchestrationKickoff& request) { kickoff(request, std::nullopt); },
                        std::exchange(window_->orchestrateGoal, std::string())),
                    "orchestrate");
        changed = true;
    }
    const auto* seed = window_ && window_->orchestrateAgainSeed() ? &*window_->orchestrateAgainSeed() : nullptr;
    std::string seedID = seed ? seed->id : "";
    if (seedID != orchestrateAgainSeedID_) {
        orchestrateAgainSeedID_ = seedID;
        retire(orchestrateAgain_);
        if (seed) {
            std::string tabID = seed->tabID;
            present(orchestrateAgain_, std::make_unique<OrchestrateSheet>(window_->theme().launchProfiles(),
                        [this, tabID](const OrchestrationKickoff& request) { kickoff(request, tabID); }, "", false,
                        seed->config),
                    "orchestrateAgain");
        }
        changed = true;
    }
    if (changed) Q_EMIT sheetsChanged();
}

}  // namespace kestrune
