#pragma once
// The Remotes page: the host list with each host's tunnel state and last action status, the
// add/edit form and the Hermes entries. Hosts live in the remote host store; tunnels belong to
// the tunnel manager, which the page asks for a host's tunnel and never owns.
#include <QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>

#include "DaemonWire/PTYDaemonWire.h"
#include "Remote/RemoteInstaller.h"
#include "Settings/SettingsIDRowsModel.h"
#include "Workspace/RemoteHost.h"

namespace kestrune {

class RemoteHostStore;
class SSHTunnelManager;

class RemotesPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(kestrune::SettingsIDRowsModel* hostRows READ hostRows CONSTANT)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(QString destination READ destination WRITE setDestination NOTIFY changed)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString identity READ identity WRITE setIdentity NOTIFY changed)
    Q_PROPERTY(QString socketPath READ socketPath WRITE setSocketPath NOTIFY changed)
    Q_PROPERTY(QString appSupport READ appSupport WRITE setAppSupport NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText CONSTANT)
    // The manual build steps; the sheet shows while they are not empty.
    Q_PROPERTY(QString linuxInstructions READ linuxInstructions NOTIFY changed)
    // The question before a reinstall stops the host's daemon; empty while none is asked.
    Q_PROPERTY(QString stopQuestion READ stopQuestion NOTIFY changed)
public:
    using AddHermes = std::function<void()>;
    using ConnectHermes = std::function<void(const std::string& command)>;
    RemotesPageController(RemoteHostStore& store, SSHTunnelManager& tunnels, AddHermes addHermes,
                          ConnectHermes connectHermes, QObject* parent = nullptr);
    ~RemotesPageController() override;

    int revision() const { return revision_; }
    SettingsIDRowsModel* hostRows() { return &rows_; }
    bool editing() const { return editingID_.has_value(); }
    QString label() const { return label_; }
    void setLabel(const QString& v) { set(label_, v); }
    QString destination() const { return destination_; }
    void setDestination(const QString& v) { set(destination_, v); }
    QString port() const { return port_; }
    void setPort(const QString& v) { set(port_, v); }
    QString identity() const { return identity_; }
    void setIdentity(const QString& v) { set(identity_, v); }
    QString socketPath() const { return socketPath_; }
    void setSocketPath(const QString& v) { set(socketPath_, v); }
    QString appSupport() const { return appSupport_; }
    void setAppSupport(const QString& v) { set(appSupport_, v); }
    QString hint() const { return hint_.value_or(""); }
    QString helpText() const;

    QString linuxInstructions() const { return linuxInstructions_; }
    QString stopQuestion() const { return stopQuestion_; }

    // "label", "destination", "state" (the tunnel's state text), "dot" (idle, blocked, running,
    // error), "failed" ("1" when failed), "status" (the last action's text), "connect" (the
    // first button: "Connect" while idle, else "Disconnect").
    Q_INVOKABLE QString hostText(const QString& id, const QString& field) const;
    Q_INVOKABLE void save();
    Q_INVOKABLE void resetForm();
    Q_INVOKABLE void beginEdit(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void addHermes();
    Q_INVOKABLE void connectHermes(const QString& id);

    // The host actions. Connect and Disconnect drive the tunnel; the other three write the
    // host's status text and return at once, their waiting done on a pool thread.
    Q_INVOKABLE void connectHost(const QString& id);
    Q_INVOKABLE void disconnectHost(const QString& id);
    Q_INVOKABLE void testHost(const QString& id);
    Q_INVOKABLE void prepareHost(const QString& id);
    Q_INVOKABLE void installHost(const QString& id);
    Q_INVOKABLE void answerStop(bool goOn);
    Q_INVOKABLE void dismissInstructions();
    Q_INVOKABLE void copyInstructions();

    // The manual build steps for a host whose platform differs from the bundled daemon's.
    static std::string buildSteps(const RemoteHost& host);
    // "Connected · protocol v2 · 1 running / 2 panes".
    static std::string testText(const PTYHelloResult& hello);
    // A failed test, said from what ssh or the tunnel reported (`why`, possibly empty).
    static std::string unreachableText(const RemoteHost& host, const std::string& why);
    // "Wrote 3 hook artifacts: a, b, c".
    static std::string prepareText(const PTYProvisionResult& result);

    // The daemon executable the installer copies; unset: the one beside the application.
    std::function<std::optional<std::filesystem::path>()> daemonBinary;
    // The installer's command runner; unset: real child processes.
    RemoteInstaller::Runner installerRun;
    // Attempts of Test connection and Prepare host, 200 ms apart.
    int attempts = 60;

    // The form's port text as a port: none when blank; an error text when it is no port.
    static Result<std::optional<int64_t>, std::string> parsePort(const std::string& text);
    // Why a destination cannot be handed to ssh, or none.
    static std::optional<std::string> destinationProblem(const std::string& destination);

Q_SIGNALS:
    void changed();
    void stopAnswered(bool goOn);

private:
    void set(QString& field, const QString& v);
    void refresh();
    void watchTunnels();
    void setStatus(const std::string& hostID, std::string text, bool failure = false);
    QCoro::Task<> runTest(RemoteHost host);
    QCoro::Task<> runPrepare(RemoteHost host);
    QCoro::Task<> runInstall(RemoteHost host);
    QCoro::Task<bool> askStop(std::string destination);

    RemoteHostStore& store_;
    SSHTunnelManager& tunnels_;
    AddHermes addHermes_;
    ConnectHermes connectHermes_;
    SettingsIDRowsModel rows_;
    std::optional<std::string> editingID_;
    QString label_, destination_, port_, identity_, socketPath_, appSupport_;
    std::optional<QString> hint_;
    std::map<std::string, std::string> actionStatus_;
    // Hosts whose line is a failed test or preparation, and whether their tunnel was down since:
    // the line goes once the tunnel connects after all.
    std::map<std::string, bool> failedLine_;
    QString linuxInstructions_;
    QString stopQuestion_;
    int revision_ = 0;
    // Set when the page goes: attempt loops still running stop early.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    QThreadPool pool_;
};

}  // namespace kestrune
