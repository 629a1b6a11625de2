/*
 * Builds the row of panes for the selected tab and keeps it in step with the theme, the size of
 * the row and the terminals it shows. rebuild makes a slot for each pane, with a surface, a
 * coordinator and a view for a terminal and a placeholder item for the other kinds, and
 * layoutPanes then places the items. The hosts live in hosts_, apart from the slots, so views can
 * be taken down and made again around them. Status changes of a host travel back through
 * paneStatusChanged into state_, which is then saved.
 */
#include "MainWindow/ContentView.h"

#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace {

QColor color(const KestruneTheme::RGBA& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// The login shell in the folder; the folder travels as an argument, never as command text.
AgentLaunchSpec loginShellIn(const std::string& folder) {
    // An unset and an empty SHELL are treated alike: both fall back to /bin/sh.
    const char* shell = std::getenv("SHELL");
    std::string program = shell && *shell ? shell : "/bin/sh";
    // Here "sh" fills $0, so the folder is $1 and the shell is $2. The "--" keeps a folder such as
    // "-work" from being read as an option, and the bare cd goes to the home folder when the first
    // one fails. exec replaces the helper sh, so the process that was started becomes the login
    // shell itself.
    return {"/bin/sh", {"-c", "cd -- \"$1\" 2>/dev/null || cd; exec \"$2\" -l", "sh", folder, program}, program};
}

}  // namespace

ContentView::ContentView(ThemeModel& model, WorkspaceState state, bool launchesProcesses, bool persistsState,
                         QWidget* parent)
    : QWidget(parent),
      model_(&model),
      state_(std::move(state)),
      launchesProcesses_(launchesProcesses),
      persistsState_(persistsState),
      hosts_(std::make_unique<PaneHostStore>()) {
    setObjectName("ContentView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    quick_ = new QQuickWidget(this);
    quick_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    quick_->setClearColor(Qt::transparent);
    // A QQuickWidget with a transparent clear colour needs this attribute for the widgets behind
    // it to show through.
    quick_->setAttribute(Qt::WA_AlwaysStackOnTop);
    quick_->setSource(QUrl("qrc:/Kestrune/MainWindow/PaneRow.qml"));
    // rootObject is null when the QML could not be loaded. The panes are placed by hand, not by
    // QML anchors, so each change of the row's size has to run layoutPanes.
    if (auto* root = quick_->rootObject()) {
        connect(root, &QQuickItem::widthChanged, this, [this] { layoutPanes(); });
        connect(root, &QQuickItem::heightChanged, this, [this] { layoutPanes(); });
    }
    layout->addWidget(quick_);
    connect(&model, &ThemeModel::themeChanged, this, [this] { applyTerminalTheme(); });
    // An empty tab gets a shell, so a new window is ready to type in.
    if (auto* tab = selectedTab(); tab && tab->panes.empty() && launchesProcesses_)
        state_.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::nullopt);
    // The shell pane added above must be in state_ before this point, so that it gets a slot now
    // and is part of what is saved.
    rebuild();
    save();
}

// The views are dismantled in the body, while the hosts and the Quick scene still exist: the
// members go after it, slots_ before hosts_, and the child widget quick_ last.
ContentView::~ContentView() {
    for (auto& slot : slots_)
        if (slot->coordinator) TerminalSurfaceView::dismantle(*slot->coordinator);
}

// Falls back to the first workspace when the selected id matches none, and gives null only when
// there are none. The pointer leads into state_, so it must not be kept across a change to the
// list of workspaces.
WorkspaceSpace* ContentView::selectedSpace() {
    for (auto& space : state_.spaces)
        if (space.id == state_.selectedSpaceID) return &space;
    return state_.spaces.empty() ? nullptr : &state_.spaces.front();
}

// Follows the same rule as selectedSpace: an unknown selected id gives the first tab, and null
// means no workspace or no tabs.
WorkspaceTab* ContentView::selectedTab() {
    auto* space = selectedSpace();
    if (!space || space->tabs.empty()) return nullptr;
    for (auto& tab : space->tabs)
        if (tab.id == space->selectedTabID) return &tab;
    return &space->tabs.front();
}

std::vector<std::string> ContentView::shownPaneIDs() const {
    std::vector<std::string> ids;
    for (const auto& slot : slots_) ids.push_back(slot->paneID);
    return ids;
}

// Describes how one terminal should look under the current theme. Nothing is applied here; the
// caller hands the result to a view with update. The font is the system's fixed one at 12 points
// times the theme's scale, so a scale of 1.5 gives 18 points.
TerminalSurfaceView ContentView::surfaceFor(const std::string& paneID) const {
    const auto& theme = model_->terminalTheme();
    TerminalSurfaceView surface;
    surface.host = hosts_->host(QString::fromStdString(paneID));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.0 * theme.fontScale);
    surface.font = font;
    surface.foreground = color(theme.foreground);
    surface.background = color(theme.background);
    surface.cursor = color(theme.cursor);
    surface.selection = color(theme.selection);
    surface.opacity = theme.opacity;
    for (const auto& c : theme.ansiColors) surface.ansiColors.push_back({c.red, c.green, c.blue, c.opacity});
    surface.isActive = true;
    return surface;
}

