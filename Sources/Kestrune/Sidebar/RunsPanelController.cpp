/*
 * Turns the window's workspaces, the workflow store, pending merges and reviewed panes into the
 * rows of the runs panel. runs() gathers everything anew at each call, and the row builders, the
 * empty-state test and the actions on a run all start from it. Only the recent history, the
 * dispositions and the expanded run's id are held between calls; appeared() loads the first two,
 * and needs the sidebar set before it. Each source's signal, and each action that alters held
 * data, ends in the one changed signal, after which the lists are read again.
 */
#include "Sidebar/RunsPanelController.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <map>
#include <algorithm>
#include <set>

#include "Panes/AttentionAcks.h"
#include "Panes/UsageTracker.h"
#include "Review/PRStatusModel.h"
#include "Review/PendingMergeCenter.h"
#include "Workflow/WorkflowNotificationCenter.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// There is no default case, so a compiler can warn when a state is added; the return after the
// switch covers values outside the enum.
const char* stateWord(RunSummary::State s) {
    switch (s) {
    case RunSummary::State::needsYou: return "needsYou";
    case RunSummary::State::running: return "running";
    case RunSummary::State::done: return "done";
    case RunSummary::State::failed: return "failed";
    case RunSummary::State::idle: return "idle";
    }
    return "idle";
}

}  // namespace

RunsPanelController::RunsPanelController(QObject* parent) : QObject(parent), confirmation_(new PendingConfirmation(this)) {
    // A replaceable function, so opening a link can be redirected without touching the methods
    // that call it.
    services.openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    connect(&AttentionAcks::shared(), &AttentionAcks::paneIDsChanged, this, &RunsPanelController::changed);
    // A merge waiting for the user's answer makes its run ask for the user.
    connect(&PendingMergeCenter::shared(), &PendingMergeCenter::changed, this, &RunsPanelController::changed);
    // Workflow runs live in the store: a run that starts, pauses or ends is read again.
    QPointer<RunsPanelController> self(this);
    // The tokens are kept because the destructor has to remove each observer by its own.
    for (const char* name : {workflowRunChanged, workflowBoardsChanged})
        workflowObservers_.push_back(WorkflowNotificationCenter::shared().addObserver(name, [self](const WorkflowNotification&) {
            // Posts come from any thread, some inside a store write: handled on a later GUI turn.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    // The pointer is tested here, on the GUI thread, and not where the post
                    // arrives, since the controller could be destroyed between that test and this
                    // call. For the same reason the application object is the call's context.
                    if (self) Q_EMIT self->changed();
                },
                Qt::QueuedConnection);
        }));
}

// A call already queued still runs after the removal; it then finds the QPointer null and does
// nothing.
RunsPanelController::~RunsPanelController() {
    for (auto token : workflowObservers_) WorkflowNotificationCenter::shared().removeObserver(token);
}

void RunsPanelController::setSidebar(RightSidebarController* sidebar) {
    if (sidebar == sidebar_) return;
    // Drops the old sidebar's connections first, so its workspace changes no longer reach this
    // panel.
    if (sidebar_) disconnect(sidebar_, nullptr, this, nullptr);
    sidebar_ = sidebar;
    if (sidebar_) {
        connect(sidebar_, &RightSidebarController::workspaceChanged, this, &RunsPanelController::changed);
        // Usage and PR status are taken from the access the sidebar has at this moment. Either
        // function may be unset or return null, so both are tested before connecting.
        if (auto access = sidebar_->access()) {
            if (access->usage && access->usage())
                connect(access->usage(), &UsageTracker::usageChanged, this, &RunsPanelController::changed);
            if (access->prStatus && access->prStatus())
                connect(access->prStatus(), &PRStatusModel::entriesChanged, this, &RunsPanelController::changed);
        }
    }
    Q_EMIT sidebarChanged();
    Q_EMIT changed();
}

RunHistoryStore& RunsPanelController::history() const { return services.history ? *services.history : RunHistoryStore::shared(); }

RunDispositionStore& RunsPanelController::dispositionStore() {
    // A store handed in through services wins. Otherwise one is made at first use and kept, so
    // loading and saving go to the same object.
    if (services.dispositionStore) return *services.dispositionStore;
    if (!defaultDispositions_) defaultDispositions_ = std::make_shared<RunDispositionStore>();
    return *defaultDispositions_;
}

