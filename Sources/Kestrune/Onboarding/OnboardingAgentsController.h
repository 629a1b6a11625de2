#pragma once
// The agents page of the first-run window: one card per catalog agent, detection through the
// login shell, the one command box of the page and the install terminal it types into.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>

#include "Agents/AgentInstallCatalog.h"
#include "Onboarding/AgentProbe.h"
#include "Onboarding/InstallTerminal.h"
#include "Support/LoginShell.h"

namespace kestrune {

class OnboardingAgentsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::InstallTerminal* terminal READ terminal WRITE setTerminal NOTIFY terminalChanged)
    // Fixture statuses by kind ("ready:<version>", "failed:<message>", "notInstalled", ...):
    // no shell, no probe, and the terminal panel in its static form.
    Q_PROPERTY(QVariantMap mockStatuses READ mockStatuses WRITE setMockStatuses NOTIFY changed)
    Q_PROPERTY(bool mock READ mock NOTIFY changed)
    Q_PROPERTY(QStringList kinds READ kinds CONSTANT)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString revealedKind READ revealedKind NOTIFY changed)
    Q_PROPERTY(QString revealedCommand READ revealedCommand NOTIFY changed)
    Q_PROPERTY(QString revealedNote READ revealedNote NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool timedOut READ timedOut NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(bool panelShown READ panelShown NOTIFY changed)
public:
    // Where one agent's card stands; Unprobed for a card that is never probed.
    enum class CardState { Unprobed, Ready, Failed, NotInstalled, Installing, NeedsAuth, Authenticating };
    Q_ENUM(CardState)
    static constexpr const char* notReadyText = "Terminal isn't ready — try again";
    static constexpr const char* notFoundText = "Not found";

    explicit OnboardingAgentsController(QObject* parent = nullptr);
    ~OnboardingAgentsController() override;

    InstallTerminal* terminal() const { return terminal_; }
    void setTerminal(InstallTerminal* terminal);
    QVariantMap mockStatuses() const { return mockStatuses_; }
    void setMockStatuses(const QVariantMap& statuses);
    bool mock() const { return !mockStatuses_.isEmpty(); }
    QStringList kinds() const;
    int revision() const { return revision_; }
    QString revealedKind() const;
    QString revealedCommand() const;
    QString revealedNote() const;
    QString notice() const { return notice_; }
    bool timedOut() const { return timedOut_; }
    bool probing() const { return probesInFlight_ > 0; }
    bool panelShown() const;

    AgentCardStatus status(AgentPane::Kind kind) const;
    Q_INVOKABLE QString displayName(const QString& kind) const;
    Q_INVOKABLE kestrune::OnboardingAgentsController::CardState statusCase(const QString& kind) const;
    // The version of a ready card, the message of a failed one.
    Q_INVOKABLE QString statusText(const QString& kind) const;
    Q_INVOKABLE bool hasAuth(const QString& kind) const;

    // The page appeared: start the shell, then detect.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void reveal(const QString& kind, bool auth);
    Q_INVOKABLE void cancelReveal();
    // "Run in terminal" on the command box.
    Q_INVOKABLE void runRevealed();
    Q_INVOKABLE void recheck();
    Q_INVOKABLE void setUpHermes();

    // Tests: the login shell the probes use.
    void setProbeShell(std::string shell, std::chrono::milliseconds limit = AgentProbe::timeLimit);
    // Applies one detection result as the page does.
    void applyProbe(const AgentProbe::Versions& result);

Q_SIGNALS:
    void changed();
    void terminalChanged();
    // How many of the agent programs (hermes included) the last probe found.
    void agentsCounted(int count);

private:
    QCoro::Task<> probe();
    void lineEnded(int run, const QString& outcome);
    std::optional<AgentInstallEntry> entryFor(const QString& kind) const;

    QPointer<InstallTerminal> terminal_;
    QVariantMap mockStatuses_;
    std::map<AgentPane::Kind, AgentCardStatus> statuses_;
    std::optional<std::pair<AgentPane::Kind, bool>> revealed_;  // kind, auth
    // The command typed last, until its line ends.
    struct Running {
        AgentPane::Kind kind;
        bool auth = false;
        int run = 0;
    };
    std::optional<Running> running_;
    QString notice_;
    bool timedOut_ = false;
    int revision_ = 0;
    int probesInFlight_ = 0;
    uint64_t probesStarted_ = 0;
    std::string shell_ = loginshell::userShell();
    std::chrono::milliseconds limit_ = AgentProbe::timeLimit;
};

}  // namespace kestrune
