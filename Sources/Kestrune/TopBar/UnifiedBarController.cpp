/*
 * Feeds the top bar from the window's workspace state and turns the bar's clicks into state
 * operations, window requests or application signals. A state change arrives through the
 * connections made in setWindowModel and takes one of two paths: refresh builds the pill rows
 * again and emits changed, while refreshStatuses touches only the status of pills whose panes
 * moved. Texts and chips are computed on each read, so changed is what makes QML read them again.
 * Without a window the getters fall back to empty or default values.
 */
#include "TopBar/UnifiedBarController.h"
#include "Panes/PaneRoom.h"

#include <QMetaObject>
#include <algorithm>

#include "DesignSystem/StatusColors.h"
#include "Platform/KeyEventStroke.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "PaneArea/PaneDragController.h"
#include "Panes/PaneHostStore.h"
#include "Remote/SSHTunnelManager.h"
#include "DesignSystem/AgentMark.h"
#include "Platform/AppCommands.h"
#include "Support/UserDefaults.h"
#include "Themes/KeyBindingShortcut.h"
#include "Workspace/AttentionInbox.h"
#include "Workspace/MemoryJanitor.h"
#include "Workspace/PinnedAgents.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
constexpr const char* kSidebarCollapsed = "Kestrune.sidebarCollapsed";

QColor color(const KestruneTheme::RGBA& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// Blocked > failed > running > done > idle.
int rank(AgentPane::Status s) {
    // The highest rank wins when a tab's panes are merged: one running and one blocked pane
    // compare as 2 and 4, so the tab shows blocked. A status without a case here would rank 0,
    // like idle.
    switch (s) {
    case AgentPane::Status::blocked: return 4;
    case AgentPane::Status::failed: return 3;
    case AgentPane::Status::running: return 2;
    case AgentPane::Status::done: return 1;
    case AgentPane::Status::idle: break;
    }
    return 0;
}

}  // namespace

// MARK: - Actions

namespace UnifiedTabStripActions {

// Gives nullopt when the selected id matches no workspace; launchChip then passes that on as "no
// tab".
std::optional<std::string> selectedTabID(const WorkspaceState& state) {
    for (const auto& space : state.spaces)
        if (space.id == state.selectedSpaceID) return space.selectedTabID;
    return std::nullopt;
}

std::vector<AgentLaunchProfile> dropdownProfiles(const std::vector<AgentLaunchProfile>& profiles) {
    std::vector<AgentLaunchProfile> out;
    for (const auto& p : profiles)
        if (p.id != MemoryJanitor::profileID) out.push_back(p);
    return out;
}

}  // namespace UnifiedTabStripActions

// MARK: - Pills

int TabPillListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant TabPillListModel::data(const QModelIndex& index, int role) const {
    // An index kept from before a reset may point past the end; it gets an empty QVariant instead
    // of reading outside rows_.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
    case IdRole: return r.id;
    case Qt::DisplayRole:
    case NameRole: return r.name;
    case ActiveRole: return r.active;
    case StatusRole: return r.status;
    case StatusColorRole: return r.statusColor;
    case HelpRole: return r.help;
    case CloseHelpRole: return r.closeHelp;
    case HoveringRole: return r.hovering;
    default: return {};
    }
}

QHash<int, QByteArray> TabPillListModel::roleNames() const {
    // QML delegates reach the roles by these names, so a rename here has to be matched there.
    return {{IdRole, "tabID"},         {NameRole, "name"},  {ActiveRole, "active"},       {StatusRole, "status"},
            {StatusColorRole, "statusColor"}, {HelpRole, "help"}, {CloseHelpRole, "closeHelp"}, {HoveringRole, "hovering"}};
}

