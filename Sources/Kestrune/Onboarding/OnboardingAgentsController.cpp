/*
 * Keeps one status per agent kind for the agents page and moves it on by three routes: mock data,
 * lines typed into the install terminal, and probes of the login shell. A command is first
 * revealed, then typed by runRevealed(), and the terminal's lineEnded signal comes back here to
 * settle the card or start a probe. A probe works on a pool thread and its answer is applied after
 * the coroutine resumes. Whatever changes statuses_ also raises revision_ and emits changed().
 */
#include "Onboarding/OnboardingAgentsController.h"

#include <QThreadPool>
#include <utility>
#include <qcoro/qcorofuture.h>

#include "Onboarding/InstallCommand.h"
#include "Platform/AppCommands.h"
#include "Platform/PoolWork.h"
#include "Workspace/OnboardingSummary.h"

namespace kestrune {

namespace {

// One login shell at a time for the whole window: a probe waits for the one before it.
QThreadPool& agentProbePool() {
    // Never deleted, because a QThreadPool's destructor waits for its running work and a probe may
    // take up to its time limit. With one thread that does not expire, probes run one after
    // another.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// "hermes" is accepted even if the catalog has no entry for it, so a kind returned here does not
// prove that an entry exists; callers that need one look it up as well.
std::optional<AgentPane::Kind> agentKindNamed(const QString& name) {
    for (const auto& e : AgentInstallCatalog::entries())
        if (QString::fromUtf8(wireName(e.kind).data(), int(wireName(e.kind).size())) == name) return e.kind;
    if (name == "hermes") return AgentPane::Kind::hermes;
    return std::nullopt;
}

QString agentKindText(AgentPane::Kind kind) {
    auto n = wireName(kind);
    return QString::fromUtf8(n.data(), int(n.size()));
}

// Splits at the first colon only, so the payload may hold more of them: "failed:exit: 2" gives the
// case "failed" with the text "exit: 2". An unknown word counts as not installed.
AgentCardStatus mockStatusFrom(const QString& text) {
    QString head = text.section(':', 0, 0), rest = text.section(':', 1);
    if (head == "ready") return AgentCardStatus::ready(rest.toStdString());
    if (head == "failed") return AgentCardStatus::failed(rest.toStdString());
    if (head == "installing") return AgentCardStatus::installing();
    if (head == "needsAuth") return AgentCardStatus::needsAuth();
    if (head == "authenticating") return AgentCardStatus::authenticating();
    return AgentCardStatus::notInstalled();
}

}  // namespace

OnboardingAgentsController::OnboardingAgentsController(QObject* parent) : QObject(parent) {}

OnboardingAgentsController::~OnboardingAgentsController() = default;

void OnboardingAgentsController::setTerminal(InstallTerminal* terminal) {
    if (terminal_ == terminal) return;
    // Without this the former terminal would go on reporting, and its run numbers could match
    // those of the new one.
    if (terminal_) disconnect(terminal_, nullptr, this, nullptr);
    terminal_ = terminal;
    if (terminal_) {
        connect(terminal_, &InstallTerminal::changed, this, &OnboardingAgentsController::changed);
        connect(terminal_, &InstallTerminal::lineEnded, this, &OnboardingAgentsController::lineEnded);
    }
    Q_EMIT terminalChanged();
    Q_EMIT changed();
}

void OnboardingAgentsController::setMockStatuses(const QVariantMap& statuses) {
    mockStatuses_ = statuses;
    // The new map replaces the old statuses entirely; names that match no kind are dropped.
    statuses_.clear();
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        if (auto kind = agentKindNamed(it.key())) statuses_[*kind] = mockStatusFrom(it.value().toString());
    ++revision_;
    Q_EMIT changed();
}

QStringList OnboardingAgentsController::kinds() const {
    QStringList out;
    for (const auto& e : AgentInstallCatalog::entries()) out << agentKindText(e.kind);
    return out;
}

std::optional<AgentInstallEntry> OnboardingAgentsController::entryFor(const QString& kind) const {
    auto k = agentKindNamed(kind);
    return k ? AgentInstallCatalog::entry(*k) : std::nullopt;
}

// A kind without a stored status reads as not installed, and asking adds nothing to the map.
AgentCardStatus OnboardingAgentsController::status(AgentPane::Kind kind) const {
    auto it = statuses_.find(kind);
    return it == statuses_.end() ? AgentCardStatus::notInstalled() : it->second;
}

QString OnboardingAgentsController::displayName(const QString& kind) const {
    if (kind == "hermes") return "Hermes";
    auto e = entryFor(kind);
    return e ? QString::fromStdString(e->displayName) : QString();
}

OnboardingAgentsController::CardState OnboardingAgentsController::statusCase(const QString& kind) const {
    auto k = agentKindNamed(kind);
    if (!k) return CardState::NotInstalled;
    switch (status(*k).kind) {
    case AgentCardStatus::Case::ready: return CardState::Ready;
    case AgentCardStatus::Case::failed: return CardState::Failed;
    case AgentCardStatus::Case::notInstalled: return CardState::NotInstalled;
    case AgentCardStatus::Case::installing: return CardState::Installing;
    case AgentCardStatus::Case::needsAuth: return CardState::NeedsAuth;
    case AgentCardStatus::Case::authenticating: return CardState::Authenticating;
    }
    return CardState::NotInstalled;
}

QString OnboardingAgentsController::statusText(const QString& kind) const {
    auto k = agentKindNamed(kind);
    return k ? QString::fromStdString(status(*k).payload) : QString();
}

bool OnboardingAgentsController::hasAuth(const QString& kind) const {
    auto e = entryFor(kind);
    return e && e->authCommand.has_value();
}

QString OnboardingAgentsController::revealedKind() const {
    return revealed_ ? agentKindText(revealed_->first) : QString();
}

// The second half of revealed_ chooses the command: true for the sign-in, false for the install.
QString OnboardingAgentsController::revealedCommand() const {
    if (!revealed_) return {};
    auto e = AgentInstallCatalog::entry(revealed_->first);
    if (!e) return {};
    return QString::fromStdString(revealed_->second ? e->authCommand.value_or("") : e->installCommand);
}

QString OnboardingAgentsController::revealedNote() const {
    if (!revealed_ || revealed_->second) return {};
    // Only the exact piped form that the terminal rewrites gets the note; an npm command, for
    // instance, is typed as it is and has none.
    if (!InstallCommand::pipedInstallerURL(revealedCommand().toStdString())) return {};
    return "The installer is saved to a file first; the terminal shows its size and SHA-256 and runs it "
           "only when you answer y.";
}

// hasRun() turns true when a line is accepted, so starting the shell in appear() does not by
// itself show the panel.
bool OnboardingAgentsController::panelShown() const { return mock() || (terminal_ && terminal_->hasRun()); }

void OnboardingAgentsController::appear() {
    if (mock()) return;
    if (terminal_) terminal_->startShellIfNeeded();
    probe();
}

void OnboardingAgentsController::reveal(const QString& kind, bool auth) {
    auto k = agentKindNamed(kind);
    // A kind without a catalog entry has no command to show, so the current reveal stays.
    if (!k || !AgentInstallCatalog::entry(*k)) return;
    revealed_ = std::make_pair(*k, auth);
    notice_.clear();
    Q_EMIT changed();
}

void OnboardingAgentsController::cancelReveal() {
    revealed_.reset();
    Q_EMIT changed();
}

void OnboardingAgentsController::runRevealed() {
    if (!revealed_ || mock()) return;
    // A copy, since kind and auth are still needed after revealed_ is reset below.
    auto [kind, auth] = *revealed_;
    auto e = AgentInstallCatalog::entry(kind);
    if (!e) return;
    std::string command = auth ? e->authCommand.value_or("") : e->installCommand;
    QString label = QString::fromStdString(e->displayName + ": " + command);
    // A command the shell would never see must not look as if it ran: the box stays, the card too.
    if (!terminal_ || !terminal_->type(label, command)) {
        notice_ = notReadyText;
        Q_EMIT changed();
        return;
    }
    // lastRun() is this line's number only because type() has just succeeded and counted it;
    // lineEnded() compares against it.
    running_ = Running{kind, auth, terminal_->lastRun()};
    revealed_.reset();
    notice_.clear();
    statuses_[kind] = status(kind).reduced(auth ? AgentCardEvent::authRequested() : AgentCardEvent::installRequested());
    ++revision_;
    Q_EMIT changed();
}

// The number ties an end mark to the tracked line: while run 2 is tracked, a mark for run 1 is
// passed over.
void OnboardingAgentsController::lineEnded(int run, const QString& outcome) {
    if (!running_ || running_->run != run) return;
    // Cleared before anything else, so the same mark seen twice is handled once.
    const Running ended = *std::exchange(running_, std::nullopt);
    // A sign-in, or an install that went through: the login shell says what is there now.
    if (ended.auth || outcome == QLatin1String("0")) {
        probe();
        return;
    }
    // The card no longer says it installs: it says what stopped it, or offers the install again.
    if (outcome == QLatin1String("declined")) statuses_[ended.kind] = AgentCardStatus::notInstalled();
    else if (outcome == QLatin1String("download"))
        statuses_[ended.kind] = AgentCardStatus::failed("The installer could not be downloaded; the terminal below says why.");
    else
        statuses_[ended.kind] = AgentCardStatus::failed("The install ended with status " + outcome.toStdString() +
                                                        "; the terminal below says why.");
    ++revision_;
    Q_EMIT changed();
}

void OnboardingAgentsController::recheck() {
    if (!mock()) probe();
}

void OnboardingAgentsController::setUpHermes() { Q_EMIT AppCommands::shared().addHermes(); }

// Takes effect from the next probe; one already started keeps its own copies of the shell and
// limit.
void OnboardingAgentsController::setProbeShell(std::string shell, std::chrono::milliseconds limit) {
    shell_ = std::move(shell);
    limit_ = limit;
}

void OnboardingAgentsController::applyProbe(const AgentProbe::Versions& result) {
    timedOut_ = result.timedOut;
    for (const auto& e : AgentInstallCatalog::entries()) {
        auto found = result.found.find(e.executable);
        std::optional<std::string> version;
        if (found != result.found.end()) version = found->second;
        // The event is applied to the card's present status instead of overwriting it. A program
        // that was found passes its version line, a missing one passes no version.
        statuses_[e.kind] = status(e.kind).reduced(AgentCardEvent::probed(found != result.found.end(), version));
    }
    ++revision_;
    Q_EMIT changed();
    Q_EMIT agentsCounted(
        AgentInstallCheck::installedCount([&](const std::string& name) { return result.found.count(name) > 0; }));
}

// Callers drop the returned task: a QCoro task starts at once and runs on without being awaited.
QCoro::Task<> OnboardingAgentsController::probe() {
    // The controller may be destroyed while the shell is still working, so this pointer is checked
    // before any member is touched after the wait.
    QPointer<OnboardingAgentsController> self(this);
    uint64_t ticket = ++probesStarted_;
    ++probesInFlight_;
    Q_EMIT changed();
    auto names = AgentInstallCheck::agentExecutables();
    // Names, shell and limit are captured by value, so the pool thread never reads this object.
    auto working = onPool([names, shell = shell_, limit = limit_] { return AgentProbe::probeVersions(names, shell, limit); },
                          agentProbePool(), "AgentProbe");
    AgentProbe::Versions result = co_await working;
    if (!self) co_return;
    --probesInFlight_;
    // Only the newest probe's answer counts; an older one finishing later would undo it.
    if (ticket == probesStarted_) applyProbe(result);
    else Q_EMIT changed();
}

}  // namespace kestrune
