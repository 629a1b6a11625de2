/*
 * Drives the first-run window: footer moves and rail jumps change the flow and announce it through
 * moved(), while the workspace and agents pages write their findings into setup_, from which the
 * ready page builds its summary. Git and the login-shell count run on the global thread pool, and
 * their coroutines resume to store the result. Each of them checks a QPointer after waiting, since
 * the controller may be gone by then. branchTicket_ ties a git answer to the folder it was asked
 * for, so each newly recorded workspace has to raise it.
 */
#include "Onboarding/OnboardingController.h"
#include "Support/Paths.h"

#include <QThreadPool>
#include <filesystem>
#include <qcoro/qcorofuture.h>

#include "Onboarding/AgentProbe.h"
#include "Platform/AppCommands.h"
#include "Platform/PoolWork.h"
#include "Platform/ReduceMotion.h"
#include "Support/Subprocess.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Voice/MicDevices.h"
#include "Workspace/OnboardingSummary.h"
#include "KestruneVersion.h"

namespace kestrune {

namespace {

using OnboardingStep = OnboardingFlow::Step;

// Trailing slashes go first, so "/home/a/proj//" gives "proj"; the size test stops the loop at one
// character, so "/" stays "/" instead of becoming empty.
std::string onboardingLastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OnboardingController::OnboardingController(QObject* parent)
    : QObject(parent), reduceMotion_(platform::systemReducesMotion()) {}

OnboardingController::~OnboardingController() = default;

// Replays advance() on a fresh flow, so marks from the old one, skips included, are gone. An
// unknown number is refused first, because the loop ends only on reaching a real step.
void OnboardingController::openStep(int step) {
    auto target = OnboardingFlow::stepFromRaw(step);
    if (!target || *target == flow_.step()) return;
    OnboardingFlow flow;
    while (flow.step() != *target) flow.advance();
    flow_ = flow;
    moved();
}

QVariantList OnboardingController::acts() const {
    QVariantList out;
    const std::pair<OnboardingFlow::Act, const char*> names[] = {
        {OnboardingFlow::Act::setup, "SETUP"}, {OnboardingFlow::Act::tour, "TOUR"}, {OnboardingFlow::Act::done, "DONE"}};
    for (const auto& [act, name] : names) {
        QVariantList steps;
        for (auto s : OnboardingFlow::allSteps())
            if (OnboardingFlow::act(s) == act) steps << int(s);
        out << QVariantMap{{"name", name}, {"steps", steps}};
    }
    return out;
}

void OnboardingController::setReduceMotion(bool on) {
    if (reduceMotion_ == on) return;
    reduceMotion_ = on;
    Q_EMIT reduceMotionChanged();
}

QString OnboardingController::title(int step) const {
    auto s = OnboardingFlow::stepFromRaw(step);
    return s ? QString::fromStdString(OnboardingFlow::title(*s)) : QString();
}

bool OnboardingController::visited(int step) const {
    auto s = OnboardingFlow::stepFromRaw(step);
    return s && flow_.visited().count(*s);
}

bool OnboardingController::skipped(int step) const {
    auto s = OnboardingFlow::stepFromRaw(step);
    return s && flow_.skipped().count(*s);
}

// Both signals are needed: summaryRows reads the flow's skipped steps but is notified by
// readyChanged, so changed() alone would leave its rows stale.
void OnboardingController::moved() {
    Q_EMIT changed();
    Q_EMIT readyChanged();
}

// direction_ is set before moved(), so a page reading it on changed() sees the way of this move.
void OnboardingController::back() {
    direction_ = -1;
    if (flow_.back()) moved();
}

void OnboardingController::skip() {
    direction_ = 1;
    if (flow_.skip()) moved();
}

void OnboardingController::primary() {
    direction_ = 1;
    if (flow_.isLastStep()) {
        flow_.advance();
        finish();
        return;
    }
    flow_.advance();
    moved();
}

void OnboardingController::jump(int step) {
    auto s = OnboardingFlow::stepFromRaw(step);
    if (!s || *s == flow_.step()) return;
    if (flow_.jump(*s)) moved();
}

void OnboardingController::finish() { Q_EMIT finished(); }

// Remote is tested first: recordRemote leaves the branch unset, which would otherwise read as "no
// git branch yet".
QString OnboardingController::branchLabel() const {
    if (setup_.workspaceIsRemote) return "remote workspace";
    if (!setup_.workspaceBranch) return "no git branch yet";
    return QString::fromStdString("on " + *setup_.workspaceBranch);
}

// Blocks while git runs and touches no member, so queryBranch can call it on a pool thread.
std::optional<std::string> OnboardingController::currentBranch(const std::string& folder) {
    SubprocessOptions options;
    options.executable = paths::git();
    options.arguments = {"rev-parse", "--abbrev-ref", "HEAD"};
    options.workingDirectory = folder;
    options.mergeStandardError = true;
    options.timeout = std::chrono::seconds(15);
    auto result = runSubprocess(options);
    if (!result || !result->succeeded()) return std::nullopt;
    std::string branch = unicode::trimmed(result->standardOutput);
    // On a detached head git prints the literal HEAD, which is no branch name.
    if (branch.empty() || branch == "HEAD") return std::nullopt;
    return branch;
}

// The old branch is cleared at once and the ticket raised before git starts. Choosing A and then B
// gives tickets 1 and 2; A's answer finds 1 != 2 and is dropped, and branchPending_ stays true
// until B's arrives.
void OnboardingController::recordLocal(const QUrl& folder) {
    if (onAddWorkspace) onAddWorkspace(folder);
    std::string path = folder.toLocalFile().toStdString();
    std::string name = onboardingLastComponent(path);
    setup_.workspaceName = name.empty() ? path : name;
    setup_.workspaceBranch.reset();
    setup_.workspaceIsRemote = false;
    branchPending_ = true;
    Q_EMIT setupChanged();
    Q_EMIT readyChanged();
    queryBranch(path, ++branchTicket_);
}

void OnboardingController::chooseLocalFolder() { askForLocalFolder(); }

QCoro::Task<> OnboardingController::askForLocalFolder() {
    // A second click while the dialog is up would only queue a second dialog behind it.
    if (folderChoice_.active()) co_return;
    QPointer<OnboardingController> self(this);
    auto choosing = folderChoice_.choose(QStringLiteral("Choose a project folder"), QString(), QStringLiteral("Add"));
    std::optional<QString> chosen = co_await choosing;
    if (!self || !chosen || chosen->isEmpty()) co_return;
    recordLocal(QUrl::fromLocalFile(*chosen));
}

// Folder and ticket are taken by value because they must outlive the caller's arguments across
// co_await.
QCoro::Task<> OnboardingController::queryBranch(std::string folder, uint64_t ticket) {
    QPointer<OnboardingController> self(this);
    auto querying = onPool([folder] { return currentBranch(folder); }, *QThreadPool::globalInstance(), "OnboardingBranch");
    std::optional<std::string> branch = co_await querying;
    // A later choice replaced this one while git ran.
    if (!self || ticket != branchTicket_) co_return;
    branchPending_ = false;
    setup_.workspaceBranch = branch;
    Q_EMIT setupChanged();
}

void OnboardingController::recordRemote(const QString& hostID, const QString& path, const QString& label) {
    Q_EMIT AppCommands::shared().addRemoteWorkspace(hostID, path, label);
    // No query follows this raise; it only makes a local folder's git answer still under way go
    // stale. That dropped answer would never clear branchPending_, so it is cleared here.
    ++branchTicket_;
    branchPending_ = false;
    setup_.workspaceName = onboardingLastComponent(path.toStdString());
    setup_.workspaceBranch.reset();
    setup_.workspaceIsRemote = true;
    Q_EMIT setupChanged();
    Q_EMIT readyChanged();
}

void OnboardingController::setAgentsReady(int count) {
    setup_.agentsReady = count;
    Q_EMIT setupChanged();
}

bool OnboardingController::micReady() const { return !MicDevices::inputDevices().empty(); }

QVariantList OnboardingController::summaryRows() const {
    auto row = [&](const char* title, bool done, OnboardingStep step, const QString& detail) {
        auto state = OnboardingSummary::rowState(done, flow_.skipped().count(step) > 0);
        QString stateName = state == OnboardingSummary::RowState::done      ? "done"
                            : state == OnboardingSummary::RowState::skipped ? "skipped"
                                                                            : "pending";
        return QVariantMap{{"title", title},
                           {"state", stateName},
                           {"detail", state == OnboardingSummary::RowState::skipped ? QString("Skipped") : detail}};
    };
    bool mic = micReady();
    return {row("Workspace", hasWorkspace(), OnboardingStep::workspace, hasWorkspace() ? workspaceName() : "None added"),
            row("Agents", readyAgents_ >= 1, OnboardingStep::agents,
                readyAgents_ == 1 ? QString("1 ready") : QString::number(readyAgents_) + " ready"),
            row("Voice", mic, OnboardingStep::voice, mic ? "Ready" : "Not set up")};
}

void OnboardingController::readyAppeared() {
    readyAgents_ = 0;
    // The test is for a known count, not a positive one: a recorded 0 is used as it is and starts
    // no probe.
    if (setup_.agentsReady) {
        readyAgents_ = *setup_.agentsReady;
        Q_EMIT readyChanged();
        return;
    }
    // Shows 0 while the probe runs, not the number of an earlier visit.
    Q_EMIT readyChanged();
    countAgents();
}

QCoro::Task<> OnboardingController::countAgents() {
    QPointer<OnboardingController> self(this);
    // The shell is copied into the closure, so the pool thread never reads the member.
    auto counting = onPool([shell = probeShell_] { return AgentProbe::countInstalled(AgentInstallCheck::agentExecutables(), shell); },
                           *QThreadPool::globalInstance(), "OnboardingReadyProbe");
    int count = co_await counting;
    // The count is also dropped when the user has left the ready page; readyAppeared starts over
    // on the next visit.
    if (!self || flow_.step() != OnboardingStep::ready) co_return;
    readyAgents_ = count;
    Q_EMIT readyChanged();
}

bool OnboardingController::notchOverlay() const {
    return UserDefaults::standard().boolean("Kestrune.notchOverlay").value_or(true);
}

// Stored before either signal, so a listener that reads the preference back gets the new value.
void OnboardingController::setNotchOverlay(bool on) {
    UserDefaults::standard().set("Kestrune.notchOverlay", on);
    Q_EMIT notchOverlayChanged();
    Q_EMIT AppCommands::shared().notchOverlayChanged();
}

QString OnboardingController::version() const {
#ifdef KESTRUNE_VERSION
    return QString::fromLatin1(KESTRUNE_VERSION);
#else
    return {};
#endif
}

}  // namespace kestrune