// Orchestrations and workflow runs are collected first, then the loose runs from what those leave
// over. Without a sidebar, its window access or a state function the list is empty. It does not
// look at the dispositions, so appeared() can use it to prune them.
std::vector<RunSummary> RunsPanelController::runs() const {
    if (!sidebar_ || !sidebar_->access() || !sidebar_->access()->state) return {};
    const SidebarWindow access = *sidebar_->access();
    const WorkspaceState& state = access.state();
    UsageTracker* usage = access.usage ? access.usage() : nullptr;
    // No tracker or no entry for the pane gives nullopt, which is distinct from an entry whose
    // cost is zero.
    const RunSummary::CostLookup cost = [usage](const std::string& paneID) -> std::optional<Cost> {
        if (!usage) return std::nullopt;
        if (auto entry = usage->usage(paneID)) return entry->cost;
        return std::nullopt;
    };
    std::set<std::string> pending;
    for (const auto& [paneID, _] : PendingMergeCenter::shared().confirmations().pending) pending.insert(paneID);
    const auto& reviewed = AttentionAcks::shared().paneIDs();

    std::vector<RunSummary> tracked = RunSummary::orchestrations(state.spaces, reviewed, pending, cost);
    if (auto store = WorkflowServices::shared().store) {
        // Boards and runs are looked up by the workspace's path, so a workspace without one
        // contributes no workflow runs.
        for (const auto& space : state.spaces) {
            if (!space.path) continue;
            const auto boards = store->boards(*space.path);
            std::vector<WorkflowRun> runs;
            for (const auto& board : boards) {
                auto more = store->runs(board.id, *space.path);
                runs.insert(runs.end(), more.begin(), more.end());
            }
            auto summaries = RunSummary::workflows(runs, boards, space.id, space.name, cost);
            tracked.insert(tracked.end(), summaries.begin(), summaries.end());
        }
    }
    // Panes that belong to a tracked run are handed to loose() as claimed, so that they are not
    // listed a second time on their own.
    std::set<std::string> claimed;
    for (const auto& run : tracked)
        for (const auto& m : run.members) claimed.insert(m.paneID);
    // The two lists are ordered separately and then joined, so a loose run comes after all tracked
    // ones whatever its state.
    std::vector<RunSummary> out = RunSummary::ordered(tracked);
    auto loose = RunSummary::ordered(RunSummary::loose(state.spaces, claimed, reviewed, cost));
    out.insert(out.end(), loose.begin(), loose.end());
    return out;
}

// Counts whole minutes from the start to the end, or to now while there is no end. 150 seconds
// gives 2.5 and shows "2m"; 59 seconds shows "just now", as does a start later than the end.
// Minutes are not folded into hours: 7500 seconds shows "125m". No start gives an empty text.
std::string RunsPanelController::elapsedText(const RunSummary& run, Date now) {
    if (!run.startedAt) return {};
    const Date end = run.endedAt.value_or(now);
    const auto minutes = int64_t(std::chrono::duration<double>(end - *run.startedAt).count() / 60);
    if (minutes < 1) return "just now";
    return std::to_string(minutes) + "m";
}

// The needsYou state alone is not enough, since a finished run not yet looked at has it too. The
// run must be held, have a blocked member, or have a member whose merge waits for confirmation.
bool RunsPanelController::asksYou(const RunSummary& run, const std::set<std::string>& pendingMergePaneIDs) {
    if (run.state != RunSummary::State::needsYou) return false;
    if (run.stillHolding()) return true;
    return std::any_of(run.members.begin(), run.members.end(), [&](const RunMember& m) {
        return m.status == AgentPane::Status::blocked || pendingMergePaneIDs.count(m.paneID) > 0;
    });
}