// Chooses between a full reset and updates in place by comparing the ids in order. Going from a, b
// to a, b with a new name for b keeps the delegates and signals one row; going to b, a resets the
// model.
void TabPillListModel::setRows(std::vector<Row> rows) {
    // The size test has to come first: this form of std::equal reads as many elements from rows_
    // as rows has, and would run past the end of a shorter rows_.
    bool sameIDs = rows.size() == rows_.size() &&
                   std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) { return a.id == b.id; });
    if (!sameIDs) {
        // Tabs added, closed or moved: few enough that building the pills again costs nothing.
        bool countChanges = rows.size() != rows_.size();
        // countChanges is taken before this point because the move leaves rows without a size to
        // rely on. A mere reordering resets the model but does not signal count.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        if (countChanges) Q_EMIT countChanged();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        // No role list is given, so views read all roles of the row again.
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

// Finds the row by id and leaves name, active, hovering and closeHelp alone. The signal names just
// the three roles written, so a view need not read the others again.
void TabPillListModel::setStatus(const QString& id, const QString& status, const QColor& statusColor, const QString& help) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        if (r.id != id) continue;
        if (r.status == status && r.statusColor == statusColor && r.help == help) return;
        r.status = status;
        r.statusColor = statusColor;
        r.help = help;
        Q_EMIT dataChanged(index(int(i)), index(int(i)), {StatusRole, StatusColorRole, HelpRole});
        return;
    }
}

// MARK: - Bar

UnifiedBarController::UnifiedBarController(QObject* parent) : QObject(parent) {
    // The sidebar setting and the pinned chips follow their stored values at once.
    defaultsObserver_ = UserDefaults::standard().addObserver([this](const std::string& key) {
        // The emit is queued, so it runs from the event loop in this object's thread and not
        // inside the store's notification. If the controller is destroyed first, Qt drops the
        // pending call.
        if (key == kSidebarCollapsed || key == PinnedAgents::defaultsKey)
            QMetaObject::invokeMethod(this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
    });
}

// The observer's lambda captures this, so it must not outlive the controller.
UnifiedBarController::~UnifiedBarController() { UserDefaults::standard().removeObserver(defaultsObserver_); }

void UnifiedBarController::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    // window_ is a QPointer: a window that was destroyed meanwhile reads as null here, and Qt has
    // already dropped its connections.
    if (window_) {
        disconnect(window_, nullptr, this, nullptr);
        disconnect(&window_->theme(), nullptr, this, nullptr);
    }
    window_ = window;
    if (window_) {
        // When statusOnlyChange gives null, something other than statuses may have changed, and
        // the full refresh is needed.
        connect(window_, &WindowModel::stateChanged, this, [this] {
            if (window_->statusOnlyChange()) refreshStatuses();
            else refresh();
        });
        // Forwarded from signal to signal: the properties notified by changed are read again, but
        // no pill is rebuilt.
        connect(window_, &WindowModel::viewStateChanged, this, &UnifiedBarController::changed);
        // A host reached or lost changes what a remote tab's dot may say.
        connect(&window_->hosts(), &PaneHostStore::hostStatusChanged, this, &UnifiedBarController::refreshPills);
        connect(&SSHTunnelManager::shared(), &SSHTunnelManager::tunnelsChanged, this, [this] {
            watchTunnels();
            refreshPills();
        });
        // Tunnels that exist already are picked up now, without waiting for the next
        // tunnelsChanged.
        watchTunnels();
        connect(&window_->theme(), &ThemeModel::themeChanged, this, &UnifiedBarController::refresh);
        connect(&window_->theme(), &ThemeModel::bindingsChanged, this, &UnifiedBarController::refresh);
    }
    // Runs for a null window too: workspace() is then null, so the pills and their stored frames
    // are cleared. The rows are in place before listeners hear of the new window.
    refresh();
    Q_EMIT windowModelChanged();
}

void UnifiedBarController::setDragController(PaneDragController* controller) {
    if (dragController_ == controller) return;
    dragController_ = controller;
    // Replays the frames reported so far. reportTabFrame passes a frame on only when it changes,
    // so a controller set late would otherwise not learn of pills that stay put.
    if (dragController_)
        for (const auto& [id, frame] : pillFrames_) dragController_->setTabPill(q(id), frame);
    Q_EMIT windowModelChanged();
}

