#include "MainWindow/ContentView.h"

#include <QFontDatabase>
#include <QLabel>
#include <QSplitter>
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
    const char* shell = std::getenv("SHELL");
    std::string program = shell && *shell ? shell : "/bin/sh";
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
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);
    connect(&model, &ThemeModel::themeChanged, this, [this] { applyTerminalTheme(); });
    // An empty tab gets a shell, so a new window is ready to type in.
    if (auto* tab = selectedTab(); tab && tab->panes.empty() && launchesProcesses_)
        state_.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::nullopt);
    rebuild();
    save();
}

ContentView::~ContentView() {
    for (auto& slot : slots_)
        if (slot->coordinator) TerminalSurfaceView::dismantle(*slot->coordinator);
}

WorkspaceSpace* ContentView::selectedSpace() {
    for (auto& space : state_.spaces)
        if (space.id == state_.selectedSpaceID) return &space;
    return state_.spaces.empty() ? nullptr : &state_.spaces.front();
}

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

void ContentView::rebuild() {
    for (auto& slot : slots_) {
        disconnect(slot->statusConnection);
        if (slot->coordinator) TerminalSurfaceView::dismantle(*slot->coordinator);
        // The host keeps its terminal view; only placeholders are ours to delete.
        if (slot->widget && !slot->coordinator) slot->widget->deleteLater();
        else if (slot->widget) slot->widget->setParent(nullptr);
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
            slot->coordinator = slot->surface.makeCoordinator();
            PaneTerminalView* view = slot->surface.makeView(*slot->coordinator);
            slot->surface.update(*view, *slot->coordinator);
            slot->widget = view;
            auto* host = slot->surface.host;
            std::string id = pane.id;
            slot->statusConnection =
                connect(host, &TerminalHost::statusChanged, this, [this, id] { paneStatusChanged(id); });
            if (launchesProcesses_) startIfNeeded(pane, *space);
        } else {
            auto* label = new QLabel("This kind of pane opens in a later version.");
            label->setAlignment(Qt::AlignCenter);
            slot->widget = label;
        }
        splitter_->addWidget(slot->widget);
        slots_.push_back(std::move(slot));
    }
    hosts_->retainOnly(keep);
}

void ContentView::applyTerminalTheme() {
    for (auto& slot : slots_) {
        if (!slot->coordinator) continue;
        slot->surface = surfaceFor(slot->paneID);
        if (auto* view = qobject_cast<PaneTerminalView*>(slot->widget.data()))
            slot->surface.update(*view, *slot->coordinator);
    }
}

void ContentView::startIfNeeded(const AgentPane& pane, const WorkspaceSpace& space) {
    auto* host = hosts_->host(QString::fromStdString(pane.id));
    if (host->status().kind != TerminalHost::Status::Kind::idle) return;
    if (pane.status == AgentPane::Status::running) {
        host->reattach(std::nullopt);  // it survived the last run: adopt it with its screen
        return;
    }
    host->start(loginShellIn(space.path.value_or(paths::home().string())), {}, std::nullopt);
}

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