// Takes every slot down and makes new ones from the selected tab. The status connection is cut
// first, so that dismantling a view cannot report a status into state_.
void ContentView::rebuild() {
    for (auto& slot : slots_) {
        disconnect(slot->statusConnection);
        if (slot->coordinator) TerminalSurfaceView::dismantle(*slot->coordinator);
        // The host keeps its terminal item; only placeholders are ours to delete.
        if (slot->item && !slot->coordinator) slot->item->deleteLater();
        else if (slot->item) slot->item->setParentItem(nullptr);
    }
    slots_.clear();
    auto* space = selectedSpace();
    auto* tab = selectedTab();
    if (!space || !tab) return;
    std::set<QString> keep;
    for (const auto& pane : tab->panes) {
        auto slot = std::make_unique<PaneSlot>();
        slot->paneID = pane.id;
        if (pane.kind == AgentPane::Kind::terminal) {
            keep.insert(QString::fromStdString(pane.id));
            slot->surface = surfaceFor(pane.id);
            // The coordinator has to exist before the view, which is made with it, and update then
            // gives the new view its font, colours and host.
            slot->coordinator = slot->surface.makeCoordinator();
            PaneTerminalView* view = slot->surface.makeView(*slot->coordinator);
            slot->surface.update(*view, *slot->coordinator);
            slot->item = view;
            auto* host = slot->surface.host;
            // The lambda outlives this pass of the loop, so it keeps its own copy of the id.
            std::string id = pane.id;
            slot->statusConnection =
                connect(host, &TerminalHost::statusChanged, this, [this, id] { paneStatusChanged(id); });
            // Comes after the connection, so that a status change caused by the start itself is
            // recorded too.
            if (launchesProcesses_) startIfNeeded(pane, *space);
        } else {
            // create gives null when the component fails to load; the slot then has no item, and
            // layoutPanes skips it but still leaves its place in the row.
            QQmlComponent placeholder(quick_->engine(), QUrl("qrc:/Kestrune/MainWindow/PanePlaceholder.qml"));
            slot->item = qobject_cast<QQuickItem*>(placeholder.create());
        }
        if (slot->item && quick_->rootObject()) slot->item->setParentItem(quick_->rootObject());
        slots_.push_back(std::move(slot));
    }
    // Hosts of panes that are not terminals of this tab are let go here, after the old views have
    // been detached from them.
    hosts_->retainOnly(keep);
    layoutPanes();
}

// The panes share the row's width equally, side by side.
void ContentView::layoutPanes() {
    auto* root = quick_->rootObject();
    // With no slots the next lines would subtract one from an unsigned zero and divide by zero.
    if (!root || slots_.empty()) return;
    constexpr qreal gap = 6;
    // The gaps are taken off before dividing: a row 606 wide with two panes gives (606 - 6) / 2 =
    // 300 each, and the second starts at 306.
    qreal width = (root->width() - gap * qreal(slots_.size() - 1)) / qreal(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]->item) continue;
        slots_[i]->item->setPosition(QPointF(qreal(i) * (width + gap), 0));
        // A row narrower than its gaps gives a negative width, which is cut to zero.
        slots_[i]->item->setSize(QSizeF(std::max<qreal>(0, width), root->height()));
    }
}


// Restyles the existing views in place, so the terminals run on through a change of theme.
// Placeholders have no coordinator and are passed over.
void ContentView::applyTerminalTheme() {
    for (auto& slot : slots_) {
        if (!slot->coordinator) continue;
        slot->surface = surfaceFor(slot->paneID);
        if (auto* view = qobject_cast<PaneTerminalView*>(slot->item.data()))
            slot->surface.update(*view, *slot->coordinator);
    }
}

// Acts on idle hosts only, so a host that is already running or has another status is left alone.
// The pane's saved status then decides between adopting a process and starting a shell.
void ContentView::startIfNeeded(const AgentPane& pane, const WorkspaceSpace& space) {
    auto* host = hosts_->host(QString::fromStdString(pane.id));
    if (host->status().kind != TerminalHost::Status::Kind::idle) return;
    if (pane.status == AgentPane::Status::running) {
        host->reattach(std::nullopt);  // it survived the last run: adopt it with its screen
        return;
    }
    // A workspace without a folder starts its shell in the home folder.
    host->start(loginShellIn(space.path.value_or(paths::home().string())), {}, std::nullopt);
}

// The saved status knows two cases here: whatever is not running is stored as idle. That is what
// startIfNeeded reads at the next launch to choose between adopting and starting.
void ContentView::paneStatusChanged(const std::string& paneID) {
    auto* host = hosts_->existingHost(QString::fromStdString(paneID));
    if (!host) return;
    state_.updateAgentPaneStatus(paneID, host->status().isRunning() ? AgentPane::Status::running : AgentPane::Status::idle);
    save();
}

void ContentView::save() {
    if (persistsState_) WorkspaceStore::save(state_, UserDefaults::standard());
}

}  // namespace kestrune
