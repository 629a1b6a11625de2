/*
 * Keeps the right sidebar in step with the window it is given: the window's state signal runs
 * refresh(), which picks the selected workspace's engine from the shared store and rebuilds the
 * pane lists. The selected tab is held only in the user defaults, so a write by setSelectedTab()
 * comes back as a signal through the observer the constructor registers. Status-only changes take
 * a short path that marks the lists stale, and the next read of mentionables() or paneSnapshot()
 * rebuilds them. Janitor text and state are read from the shared runner at each call.
 */
#include "Sidebar/RightSidebarController.h"

#include <QQmlEngine>

#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>

#include "Assistant/AssistantEngine.h"
#include "Assistant/AssistantStore.h"
#include "Chat/AssistantPromptText.h"
#include "MemoryGraph/GraphController.h"
#include "MemoryGraph/JanitorRunner.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

namespace {

struct TabInfo {
    const char* id;
    const char* title;
    const char* help;
};
// The order here is the order tabs() returns. The ids are also what selectedTab() stores and
// content() compares, so changing one here alone would send that tab to the graph.
constexpr TabInfo tabTable[] = {
    {"assistant", "Assistant", "AI assistant"},
    {"skills", "Skills", "Per-workspace skills"},
    {"graph", "Graph", "Memory graph"},
    {"runs", "Runs", "Runs and their results"},
};

// Falls back to the kind's wire name only when no name is set; a name set to an empty string stays
// empty.
std::string paneName(const AgentPane& pane) { return pane.name ? *pane.name : std::string(wireName(pane.kind)); }

}  // namespace

RightSidebarController::RightSidebarController(QObject* parent) : QObject(parent) {
    defaultsToken_ = UserDefaults::standard().addObserver([this](std::string_view key) {
        if (key == tabKey) Q_EMIT selectedTabChanged();
    });
    connect(&JanitorRunner::shared(), &JanitorRunner::changed, this, &RightSidebarController::janitorChanged);
}

// The observer captures a bare this, so it has to go before the object does. The janitor
// connection needs no such step, because Qt drops it with the receiver.
RightSidebarController::~RightSidebarController() { UserDefaults::standard().removeObserver(defaultsToken_); }

void RightSidebarController::setWindow(QObject* window) {
    if (window == window_) return;
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    access_ = SidebarWindowAccess::of(window);
    // The window is known only as a QObject, so the signal is looked up by name and connected by
    // string; a window without it is still accepted but triggers no later refresh.
    if (window_ && window_->metaObject()->indexOfSignal("stateChanged()") >= 0)
        connect(window_, SIGNAL(stateChanged()), this, SLOT(refresh()));
    // Runs before windowChanged, so whoever handles that signal already reads the new window's
    // engine.
    refresh();
    Q_EMIT windowChanged();
}

QString RightSidebarController::selectedTab() const {
    return QString::fromStdString(UserDefaults::standard().string(tabKey).value_or("graph"));
}

void RightSidebarController::setSelectedTab(const QString& id) {
    // An unset key differs from every id, so choosing "graph" for the first time is still written
    // although it is already the default shown.
    if (UserDefaults::standard().string(tabKey) == id.toStdString()) return;
    UserDefaults::standard().setString(tabKey, id.toStdString());
}

void RightSidebarController::hoverEnter(const QString& id) {
    if (hoveredTabID_ == id) return;
    hoveredTabID_ = id;
    Q_EMIT hoveredTabIDChanged();
}

void RightSidebarController::hoverLeave(const QString& id) {
    // A late leave of a tab the pointer has already left for another keeps the newer hover.
    if (hoveredTabID_ != id) return;
    hoveredTabID_.clear();
    Q_EMIT hoveredTabIDChanged();
}

QVariantList RightSidebarController::tabs() const {
    QVariantList out;
    for (const auto& t : tabTable)
        out.append(QVariantMap{{"id", t.id}, {"title", t.title}, {"help", t.help},
                               {"accessibleName", QString(t.title) + " sidebar tab"}});
    return out;
}

RightSidebarController::Content RightSidebarController::content() const {
    const QString tab = selectedTab();
    if (tab == "assistant") return Content::AssistantContent;
    if (tab == "skills") return Content::SkillsContent;
    if (tab == "runs") return Content::RunsContent;
    return Content::GraphContent;
}