// The pointer leads into the window's own state and is good only until that state changes. Callers
// look it up again for each use and do not store it.
const WorkspaceSpace* UnifiedBarController::workspace() const {
    if (!window_) return nullptr;
    const WorkspaceState& s = window_->state();
    for (const auto& space : s.spaces)
        if (space.id == s.selectedSpaceID) return &space;
    return nullptr;
}

// The static empty preferences give the returned reference something that outlives the call when
// there is no window; theme() does the same with its fallback.
const KeyBindingPreferences& UnifiedBarController::keys() const {
    static const KeyBindingPreferences none;
    return window_ ? window_->theme().keyBindings() : none;
}

const KestruneTheme& UnifiedBarController::theme() const {
    static const KestruneTheme fallback;
    return window_ ? window_->theme().theme() : fallback;
}

std::vector<AgentLaunchProfile> UnifiedBarController::launchProfiles() const {
    return window_ ? window_->theme().launchProfiles() : std::vector<AgentLaunchProfile>{};
}

// Without a window the operation is dropped silently. Several callers pass lambdas that capture
// their arguments by reference, so the window has to run the operation before its change returns.
void UnifiedBarController::change(const std::function<void(WorkspaceState&)>& operation) {
    if (window_) window_->change(operation);
}

// Notes the blocked count that goes out with changed, so that refreshStatuses can later tell
// whether the bell is out of date.
void UnifiedBarController::refresh() {
    refreshPills();
    shownBlocked_ = blockedCount();
    Q_EMIT changed();
}

void UnifiedBarController::refreshStatuses() {
    // Only the pills of the tabs whose panes changed, and only their status: names, hover and
    // the close help stay as they are.
    const auto* moved = window_ ? window_->statusOnlyChange() : nullptr;
    const WorkspaceSpace* space = workspace();
    // Updating in place needs one pill per tab. If the counts differ, setStatus would find no row
    // for some tabs, so the pills are built again instead.
    if (moved && space && tabs_.rows().size() == space->tabs.size()) {
        for (const auto& tab : space->tabs) {
            if (std::none_of(tab.panes.begin(), tab.panes.end(), [&](const AgentPane& p) { return moved->count(p.id) > 0; }))
                continue;
            auto shown = pillStatus(*space, tab);
            tabs_.setStatus(q(tab.id), shown.status, shown.color, shown.help);
        }
    } else {
        refreshPills();
    }
    // The pills signal for themselves, so changed is needed only for the bell. With 2 shown, a
    // third pane becoming blocked gives 3 and emits; a pane going from running to done leaves 2
    // and stays silent.
    if (blockedCount() == shownBlocked_) return;
    shownBlocked_ = blockedCount();
    Q_EMIT changed();
}

// Builds the complete list of rows and leaves it to setRows to find what differs. It does not emit
// changed, which is why host and tunnel signals can connect to it directly: they affect only the
// dots and helps.
void UnifiedBarController::refreshPills() {
    std::vector<TabPillListModel::Row> rows;
    if (const WorkspaceSpace* space = workspace()) {
        const std::string closeHelp = "Close tab" + shortcutSuffix(keys(), KeyBindingAction::closeTab);
        for (const auto& tab : space->tabs) {
            TabPillListModel::Row row;
            row.id = q(tab.id);
            row.name = q(tab.name);
            row.active = tab.id == space->selectedTabID;
            // An empty optional equals no id, so no pill is marked while nothing is hovered.
            row.hovering = hoveredTabID_ == tab.id;
            auto shown = pillStatus(*space, tab);
            row.status = shown.status;
            row.statusColor = shown.color;
            row.help = shown.help;
            row.closeHelp = q(closeHelp);
            rows.push_back(std::move(row));
        }
    }
    // Frames of pills that are gone are dropped, so nothing is dropped on a tab no longer shown.
    for (auto it = pillFrames_.begin(); it != pillFrames_.end();) {
        // Looks ids up in the new rows, so this pruning has to run before they are moved into the
        // model below.
        bool shown = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.id.toStdString() == it->first; });
        if (shown) {
            ++it;
            continue;
        }
        // The controller is told before the erase, because the key belongs to the entry being
        // erased. erase then returns the next entry, so the loop must not advance a second time.
        if (dragController_) dragController_->removeTabPill(q(it->first));
        it = pillFrames_.erase(it);
    }
    tabs_.setRows(std::move(rows));
}

