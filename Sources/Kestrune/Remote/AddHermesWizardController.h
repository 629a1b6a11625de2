#pragma once
// The Add-Hermes wizard's state: pick or add a host, run the Hermes installer against it in a
// terminal pane while its screen is watched for the "HERMES_EXEC=" report, open Hermes' key
// set-up, then its chat. The window hands in how panes are opened and read; hosts are saved
// through the remote host store. GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Agents/HermesConnect.h"
#include "Workspace/RemoteHost.h"

namespace kestrune {

class RemoteHostStore;

class AddHermesWizardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(QString stepLine READ stepLine NOTIFY changed)
    // [{id, title}]: the store's hosts, then "New host…" with the id "__new__".
    Q_PROPERTY(QVariantList hostItems READ hostItems NOTIFY changed)
    Q_PROPERTY(QString hostSelection READ hostSelection WRITE setHostSelection NOTIFY changed)
    Q_PROPERTY(QString newLabel MEMBER newLabel_ NOTIFY changed)
    Q_PROPERTY(QString newDestination MEMBER newDestination_ NOTIFY changed)
    Q_PROPERTY(QString newPort MEMBER newPort_ NOTIFY changed)
    Q_PROPERTY(QString newIdentity MEMBER newIdentity_ NOTIFY changed)
    Q_PROPERTY(QString hostError READ hostError NOTIFY changed)
    Q_PROPERTY(Provision provision READ provision NOTIFY changed)
    Q_PROPERTY(QString provisionIntro READ provisionIntro NOTIFY changed)
    Q_PROPERTY(QString provisionMessage READ provisionMessage NOTIFY changed)
    Q_PROPERTY(bool scriptFound READ scriptFound NOTIFY changed)
    Q_PROPERTY(bool keysLaunched READ keysLaunched NOTIFY changed)
    Q_PROPERTY(bool waitsOnPane READ waitsOnPane NOTIFY changed)
    Q_PROPERTY(QString connectIntro READ connectIntro NOTIFY changed)
    // The footer's primary button: its title ("" for none) and whether it is enabled.
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
public:
    // Where running the installer stands.
    enum class Provision { Failed, Garbled, NotStarted, Running, Succeeded };
    Q_ENUM(Provision)
    static constexpr const char* newHostTag = "__new__";

    explicit AddHermesWizardController(QObject* parent = nullptr);

    // Bound by the window: the store, a terminal pane running a command (its id, "" when none
    // could be added), a pane's last lines (none while it does not run) and its screen.
    void bind(RemoteHostStore* hosts, std::function<std::string(const std::string& command)> addTerminalPane,
              std::function<std::optional<std::string>(const std::string& paneID, int lines)> runningTail,
              std::function<std::string(const std::string& paneID, int lines)> screen);
    // The installer script; unset: "scripts/remote-hermes-install.sh" in the resources.
    std::function<std::optional<std::filesystem::path>()> scriptPath;
    int pollMilliseconds = 2000;

    // "bash '<script>' '<destination>'" then " -p <port>" and " -i '<identity>'" when set.
    static std::string installerCommand(const RemoteHost& host, const std::filesystem::path& script);
    std::optional<std::filesystem::path> installerScript() const;

    int step() const { return int(flow_.step); }
    QString stepLine() const;
    QVariantList hostItems() const;
    QString hostSelection() const { return hostSelection_; }
    void setHostSelection(const QString& id);
    QString hostError() const { return hostError_.value_or(QString()); }
    Provision provision() const { return provision_; }
    QString provisionIntro() const;
    QString provisionMessage() const;
    bool scriptFound() const { return installerScript().has_value(); }
    bool keysLaunched() const { return keysLaunched_; }
    // The step waits on what the user answers in a pane it opened (the installer's ssh host-key
    // question, Hermes' key set-up): the sheet then lets keys and clicks through to the window.
    bool waitsOnPane() const {
        return (flow_.step == AddHermesFlow::Step::provision && provision_ == Provision::Running) ||
               (flow_.step == AddHermesFlow::Step::keys && keysLaunched_);
    }
    QString connectIntro() const;
    QString primaryTitle() const;
    bool primaryEnabled() const;
    std::optional<RemoteHost> currentHost() const;
    const std::optional<std::string>& provisionPaneID() const { return provisionPaneID_; }

    // A fresh presentation.
    Q_INVOKABLE void reset();
    // The Host step came into view: a configured host is preselected over "New host…".
    Q_INVOKABLE void hostStepShown();
    Q_INVOKABLE void confirmHost();
    Q_INVOKABLE void runInstaller();
    Q_INVOKABLE void pollProvision();
    Q_INVOKABLE void finishKeys();
    Q_INVOKABLE void configureKeys();
    // "Open Hermes": true when the sheet closes.
    Q_INVOKABLE bool openHermes();
    // The footer's primary button (Return); true when the sheet closes.
    Q_INVOKABLE bool primary();
    Q_INVOKABLE void back();
    // The sheet went away: watching stops; panes and saved hosts stay.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void changed();

private:
    void setProvision(Provision p);

    QPointer<RemoteHostStore> hosts_;
    std::function<std::string(const std::string&)> addTerminalPane_;
    std::function<std::optional<std::string>(const std::string&, int)> runningTail_;
    std::function<std::string(const std::string&, int)> screen_;
    AddHermesFlow flow_;
    QString hostSelection_ = newHostTag;
    QString newLabel_, newDestination_, newPort_, newIdentity_;
    std::optional<QString> hostError_;
    std::optional<std::string> currentHostID_;
    Provision provision_ = Provision::NotStarted;
    std::optional<std::string> provisionPaneID_;
    std::optional<std::string> discoveredExec_;
    // The host the provisioning state belongs to: another host starts it afresh.
    std::optional<std::string> provisionHostID_;
    bool hasSeenRunning_ = false;
    bool keysLaunched_ = false;
    QTimer poll_;
};

}  // namespace kestrune