// The result points into the window's state: use it at once and do not keep it across a state
// change. It is null without a window state or when no workspace has the selected id.
const WorkspaceSpace* RightSidebarController::selectedSpace() const {
    if (!access_ || !access_->state) return nullptr;
    const WorkspaceState& state = access_->state();
    for (const auto& space : state.spaces)
        if (space.id == state.selectedSpaceID) return &space;
    return nullptr;
}

std::optional<std::string> RightSidebarController::workspacePath() const {
    const WorkspaceSpace* space = selectedSpace();
    return space ? space->path : std::nullopt;
}

// With no workspace selected the compared id is "", which equals the initial engineWorkspaceID_,
// so a status-only change takes the short path then too.
void RightSidebarController::refresh() {
    const WorkspaceSpace* space = selectedSpace();
    // Statuses alone leave the workspace and its engine as they are: the panes' lists are made
    // again when next read (the assistant reads them; with its tab closed nothing does).
    if (access_ && access_->statusesOnly && access_->statusesOnly() && (space ? space->id : std::string()) == engineWorkspaceID_) {
        // panesChanged goes out before anything is rebuilt; a handler that reads a list triggers
        // the rebuild through the getter.
        panesStale_ = true;
        Q_EMIT panesChanged();
        return;
    }
    std::shared_ptr<AssistantEngine> engine;
    // Without a workspace the engine stays null and engine() returns null. One without a path is
    // given the home directory instead.
    if (space)
        engine = AssistantStore::shared().engine(space->id, space->name, space->path.value_or(paths::home().string()));
    const bool engineChanged = engine != engine_;
    engine_ = std::move(engine);

    // Both lists are rebuilt before either signal below, so a handler of workspaceChanged does not
    // see the previous workspace's panes.
    const bool panes = refreshPanes(space);
    (void)engineChanged;
    engineWorkspaceID_ = space ? space->id : std::string();
    // Also for the same engine: the workspace's path may have changed.
    Q_EMIT workspaceChanged();
    if (panes) Q_EMIT panesChanged();
}

// Const because the const getters call it, which is why the caches are mutable. The getters ignore
// the result: panesChanged was already emitted when the lists were marked stale.
bool RightSidebarController::refreshPanes(const WorkspaceSpace* space) const {
    std::string snapshot = access_ && access_->state ? paneSnapshot(access_->state()) : paneSnapshot(WorkspaceState{});
    std::vector<AssistantPaneRef> mentionables = space ? mentionablePanes(*space) : std::vector<AssistantPaneRef>{};
    // The exchange stands first so that the flag is cleared whatever the comparisons give. A stale
    // list counts as changed even if its new content is equal.
    const bool panes = std::exchange(panesStale_, false) || snapshot != snapshot_ || mentionables != mentionables_;
    snapshot_ = std::move(snapshot);
    mentionables_ = std::move(mentionables);
    return panes;
}

// The reference is to the cache, whose content the next rebuild replaces; copy it to keep it
// longer.
const std::vector<AssistantPaneRef>& RightSidebarController::mentionables() const {
    if (panesStale_) refreshPanes(selectedSpace());
    return mentionables_;
}

const std::string& RightSidebarController::paneSnapshot() const {
    if (panesStale_) refreshPanes(selectedSpace());
    return snapshot_;
}

namespace {
void addMentionable(std::vector<AssistantPaneRef>& out, const std::vector<AgentPane>& panes) {
    for (const auto& pane : panes)
        if (pane.kind != AgentPane::Kind::diff) out.push_back({pane.id, paneName(pane), pane.status});
}
}  // namespace

std::vector<AssistantPaneRef> RightSidebarController::mentionablePanes(const std::vector<AgentPane>& panes) {
    std::vector<AssistantPaneRef> out;
    addMentionable(out, panes);
    return out;
}

// Read in place: a copy of every pane of the workspace was most of each status hand-over's cost here.
std::vector<AssistantPaneRef> RightSidebarController::mentionablePanes(const WorkspaceSpace& space) {
    std::vector<AssistantPaneRef> out;
    for (const auto& tab : space.tabs) addMentionable(out, tab.panes);
    return out;
}