// MARK: - Texts

std::optional<AgentPane::Status> UnifiedBarController::tabStatus(const WorkspaceTab& tab) {
    std::optional<AgentPane::Status> merged;
    for (const auto& pane : tab.panes) {
        if (!AttentionInbox::isAgent(pane.kind)) continue;
        // The test for an empty merged lets an idle pane count although its rank is 0; without it
        // a tab with only idle agents would read as having none. Equal ranks keep the first pane's
        // status.
        if (!merged || rank(pane.status) > rank(*merged)) merged = pane.status;
    }
    return merged;
}

// May be called again at any time: inserting a tunnel already in the set reports false, so only
// new ones are connected.
void UnifiedBarController::watchTunnels() {
    // A tunnel is never removed, so each is connected once.
    for (auto* tunnel : SSHTunnelManager::shared().findChildren<SSHTunnel*>())
        if (watchedTunnels_.insert(tunnel).second)
            connect(tunnel, &SSHTunnel::stateChanged, this, &UnifiedBarController::refreshPills);
}

// Tries the outcomes in order: all agents on an unreachable host gives "unknown", only stopped
// agents gives "stopped", and otherwise the highest ranked status is shown.
UnifiedBarController::PillStatus UnifiedBarController::pillStatus(const WorkspaceSpace& space, const WorkspaceTab& tab) const {
    // unreached starts true and is cleared by the first agent whose presence is anything but
    // unreachable. agents covers a tab without agent panes, where nothing would clear it. In a
    // workspace without a remote host the loop is skipped, agents stays false and the remembered
    // statuses are used.
    bool agents = false, unreached = true;
    if (space.remoteHostID && window_)
        for (const auto& pane : tab.panes) {
            if (!AttentionInbox::isAgent(pane.kind)) continue;
            agents = true;
            if (window_->hosts().presence(pane, space.remoteHostID) != PaneHostStore::Presence::unreachable) unreached = false;
        }
    if (agents && unreached)
        return {QStringLiteral("unknown"), color(theme().palette.muted), q(tab.name + " \u2014 " + PaneHostStore::unreachableWord(space.remoteHostID))};
    // Its stopped agents read so when no other is there; else the others' status stands.
    std::optional<AgentPane::Status> merged;
    // A stopped agent's remembered status takes no part in the merge: one stopped pane last seen
    // as blocked beside one running pane gives running, not blocked.
    bool stopped = false;
    for (const auto& pane : tab.panes) {
        if (!AttentionInbox::isAgent(pane.kind)) continue;
        if (window_ && window_->hosts().readsStopped(pane, space.remoteHostID)) {
            stopped = true;
            continue;
        }
        if (!merged || rank(pane.status) > rank(*merged)) merged = pane.status;
    }
    if (!merged && stopped)
        return {QStringLiteral("stopped"), color(theme().palette.muted), q(tab.name + " \u2014 " + PaneHostStore::stoppedWord)};
    // Reached when the tab has no agent panes: the status is empty, the colour invalid and the
    // help just the name.
    if (!merged) return {QString(), QColor(), q(tab.name)};
    return {q(std::string(wireName(*merged))), color(StatusColors::paneStatus(*merged, theme())),
            q(tab.name + " \u2014 " + std::string(wireName(*merged)))};
}

std::string UnifiedBarController::tabHelp(const WorkspaceTab& tab) {
    // Works from the panes alone, so unlike pillStatus it does not tell unreachable or stopped
    // agents apart.
    auto status = tabStatus(tab);
    return status ? tab.name + " — " + std::string(wireName(*status)) : tab.name;
}