// One member reads "1 agent", none or several take the plural. A cost of zero is left out. A note
// takes the place of "asks you", so a run with both shows only the note.
std::string RunsPanelController::subtitle(const RunSummary& run, bool asks) {
    const size_t n = run.members.size();
    std::string text = std::to_string(n) + " agent" + (n == 1 ? "" : "s");
    if (run.cost.dollars && *run.cost.dollars > 0)
        if (auto shown = run.cost.display()) text += " · " + *shown;
    if (run.note) text += " · " + *run.note;
    else if (run.state == RunSummary::State::needsYou && asks) text += " · asks you";
    return text;
}

// The last branch takes whatever alternative is not named above and needs a name member. A new
// alternative without one fails to compile here; one with a name would read as "closed".
std::string RunsPanelController::outcomeText(const RunOutcome& outcome) {
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, RunOutcome::Merged>) return "merged " + o.branch + " → " + o.target;
            else if constexpr (std::is_same_v<T, RunOutcome::PROpened>) return "PR #" + std::to_string(o.number) + " opened";
            else if constexpr (std::is_same_v<T, RunOutcome::MergeDeclined>) return "declined " + o.branch;
            else return "closed " + o.name;
        },
        outcome.value);
}

// The last opened PR wins: outcomes with #12 and then #15 give "PR #15 open". openNotLanded() also
// takes the last one, so the text and the link agree.
std::string RunsPanelController::notLandedReason(const RunSummary& run) {
    std::optional<int64_t> number;
    for (const auto& o : run.outcomes)
        if (const auto* pr = std::get_if<RunOutcome::PROpened>(&o.value)) number = pr->number;
    return number ? "PR #" + std::to_string(*number) + " open" : "never merged";
}

bool RunsPanelController::isWebURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

QVariantMap RunsPanelController::runRow(const RunSummary& run) const {
    QVariantList members, outcomes;
    for (const auto& m : run.members)
        members.append(QVariantMap{{"paneID", q(m.paneID)}, {"name", q(m.name)},
                                   {"status", q(std::string(wireName(m.status)))}, {"isLead", m.isLead},
                                   {"unreviewed", m.unreviewed}});
    for (const auto& o : run.outcomes) {
        const auto* pr = std::get_if<RunOutcome::PROpened>(&o.value);
        outcomes.append(QVariantMap{{"text", q(outcomeText(o))}, {"isPR", pr != nullptr}, {"url", pr ? q(pr->url) : QString()}});
    }
    // No disposition becomes an empty string, the same value setDisposition() takes to clear one.
    const auto disposition = dispositions_.disposition(run.id);
    std::set<std::string> pending;
    for (const auto& [paneID, _] : PendingMergeCenter::shared().confirmations().pending) pending.insert(paneID);
    // Asked once and used for both the state word and the subtitle, so the two cannot contradict
    // each other.
    const bool asks = asksYou(run, pending);
    // Done and not yet looked at still sorts first, but shows as done: nothing is asked.
    const QString state = run.state == RunSummary::State::needsYou && !asks ? QString("done") : QString(stateWord(run.state));
    return QVariantMap{{"kind", "run"},
                       {"key", q("run:" + run.id)},
                       {"id", q(run.id)},
                       {"name", q(run.name)},
                       {"state", state},
                       {"subtitle", q(subtitle(run, asks))},
                       {"elapsed", q(elapsedText(run, dates::now()))},
                       {"expanded", expandedID_ == run.id},
                       {"disposition", disposition ? q(std::string(runDispositionNames().name(*disposition))) : QString()},
                       // A workflow run is cancelled from here while it runs as well as while it is held.
                       {"canCancel", run.stillHolding() || (run.kind == RunSummary::Kind::workflow &&
                                                            run.state == RunSummary::State::running)},
                       {"members", members},
                       {"outcomes", outcomes}};
}

QVariantList RunsPanelController::rows() const {
    // Held in a local for the whole method, because the groups below store pointers to its
    // elements.
    const auto live = RunSummary::partition(runs(), dispositions_).live;
    // One group per workspace name, in the order the names first occur.
    std::vector<std::string> names;
    // The map would sort by name, so names keeps the order of first occurrence beside it. Runs in
    // workspaces A, B, A give header A with count 2, its two runs, then header B with count 1 and
    // its run. Workspaces sharing a name share a group.
    std::map<std::string, std::vector<const RunSummary*>> groups;
    for (const auto& run : live) {
        if (!groups.count(run.workspaceName)) names.push_back(run.workspaceName);
        groups[run.workspaceName].push_back(&run);
    }
    QVariantList out;
    for (const auto& name : names) {
        // The "group:" and "run:" prefixes keep keys apart when a workspace name equals a run id.
        out.append(QVariantMap{{"kind", "header"}, {"key", q("group:" + name)}, {"name", q(name)},
                               {"count", int(groups[name].size())}});
        for (const RunSummary* run : groups[name]) out.append(runRow(*run));
    }
    return out;
}

