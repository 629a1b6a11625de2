#pragma once
// The window's sheets and what their results do to the window's state: adding a local folder or
// a remote folder as a workspace, the Hermes wizard's terminal pane, and starting an orchestration
// (again, in the same tab, when the top bar asks). The sheets show while the window model's flags
// say so; closing one from inside clears its flag.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MainWindow/OnboardingWorkspaceObservers.h"
#include "Orchestration/OrchestrationKickoff.h"

namespace kestrune {

class AddHermesWizardController;
class OrchestrateSheet;
class WindowModel;

class WindowSheetsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    Q_MOC_INCLUDE("WorkflowEngine/OrchestrateSheet.h")
    Q_MOC_INCLUDE("Remote/AddHermesWizardController.h")
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    // The orchestration sheets' own state, made fresh for each presentation; none while hidden.
    Q_PROPERTY(kestrune::OrchestrateSheet* orchestrateSheet READ orchestrateSheet NOTIFY sheetsChanged)
    Q_PROPERTY(kestrune::OrchestrateSheet* orchestrateAgainSheet READ orchestrateAgainSheet NOTIFY sheetsChanged)
public:
    explicit WindowSheetsController(QObject* parent = nullptr);
    ~WindowSheetsController() override;

    WindowModel* windowModel() const;
    void setWindowModel(WindowModel* window);

    // Selects the workspace of the folder, or adds one for it; then the top bar's branch follows.
    void addWorkspaceAt(const std::string& folderPath);
    Q_INVOKABLE void addWorkspaceAtURL(const QUrl& folder);
    // The path is trimmed; a blank one adds nothing. The remote hosts are reattached in the
    // background and the panes they still run are marked running when they answer.
    Q_INVOKABLE void addRemoteWorkspace(const QString& hostID, const QString& path, const QString& hostLabel);
    // A terminal pane running `command` in the selected tab; "" when no tab is selected.
    Q_INVOKABLE QString addHermesTerminalPane(const QString& command);
    // The Hermes chat on one of the window's hosts, in a terminal pane of the selected tab; false
    // when the host is unknown or its destination cannot be used.
    Q_INVOKABLE bool openHermes(const QString& hostID);
    // The Hermes wizard over the window's hosts and panes.
    Q_INVOKABLE void bindHermesWizard(kestrune::AddHermesWizardController* wizard);
    // Starts the orchestration with the catalog read now; `reuseTabID` restarts it in that tab.
    void kickoff(OrchestrationKickoff request, const std::optional<std::string>& reuseTabID);

    OrchestrateSheet* orchestrateSheet() const { return orchestrate_.get(); }
    OrchestrateSheet* orchestrateAgainSheet() const { return orchestrateAgain_.get(); }
    // A sheet closed from inside: "remote", "create", "hermes", "orchestrate" or "orchestrateAgain".
    Q_INVOKABLE void closeSheet(const QString& which);

    // Reads the top bar's branch afresh; the window's own refresh by default.
    std::function<void()> refreshBranch;

Q_SIGNALS:
    void windowModelChanged();
    void sheetsChanged();

private:
    // The local tab the Hermes panes go into.
    std::string hermesTabID_;
    void syncSheets();

    QPointer<WindowModel> window_;
    // Workspaces chosen in the onboarding window land here while the window's content lives.
    OnboardingWorkspaceObservers observers_;
    QMetaObject::Connection viewState_;
    std::unique_ptr<OrchestrateSheet> orchestrate_;
    std::unique_ptr<OrchestrateSheet> orchestrateAgain_;
    std::string orchestrateAgainSeedID_;
};

}  // namespace kestrune