std::string UnifiedBarController::shortcutSuffix(const KeyBindingPreferences& keys, KeyBindingAction action) {
    const QString text = platformShortcutText(std::string_view(keys.shortcutText(action)));
    // The spaces are part of the suffix, so callers can append the result unconditionally: with no
    // shortcut, "Close tab" stays exactly that.
    return text.isEmpty() ? std::string() : "   " + text.toStdString();
}

std::string UnifiedBarController::shortcutHint(const KeyBindingPreferences& keys, AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    switch (kind) {
    case K::opencode: return shortcutSuffix(keys, KeyBindingAction::newOpencode);
    case K::claude: return shortcutSuffix(keys, KeyBindingAction::newClaude);
    case K::codex: return shortcutSuffix(keys, KeyBindingAction::newCodex);
    case K::terminal: return shortcutSuffix(keys, KeyBindingAction::newTerminal);
    default: return "";
    }
}

std::string UnifiedBarController::bellHelp(const KeyBindingPreferences& keys) {
    return "Jump to next blocked agent" + shortcutSuffix(keys, KeyBindingAction::focusNextBlocked);
}

std::string UnifiedBarController::chipHelp(const AgentLaunchProfile& profile, const KeyBindingPreferences& keys) {
    // For a kind that shortcutHint does not list, the text ends at "in this tab".
    return "Launch " + profile.name + " in this tab" + shortcutHint(keys, profile.kind);
}

std::vector<AgentLaunchProfile> UnifiedBarController::chipProfiles(const std::string& pinnedRaw,
                                                                   const std::vector<AgentLaunchProfile>& profiles) {
    return PinnedAgents::resolve(PinnedAgents::decode(pinnedRaw), profiles);
}

// The action strings are the contract with performTabMenu, which compares them literally and
// ignores a string it does not know. A change to one has to be made in both places.
std::vector<UnifiedBarController::MenuItem> UnifiedBarController::tabContextMenu(const WorkspaceTab& tab,
                                                                                 bool offersOrchestrateAgain) {
    using K = MenuItem::Kind;
    std::vector<MenuItem> items = {{K::item, "Previous Tab", "previousTab"},
                                   {K::item, "Next Tab", "nextTab"},
                                   {K::separator, "", ""},
                                   {K::item, "Move Left", "moveLeft"},
                                   {K::item, "Move Right", "moveRight"}};
    // performTabMenu tests the same two conditions again before it acts, so both places have to
    // agree on when the entry applies.
    if (tab.orchestration && offersOrchestrateAgain) {
        items.push_back({K::separator, "", ""});
        items.push_back({K::item, "Orchestrate again…", "orchestrateAgain"});
    }
    items.push_back({K::separator, "", ""});
    items.push_back({K::item, "Close", "close"});
    return items;
}

bool UnifiedBarController::hasWorkspace() const { return workspace() != nullptr; }

QString UnifiedBarController::workspaceName() const {
    const WorkspaceSpace* s = workspace();
    return s ? q(s->name) : QStringLiteral("No workspace");
}

QString UnifiedBarController::workspaceHelp() const {
    const WorkspaceSpace* s = workspace();
    // A workspace without a path shows its name instead.
    return s ? q(s->path.value_or(s->name)) : QString();
}

// Read by property name at run time: a misspelt or renamed property gives an empty string here,
// not a compile error.
QString UnifiedBarController::branch() const { return window_ ? window_->property("currentBranch").toString() : QString(); }

// A setting that was never stored counts as not collapsed.
bool UnifiedBarController::sidebarCollapsed() const { return UserDefaults::standard().boolean(kSidebarCollapsed).value_or(false); }

int UnifiedBarController::blockedCount() const { return window_ ? window_->state().blockedPaneCount() : 0; }

QString UnifiedBarController::bellHelpText() const { return q(bellHelp(keys())); }