// Two kinds of row in one list: first the runs that have not landed, then the workspaces' open
// PRs. Without PR status the list ends after the runs.
QVariantList RunsPanelController::notLanded() const {
    QVariantList out;
    const auto all = runs();
    for (const auto& run : RunSummary::notLandedYet(all))
        out.append(QVariantMap{{"kind", "run"}, {"id", q(run.id)}, {"name", q(run.name)},
                               {"reason", q(notLandedReason(run))}, {"workspaceName", q(run.workspaceName)}});
    if (!sidebar_ || !sidebar_->access()) return out;
    const SidebarWindow access = *sidebar_->access();
    PRStatusModel* pr = access.prStatus ? access.prStatus() : nullptr;
    if (!pr || !access.state) return out;
    for (const auto& space : access.state().orderedSpaces()) {
        // Entries are looked up by path, so a workspace without one is passed over, and so is one
        // on a remote host.
        if (space.remoteHostID || !space.path) continue;
        auto it = pr->entries().find(*space.path);
        // A missing entry, an entry without a status yet, and a PR that is no longer open are all
        // skipped; the order of the tests keeps the later ones from reading an absent value.
        if (it == pr->entries().end() || !it->second.status || it->second.status->state != PRState::open) continue;
        const PRStatus& s = *it->second.status;
        // Both tables are indexed by the numeric value of checks, so they have to follow that
        // enum's order and grow together with it. Unresolved reviews replace the checks word: two
        // of them show "2 unresolved" even when checks fail, while the checks field still says
        // "failing".
        static const char* checkWords[] = {"checks passing", "checks failing", "checks running", "open"};
        static const char* checkStates[] = {"passing", "failing", "pending", "none"};
        out.append(QVariantMap{{"kind", "pr"},
                               {"number", qint64(s.number)},
                               {"url", q(s.url)},
                               {"workspaceName", q(space.name)},
                               {"checks", checkStates[int(s.checks)]},
                               {"stateText", s.unresolvedReviewCount < 1
                                                 ? QString(checkWords[int(s.checks)])
                                                 : QString::number(s.unresolvedReviewCount) + " unresolved"},
                               {"unresolved", s.unresolvedReviewCount >= 1}});
    }
    return out;
}

// Reads only the copy appeared() took, so it is empty until then and does not show records added
// to the history afterwards.
QVariantList RunsPanelController::recentRows() const {
    QVariantList out;
    for (const auto& r : recent_) {
        QVariantList outcomes;
        for (const auto& o : r.outcomes) outcomes.append(q(outcomeText(o)));
        out.append(QVariantMap{{"id", q(r.id)}, {"name", q(r.name)}, {"workspaceName", q(r.workspaceName)},
                               {"cost", q(r.cost.display().value_or(""))}, {"outcomes", outcomes}});
    }
    return out;
}

// Settled runs are not in the live part, so they do not hold the empty state back; a single
// history row does.
bool RunsPanelController::showEmptyState() const {
    return recent_.empty() && RunSummary::partition(runs(), dispositions_).live.empty();
}

void RunsPanelController::appeared() {
    recent_ = history().recent(10);
    RunDispositions loaded = dispositionStore().load();
    std::set<std::string> ids;
    for (const auto& run : runs()) ids.insert(run.id);
    // Hands over the ids of the runs that exist now, to drop marks of runs that are gone. Without
    // a sidebar that set is empty, so setSidebar() has to come first. The pruned set is written
    // only by the next setDisposition().
    loaded.prune(ids);
    dispositions_ = std::move(loaded);
    Q_EMIT changed();
}

