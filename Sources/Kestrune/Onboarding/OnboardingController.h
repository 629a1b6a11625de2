#pragma once
// The first-run window's flow: its eight steps, the step rail, the footer's moves and what the
// set-up pages found (the workspace added, how many agents are ready), read by the ready page.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "Platform/PendingDialogs.h"
#include "Support/LoginShell.h"
#include "Workspace/OnboardingFlow.h"

namespace kestrune {

struct OnboardingSetup {
    std::optional<std::string> workspaceName;
    std::optional<std::string> workspaceBranch;
    bool workspaceIsRemote = false;
    std::optional<int> agentsReady;
    bool operator==(const OnboardingSetup&) const = default;
};

class OnboardingController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the onboarding window")
    // The current step (0 welcome … 7 ready); writing it opens that page directly, as a flow
    // that has visited every step up to it (screenshots, tests).
    Q_PROPERTY(int step READ step WRITE openStep NOTIFY changed)
    Q_PROPERTY(int direction READ direction NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool isLastStep READ isLastStep NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QVariantList acts READ acts CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY setupChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY setupChanged)
    Q_PROPERTY(QString branchLabel READ branchLabel NOTIFY setupChanged)
    Q_PROPERTY(int agentsReady READ agentsReady NOTIFY setupChanged)
    Q_PROPERTY(int readyAgents READ readyAgents NOTIFY readyChanged)
    Q_PROPERTY(bool micReady READ micReady NOTIFY readyChanged)
    Q_PROPERTY(QVariantList summaryRows READ summaryRows NOTIFY readyChanged)
    Q_PROPERTY(bool notchOverlay READ notchOverlay WRITE setNotchOverlay NOTIFY notchOverlayChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool worktreeDefault READ worktreeDefault WRITE setWorktreeDefault NOTIFY worktreeDefaultChanged)
    // The folder the window's dialog is asked for: the local folder, the new workspace's parent.
    Q_PROPERTY(kestrune::PendingFolderChoice* folderChoice READ folderChoice CONSTANT)
public:
    explicit OnboardingController(QObject* parent = nullptr);
    ~OnboardingController() override;

    // Hands a chosen local folder to the main window; called before anything is recorded.
    std::function<void(const QUrl&)> onAddWorkspace;
    // The preference to launch agents in a worktree by default, read and written at once.
    std::function<bool()> readWorktreeDefault;
    std::function<void(bool)> writeWorktreeDefault;
    bool worktreeDefault() const { return readWorktreeDefault && readWorktreeDefault(); }
    void setWorktreeDefault(bool on) {
        if (writeWorktreeDefault) writeWorktreeDefault(on);
        Q_EMIT worktreeDefaultChanged();
    }

    const OnboardingFlow& flow() const { return flow_; }
    const OnboardingSetup& setup() const { return setup_; }
    int step() const { return int(flow_.step()); }
    void openStep(int step);
    int direction() const { return direction_; }
    bool canGoBack() const { return flow_.canGoBack(); }
    bool isLastStep() const { return flow_.isLastStep(); }
    QString primaryLabel() const { return flow_.isLastStep() ? "Start using Kestrune" : "Continue"; }
    QVariantList acts() const;
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);

    Q_INVOKABLE QString title(int step) const;
    Q_INVOKABLE bool visited(int step) const;
    Q_INVOKABLE bool skipped(int step) const;

    Q_INVOKABLE void back();
    Q_INVOKABLE void skip();
    // Continue, or on the last step the finish.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void jump(int step);
    // Ends the flow: the window closes.
    Q_INVOKABLE void finish();

    // The workspace page.
    bool hasWorkspace() const { return setup_.workspaceName.has_value(); }
    QString workspaceName() const { return QString::fromStdString(setup_.workspaceName.value_or("")); }
    QString branchLabel() const;
    Q_INVOKABLE void recordLocal(const QUrl& folder);
    // "Add a local folder": asks the window's folder dialog, then records what was chosen.
    Q_INVOKABLE void chooseLocalFolder();
    PendingFolderChoice* folderChoice() { return &folderChoice_; }
    Q_INVOKABLE void recordRemote(const QString& hostID, const QString& path, const QString& label);
    // Resolves when the branch of the last local folder is known (tests).
    bool branchPending() const { return branchPending_; }

    // A fixture of what the set-up pages found (screenshots).
    void setSetup(OnboardingSetup setup) {
        setup_ = std::move(setup);
        Q_EMIT setupChanged();
        Q_EMIT readyChanged();
    }

    // The agents page's count.
    int agentsReady() const { return setup_.agentsReady.value_or(-1); }
    Q_INVOKABLE void setAgentsReady(int count);

    // The ready page.
    int readyAgents() const { return readyAgents_; }
    bool micReady() const;
    QVariantList summaryRows() const;
    // The ready page appeared: the count from the agents page, else one login-shell probe.
    Q_INVOKABLE void readyAppeared();
    void setProbeShell(std::string shell) { probeShell_ = std::move(shell); }

    // "Kestrune.notchOverlay", on when never set; a change tells the notch overlay.
    bool notchOverlay() const;
    void setNotchOverlay(bool on);
    QString version() const;

    // The folder's branch, or none outside a repository, without commits or on a detached head.
    static std::optional<std::string> currentBranch(const std::string& folder);

Q_SIGNALS:
    void changed();
    void setupChanged();
    void readyChanged();
    void reduceMotionChanged();
    void notchOverlayChanged();
    void worktreeDefaultChanged();
    // The flow ended: the window closes.
    void finished();

private:
    void moved();
    QCoro::Task<> queryBranch(std::string folder, uint64_t ticket);
    QCoro::Task<> countAgents();
    QCoro::Task<> askForLocalFolder();

    OnboardingFlow flow_;
    OnboardingSetup setup_;
    int direction_ = 1;
    bool reduceMotion_;
    bool branchPending_ = false;
    uint64_t branchTicket_ = 0;
    int readyAgents_ = 0;
    std::string probeShell_ = loginshell::userShell();
    PendingFolderChoice folderChoice_;
};

}  // namespace kestrune