QVariantList UnifiedBarController::chips() const {
    QVariantList out;
    if (!window_) return out;
    auto raw = UserDefaults::standard().string(PinnedAgents::defaultsKey).value_or("");
    // Kinds without a brand colour take the theme's primary text colour, so their tint follows a
    // theme change.
    auto tint = [this](AgentPane::Kind kind) {
        auto brand = kestrune::brandTint(kind);
        return brand ? *brand : color(theme().palette.textPrimary);
    };
    // The stored pin list is decoded and matched with the current profiles on each read, so there
    // is no cached chip list to keep in step.
    for (const auto& p : chipProfiles(raw, launchProfiles())) {
        out.push_back(QVariantMap{{"profileID", q(p.id)},
                                  {"name", q(p.name)},
                                  {"kind", q(std::string(wireName(p.kind)))},
                                  {"tint", tint(p.kind)},
                                  {"help", q(chipHelp(p, keys()))},
                                  {"accessibleName", q("Launch " + p.name)}});
    }
    return out;
}

QString UnifiedBarController::emptyTabTitle() const { return q("Empty tab" + shortcutSuffix(keys(), KeyBindingAction::newTab)); }

QString UnifiedBarController::browserTitle() const { return q("Browser" + shortcutSuffix(keys(), KeyBindingAction::newBrowser)); }

// MARK: - Operations

void UnifiedBarController::selectTab(const QString& tabID) {
    change([&](WorkspaceState& s) { s.selectTab(tabID.toStdString()); });
}

void UnifiedBarController::renameTab(const QString& tabID, const QString& name) {
    change([&](WorkspaceState& s) { s.renameTab(tabID.toStdString(), name.toStdString()); });
}

void UnifiedBarController::closeTab(const QString& tabID) {
    // Closing is a request to the window, not a direct edit of the state as in selectTab.
    if (window_) window_->requestTabClose(tabID.toStdString());
}

QVariantList UnifiedBarController::tabMenu(const QString& tabID) const {
    QVariantList out;
    const WorkspaceSpace* space = workspace();
    if (!space) return out;
    for (const auto& tab : space->tabs) {
        // An id that matches no tab of the selected workspace leaves the menu empty.
        if (tab.id != tabID.toStdString()) continue;
        for (const auto& item : tabContextMenu(tab, offersOrchestrateAgain_))
            out.push_back(QVariantMap{{"separator", item.kind == MenuItem::Kind::separator},
                                      {"title", q(item.title)},
                                      {"action", q(item.action)}});
        break;
    }
    return out;
}

void UnifiedBarController::performTabMenu(const QString& tabID, const QString& action) {
    const std::string id = tabID.toStdString();
    // Previous and next take no tab id, while moving and closing act on the tab whose menu was
    // opened.
    if (action == QLatin1String("previousTab")) change([](WorkspaceState& s) { s.selectAdjacentTab(-1); });
    else if (action == QLatin1String("nextTab")) change([](WorkspaceState& s) { s.selectAdjacentTab(1); });
    else if (action == QLatin1String("moveLeft")) change([&](WorkspaceState& s) { s.moveTab(id, -1); });
    else if (action == QLatin1String("moveRight")) change([&](WorkspaceState& s) { s.moveTab(id, 1); });
    else if (action == QLatin1String("close")) closeTab(tabID);
    else if (action == QLatin1String("orchestrateAgain") && window_ && offersOrchestrateAgain_) {
        // The tab is looked up again, since it may have gone while the menu was open; then nothing
        // happens. Returning straight from the request also means the loop does not go on over
        // tabs the request may have changed.
        if (const WorkspaceSpace* space = workspace())
            for (const auto& tab : space->tabs)
                if (tab.id == id && tab.orchestration) return window_->requestOrchestrateAgain(id, *tab.orchestration);
    }
}