// Only one run is expanded at a time: toggling another replaces the id, and toggling the same one
// collapses it.
void RunsPanelController::toggle(const QString& runID) {
    const std::string id = runID.toStdString();
    if (expandedID_ == id) expandedID_.reset();
    else expandedID_ = id;
    Q_EMIT changed();
}

// Marks the pane as reviewed before moving to it, also when no window can do the jump. The set is
// copied, extended and set as a whole, so earlier marks stay.
void RunsPanelController::jump(const QString& paneID) {
    auto ids = AttentionAcks::shared().paneIDs();
    ids.insert(paneID.toStdString());
    AttentionAcks::shared().setPaneIDs(std::move(ids));
    if (sidebar_ && sidebar_->access() && sidebar_->access()->jumpToPane) sidebar_->access()->jumpToPane(paneID.toStdString());
}

void RunsPanelController::setDisposition(const QString& disposition, const QString& runID) {
    const std::string id = runID.toStdString();
    // An empty word clears the mark. An unknown word leaves before the save, so neither the store
    // nor the panel is touched.
    if (disposition.isEmpty()) dispositions_.clear(id);
    else if (auto value = runDispositionNames().value(disposition.toStdString())) dispositions_.mark(*value, id);
    else return;
    // The whole set is saved, not just this mark, so appeared() must have loaded the earlier marks
    // before.
    dispositionStore().save(dispositions_);
    // Settling a paused workflow run changes nothing about the run: it stays listed as needing
    // the user, with its Cancel, until the user continues or cancels it.
    Q_EMIT changed();
}

// Serves running workflow runs as well as held ones, as the row's canCancel offers it for both. A
// run that has gone since the row was drawn is not found, and nothing happens.
void RunsPanelController::cancelHeldRun(const QString& runID) {
    if (!sidebar_ || !sidebar_->access()) return;
    const std::string id = runID.toStdString();
    // A copy, since the list from runs() ends with the loop.
    std::optional<RunSummary> run;
    for (auto& r : runs())
        if (r.id == id) run = r;
    if (!run) return;
    // The state function needs no test of its own here: runs() returns nothing without it, so a
    // run could not have been found.
    const WorkspaceState& state = sidebar_->access()->state();
    const WorkspaceSpace* space = nullptr;
    for (const auto& s : state.spaces)
        if (s.id == run->workspaceID) {
            space = &s;
            break;
        }
    if (!space || !space->path) return;
    // The runner needs the workspace's path besides the run id, which is why the workspace was
    // looked up. Without a runner nothing is cancelled, but the rows are still read again.
    if (auto runner = WorkflowServices::shared().runner) runner->cancel(run->id, *space->path);
    Q_EMIT changed();
}

// Opens the run's last PR if its address is a web one, and otherwise jumps to the first member's
// pane. A run with neither does nothing.
void RunsPanelController::openNotLanded(const QString& runID) {
    const std::string id = runID.toStdString();
    for (const auto& run : RunSummary::notLandedYet(runs())) {
        if (run.id != id) continue;
        std::optional<std::string> url;
        for (const auto& o : run.outcomes)
            if (const auto* pr = std::get_if<RunOutcome::PROpened>(&o.value)) url = pr->url;
        if (url && isWebURL(*url)) {
            if (services.openURL) services.openURL(*url);
            return;
        }
        if (!run.members.empty()) jump(QString::fromStdString(run.members.front().paneID));
        return;
    }
}

void RunsPanelController::openPR(const QString& url) {
    if (isWebURL(url.toStdString()) && services.openURL) services.openURL(url.toStdString());
}

// Removes the record from the store and from the copy on show. The list is not filled up from
// older records: with ten rows shown, nine remain until appeared() reads again.
void RunsPanelController::forget(const QString& recordID) {
    const std::string id = recordID.toStdString();
    history().remove(id);
    std::erase_if(recent_, [&](const RunRecord& r) { return r.id == id; });
    Q_EMIT changed();
}

void RunsPanelController::clearHistory() {
    // The whole run history goes, not only the rows shown.
    history().clear();
    // The rows come from this copy, so clearing the store alone would leave them on show.
    recent_.clear();
    Q_EMIT changed();
}

}  // namespace kestrune