QVariantList RightSidebarController::toVariant(const std::vector<AssistantPaneRef>& refs) {
    QVariantList out;
    for (const auto& r : refs)
        out.append(QVariantMap{{"id", QString::fromStdString(r.id)},
                               {"name", QString::fromStdString(r.name)},
                               {"status", QString::fromStdString(std::string(wireName(r.status)))}});
    return out;
}

// Wider and narrower than the mention list: it spans all workspaces, but takes only agent kinds,
// while mentions come from one workspace and leave out only diff panes.
std::string RightSidebarController::paneSnapshot(const WorkspaceState& state) {
    std::vector<AssistantPaneEntry> entries;
    for (const auto& space : state.spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (AttentionInbox::isAgent(pane.kind))
                    entries.push_back({pane.id, paneName(pane), space.name, std::string(wireName(pane.kind)),
                                       std::string(wireName(pane.status))});
    return AssistantPrompt::globalPaneSnapshot(entries);
}

RightSidebarController::JanitorState RightSidebarController::janitorStatus() const {
    switch (JanitorRunner::shared().status()) {
    case JanitorRunner::Status::running: return JanitorState::JanitorRunning;
    case JanitorRunner::Status::failed: return JanitorState::JanitorFailed;
    case JanitorRunner::Status::idle: break;
    }
    return JanitorState::JanitorIdle;
}

QString RightSidebarController::janitorFooterText() const {
    const JanitorRunner& janitor = JanitorRunner::shared();
    if (janitor.status() == JanitorRunner::Status::running) return QString::fromUtf8("Running…");
    if (janitor.status() == JanitorRunner::Status::failed) return "Last run failed";
    return QString::fromStdString(janitorStatusText(janitor.lastRun(), dates::now(), QLocale()));
}

void RightSidebarController::runJanitor() { JanitorRunner::shared().run(dates::now()); }

// QML would otherwise take ownership of a parentless object returned from an invokable and could
// garbage-collect the controller the other sidebars share.
GraphController* RightSidebarController::graphController() {
    GraphController& shared = GraphController::sidebarShared();
    QQmlEngine::setObjectOwnership(&shared, QQmlEngine::CppOwnership);
    return &shared;
}

// The difference is last run minus now, so a past run is negative, which the formatter words as
// "ago". A run 90 seconds back gives -90, then -1.5 minutes, cut to -1, and reads in English as
// "Ran 1 min. ago".
std::string RightSidebarController::janitorStatusText(std::optional<Date> lastRun, Date now, const QLocale& locale) {
    if (!lastRun) return "Never run";
    const double seconds = std::chrono::duration<double>(*lastRun - now).count();
    const double magnitude = std::fabs(seconds);
    // "0 sec. ago" is what a number reads as in the first second.
    if (magnitude < 1) return "Ran just now";
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double value = seconds;
    // Tested from the largest unit down. Each threshold equals its divisor, so the value is at
    // least 1 in size and cannot be cut to 0. Months count as 30 days and years as 365: 364 days
    // gives 12 months.
    if (magnitude >= 365 * 86400.0) unit = UDAT_REL_UNIT_YEAR, value = seconds / (365 * 86400.0);
    else if (magnitude >= 30 * 86400.0) unit = UDAT_REL_UNIT_MONTH, value = seconds / (30 * 86400.0);
    else if (magnitude >= 7 * 86400.0) unit = UDAT_REL_UNIT_WEEK, value = seconds / (7 * 86400.0);
    else if (magnitude >= 86400.0) unit = UDAT_REL_UNIT_DAY, value = seconds / 86400.0;
    else if (magnitude >= 3600.0) unit = UDAT_REL_UNIT_HOUR, value = seconds / 3600.0;
    else if (magnitude >= 60.0) unit = UDAT_REL_UNIT_MINUTE, value = seconds / 60.0;
    // Cuts toward zero, so 119 seconds is one minute and not two.
    value = std::trunc(value);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(locale.name().toStdString().c_str()), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // ICU reports failure through status, so it is tested after construction and again after
    // formatting.
    if (U_SUCCESS(status)) formatter.formatNumeric(value, unit, text, status);
    std::string out;
    if (U_FAILURE(status)) return "Ran " + std::to_string(int64_t(value));
    text.toUTF8String(out);
    return "Ran " + out;
}

}  // namespace kestrune