void UnifiedBarController::tabHoverChanged(const QString& tabID, bool hovering) {
    // Example: the pointer goes from A to B and "enter B" arrives first. The late "exit A" finds B
    // stored, matches neither branch and returns, so B keeps its highlight.
    const std::string id = tabID.toStdString();
    // A pill entered before the previous one reported its exit stays highlighted.
    if (hovering) hoveredTabID_ = id;
    else if (hoveredTabID_ == id) hoveredTabID_.reset();
    else return;
    // A pill reports hover while the model is updating it (selecting a tab under the pointer
    // switches its hover handlers): the pills follow once that update is over.
    if (hoverRefreshQueued_) return;
    // One queued refresh serves all hover reports that arrive before it runs: "exit A" and "enter
    // B" together cost a single rebuild, which reads the latest hoveredTabID_.
    hoverRefreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the refresh, so that a hover report caused by the refresh itself can
        // queue another one.
        hoverRefreshQueued_ = false;
        refresh();
        Q_EMIT hoverChanged();
    }, Qt::QueuedConnection);
}

void UnifiedBarController::chipHoverChanged(const QString& profileID, bool hovering) {
    const std::string id = profileID.toStdString();
    if (hovering) chipHover_ = id;
    else if (chipHover_ == id) chipHover_.reset();
    else return;
    // Chip hover is not part of any model row, so it needs neither a refresh nor the queueing used
    // for pills.
    Q_EMIT hoverChanged();
}

void UnifiedBarController::reportTabFrame(const QString& tabID, double x, double y, double width, double height) {
    QRectF frame(x, y, width, height);
    auto& slot = pillFrames_[tabID.toStdString()];
    // A repeated report of the same frame ends here, without a call to the controller or a signal.
    if (slot == frame) return;
    slot = frame;
    if (dragController_) dragController_->setTabPill(tabID, frame);
    Q_EMIT tabPillFramesChanged();
}

void UnifiedBarController::launchChip(const QString& profileID) {
    // launchProfiles returns a copy that lives as long as the loop, so p stays valid while the
    // operation below changes the state.
    for (const auto& p : launchProfiles()) {
        if (p.id != profileID.toStdString()) continue;
        change([&](WorkspaceState& s) {
            // The callback works on the state it is handed. If it is given no tab, the pane goes
            // to the tab selected in that state at that moment.
            PaneRoom::placeLaunch(s, p.name, [&](WorkspaceState& t, const std::optional<std::string>& tab) {
                WorkspaceState::ProfilePaneOptions options;
                options.autoStart = true;
                options.tabID = tab ? tab : UnifiedTabStripActions::selectedTabID(t);
                return t.addAgentPane(p, options);
            });
        });
        return;
    }
}

void UnifiedBarController::newTask() {
    // Only sets a property, by name; showing the palette is left to whoever reads it.
    if (window_) window_->setProperty("showPalette", true);
}

void UnifiedBarController::addEmptyTab() {
    change([](WorkspaceState& s) { s.addTab("New Tab"); });
}

void UnifiedBarController::addBrowser() {
    change([](WorkspaceState& s) { s.addBrowserPane(std::nullopt, std::nullopt, std::nullopt); });
}

void UnifiedBarController::addGraph() {
    change([](WorkspaceState& s) { s.addGraphPane(std::nullopt); });
}

// Emits a signal of the shared AppCommands object and changes no state itself; openWorkflows and
// toggleRightSidebar work the same way.
void UnifiedBarController::addHermes() { Q_EMIT AppCommands::shared().addHermes(); }

void UnifiedBarController::jumpBlocked() {
    // A handler that is set replaces the default entirely: the window's own selection of the next
    // blocked pane is then skipped.
    if (onJumpBlocked) return onJumpBlocked();
    change([](WorkspaceState& s) { s.selectNextBlockedPane(); });
}

void UnifiedBarController::openWorkflows() { Q_EMIT AppCommands::shared().openWorkflows(); }

void UnifiedBarController::toggleRightSidebar() { Q_EMIT AppCommands::shared().toggleRightSidebar(); }

}  // namespace kestrune
