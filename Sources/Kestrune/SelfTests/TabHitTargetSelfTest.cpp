#include "SelfTests/TabHitTargetSelfTest.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <functional>
#include <QQuickView>
#include <QQuickWindow>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "TopBar/UnifiedBarController.h"
#include "Review/GitWorktree.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

namespace kestrune::TabHitTargetSelfTest {

namespace fs = std::filesystem;

namespace {

// The window a check drives: one view of the main window over a state of its own.
struct Fixture {
    std::unique_ptr<ThemeModel> theme;
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;

    std::optional<std::string> open(WorkspaceState state, int width, int height, bool launches = false,
                                    const char* file = "PaneArea/MainPanelView.qml",
                                    KeyBindingProfile keys = KeyBindingProfile::native) {
        ThemeModel::Values values;
        values.keyBindings.profile = keys;
        values.appearanceMode = AppearanceMode::dark;
        theme = std::make_unique<ThemeModel>(values, false);
        window = std::make_unique<WindowModel>(*theme, std::move(state), launches, false);
        view = std::make_unique<QQuickView>();
        view->setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QString("qrc:/Kestrune/") + file));
        if (view->status() != QQuickView::Ready)
            return std::string(file) + " did not load: " + view->errors().value(0).toString().toStdString();
        view->resize(width, height);
        view->show();
        view->requestActivate();
        SelfTestSupport::runFor(0.05);
        return std::nullopt;
    }
    // Closes the window; `pump` turns the loop once more after it.
    void close(bool pump = true) {
        if (!view) return;
        view->close();
        if (pump) SelfTestSupport::runFor(0.05);
        view.reset();
        window.reset();
        theme.reset();
    }
    ~Fixture() { close(false); }
};

void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (!item) return;
    if (item->objectName() == name && item->isVisible()) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
}

std::string describe(const std::vector<AgentPane>& panes) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < panes.size(); ++i)
        out << (i ? ", " : "") << "(" << panes[i].id << ", " << wireName(panes[i].kind) << ", "
            << panes[i].worktreePath.value_or("nil") << ")";
    out << "]";
    return out.str();
}

std::vector<AgentPane> firstTabPanes(const WindowModel& window) {
    const auto& spaces = window.state().spaces;
    if (spaces.empty() || spaces.front().tabs.empty()) return {};
    return spaces.front().tabs.front().panes;
}

// MARK: - View-tree helpers

// Every visible item below (and including) the root whose type is T, parent before children.
template <class T>
void itemsOf(QQuickItem* item, std::vector<T*>& out) {
    if (!item || !item->isVisible()) return;
    if (auto* t = qobject_cast<T*>(item)) out.push_back(t);
    for (QQuickItem* child : item->childItems()) itemsOf(child, out);
}

QRectF frameIn(QQuickItem* item, QQuickItem* root) { return item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height())); }

// The buttons a user sees: the hit-target buttons and the controls' buttons, with their frames.
struct Button {
    QQuickItem* item;
    QRectF frame;
};
std::vector<Button> buttons(QQuickItem* root) {
    std::vector<Button> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton")) out.push_back({item, frameIn(item, root)});
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return out;
}

std::string num(double v) {
    std::ostringstream o;
    o << v;
    std::string t = o.str();
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
}
std::string rect(const QRectF& r) {
    return "(" + num(r.x()) + ", " + num(r.y()) + ", " + num(r.width()) + ", " + num(r.height()) + ")";
}
std::string rects(const std::vector<QRectF>& frames) {
    std::string out = "[";
    for (size_t i = 0; i < frames.size(); ++i) out += (i ? ", " : "") + rect(frames[i]);
    return out + "]";
}
std::vector<QRectF> framesOf(const std::vector<Button>& list) {
    std::vector<QRectF> out;
    for (const auto& b : list) out.push_back(b.frame);
    return out;
}
std::string optional(const std::optional<std::string>& v) { return v ? "Optional(\"" + *v + "\")" : "nil"; }

// Overlaps of more than 1 point count; touching edges do not.
std::optional<std::pair<QRectF, QRectF>> firstOverlappingPair(const std::vector<QRectF>& frames) {
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t j = i + 1; j < frames.size(); ++j)
            if (frames[i].adjusted(1, 1, -1, -1).intersects(frames[j])) return std::make_pair(frames[i], frames[j]);
    return std::nullopt;
}

std::vector<QRectF> terminalFrames(QQuickView& view, bool byY = false) {
    std::vector<PaneTerminalView*> views;
    itemsOf(view.contentItem(), views);
    std::vector<QRectF> out;
    for (auto* v : views) out.push_back(frameIn(v, view.contentItem()));
    std::stable_sort(out.begin(), out.end(), [byY](const QRectF& a, const QRectF& b) { return byY ? a.y() < b.y() : a.x() < b.x(); });
    return out;
}

// A left click at a point of the window, as the window system delivers it: the pointer arrives
// there, then the button goes down and up.
void click(QQuickView& view, QPointF at) {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    const QPointF global = view.mapToGlobal(at);
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, global, button, buttons, Qt::NoModifier);
        event.setTimestamp(quint64(clock.elapsed()) + 1000);
        QCoreApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

// A key press and its release, queued at the end of the event queue.
void postKey(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

const WorkspaceTab* firstWorkspaceTab(const WindowModel& window, const std::string& tabID) {
    const auto& spaces = window.state().spaces;
    if (spaces.empty()) return nullptr;
    for (const auto& t : spaces.front().tabs)
        if (t.id == tabID) return &t;
    return nullptr;
}

// MARK: - Pane sizing

std::optional<std::string> panesNeverShrinkBelowTheirToolbar() {
    for (int n : {2, 3, 4, 5})
        for (int w : {720, 900, 1100, 1400}) {
            WorkspaceState state = WorkspaceState::preview();
            state.ensureTerminalPaneInSelectedTab(std::nullopt);
            for (int i = 1; i < n; ++i) state.splitAgentPane(AgentPane::Kind::terminal, PaneLayout::horizontal, false, std::nullopt);
            Fixture fixture;
            if (auto failed = fixture.open(std::move(state), w, 300)) return failed;
            auto frames = terminalFrames(*fixture.view);
            fixture.close(false);
            std::string where = "count=" + std::to_string(n) + " row=" + std::to_string(w) + ": ";
            if (int(frames.size()) != n)
                return "expected " + std::to_string(n) + " panes at row " + std::to_string(w) + ", found " + std::to_string(frames.size());
            for (const auto& f : frames)
                if (f.width() < 319) return where + "pane " + std::to_string(int(f.width())) + "pt is under the 320pt floor";
            for (const auto& f : frames)
                if (f.right() > w + 1 || f.left() < -1)
                    return where + "pane at x=" + std::to_string(int(f.left())) + "…" + std::to_string(int(f.right())) + " spills outside the row";
            if (auto pair = firstOverlappingPair(frames)) return where + "panes overlap — " + rect(pair->first) + " and " + rect(pair->second);
        }
    return std::nullopt;
}

std::optional<std::string> lopsidedSplitPanesStayInsideTheRow() {
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    for (int i = 0; i < 3; ++i) state.splitAgentPane(AgentPane::Kind::terminal, PaneLayout::horizontal, false, std::nullopt);
    if (const WorkspaceTab* tab = state.selectedTab(); tab && tab->paneTree)
        if (auto key = tab->paneTree->splitKey()) state.setSelectedTabPaneSplitFractions({0.6, 0.2, 0.1, 0.1}, *key);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 900, 300)) return failed;
    auto frames = terminalFrames(*fixture.view);
    std::optional<std::string> failure;
    if (frames.size() != 4) failure = "expected 4 split panes, found " + std::to_string(frames.size());
    else if (auto pair = firstOverlappingPair(frames))
        failure = "split panes overlap: " + rect(pair->first) + " and " + rect(pair->second) + "; all: " + rects(frames);
    else
        for (const auto& f : frames)
            if (f.right() > 901 || f.left() < -1) {
                failure = "pane at x=" + std::to_string(int(f.left())) + "…" + std::to_string(int(f.right())) +
                          " spills outside the 900pt window; all: " + rects(frames);
                break;
            }
    fixture.close();
    return failure;
}

// MARK: - Tabs and the bell

enum class TabClickY { visibleTop, middle, bottom };
const char* name(TabClickY y) {
    switch (y) {
    case TabClickY::visibleTop: return "visibleTop";
    case TabClickY::middle: return "middle";
    case TabClickY::bottom: return "bottom";
    }
    return "";
}

// A click near the left edge of the inactive tab's button, at its top, middle or bottom, lands on
// that button and selects the tab, never closing one.
std::optional<std::string> clickInactiveTab(double x, TabClickY y) {
    WorkspaceState state = WorkspaceState::preview();
    const size_t tabCount = state.spaces.front().tabs.size();
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 520, 100, false, "TopBar/UnifiedBarView.qml")) return failed;
    fixture.window->setProperty("currentBranch", "main");
    SelfTestSupport::runFor(0.05);
    auto all = buttons(fixture.view->contentItem());
    std::vector<Button> tabs;
    for (const auto& b : all)
        if (std::fabs(b.frame.height() - 26) < 1 && b.frame.width() >= 30 && b.frame.width() <= 170) tabs.push_back(b);
    std::stable_sort(tabs.begin(), tabs.end(), [](const Button& a, const Button& b) { return a.frame.x() < b.frame.x(); });
    if (tabs.size() < 2)
        return "expected unified tab button frames, found " + rects(framesOf(tabs)) + "; all buttons " + rects(framesOf(all));
    const QRectF f = tabs.front().frame;
    const double t = y == TabClickY::visibleTop ? f.top() + 4 : y == TabClickY::middle ? f.center().y() : f.bottom() - 4;
    const QPointF point(f.left() + x, t);
    const std::string at = "x=" + num(x) + ", y=" + name(y);
    if (!f.contains(point)) {
        fixture.close(false);
        return "tab button frame " + rect(f) + " does not cover " + at;
    }
    // What the user does: a click at that point of the window.
    click(*fixture.view, point);
    SelfTestSupport::runFor(0.05);
    QQuickItem* hit = fixture.view->contentItem()->childAt(point.x(), point.y());
    const auto& space = fixture.window->state().spaces.front();
    std::optional<std::string> failure;
    if (space.tabs.size() != tabCount) failure = "click at " + at + " closed a tab instead of selecting it";
    else if (space.selectedTabID != "opencode")
        failure = "click at " + at + " selected " + space.selectedTabID + ", expected opencode; performed=false, hitView=" +
                  (hit ? hit->metaObject()->className() : std::string("nil")) + ", flipped=true, buttons=" + rects(framesOf(tabs));
    fixture.close(false);
    return failure;
}

std::optional<std::string> clickUnifiedBarBlockedBell() {
    WorkspaceState state = WorkspaceState::preview();
    std::string blocked = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::nullopt);
    state.updateAgentPaneStatus(blocked, AgentPane::Status::blocked);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 100, false, "TopBar/UnifiedBarView.qml")) return failed;
    auto* bar = fixture.view->rootObject()->property("controller").value<UnifiedBarController*>();
    int jumps = 0;
    if (bar) bar->onJumpBlocked = [&jumps] { ++jumps; };
    SelfTestSupport::runFor(0.05);
    auto all = buttons(fixture.view->contentItem());
    const Button* bell = nullptr;
    for (const auto& b : all)
        if (b.item->objectName() == QLatin1String("BlockedBellButton")) {
            bell = &b;
            break;
        }
    if (!bell) {
        std::string list = "[";
        for (size_t i = 0; i < all.size(); ++i)
            list += (i ? ", " : "") + std::string("(") + rect(all[i].frame) + ", \"" + all[i].item->objectName().toStdString() + "\")";
        fixture.close(false);
        return "expected blocked bell button; buttons=" + list + "]";
    }
    click(*fixture.view, bell->frame.center());
    SelfTestSupport::runFor(0.05);
    fixture.close(false);
    if (jumps != 1) return "blocked bell invoked jump " + std::to_string(jumps) + " times, expected 1";
    return std::nullopt;
}

// MARK: - Launches and terminal panes

std::string kinds(const WorkspaceTab* tab) {
    if (!tab) return "nil";
    std::string out = "Optional([";
    for (size_t i = 0; i < tab->panes.size(); ++i) out += (i ? ", " : "") + std::string(wireName(tab->panes[i].kind));
    return out + "])";
}

std::optional<std::string> launchDropdownAddsPaneToCurrentTab() {
    for (bool worktree : {false, true})
        for (const auto& p : AgentLaunchProfile::defaultProfiles()) {
            if (worktree && p.kind == AgentPane::Kind::terminal) continue;
            WorkspaceState state = WorkspaceState::preview();
            const std::string current = state.spaces.front().selectedTabID;
            const size_t count = state.spaces.front().tabs.size();
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            if (worktree) options.worktreePath = "/tmp/worktree";
            options.tabID = UnifiedTabStripActions::selectedTabID(state);
            state.addAgentPane(p, options);
            const auto& space = state.spaces.front();
            const std::string what = p.name + (worktree ? " worktree launch dropdown" : " launch dropdown");
            if (space.tabs.size() != count)
                return what + " created " + std::to_string(space.tabs.size()) + " tabs, expected " + std::to_string(count);
            if (space.selectedTabID != current) return what + " selected " + space.selectedTabID + ", expected " + current;
            const WorkspaceTab* tab = nullptr;
            for (const auto& t : space.tabs)
                if (t.id == current) tab = &t;
            const AgentPane* last = tab && !tab->panes.empty() ? &tab->panes.back() : nullptr;
            if (!worktree && (!last || last->kind != p.kind))
                return what + " panes " + kinds(tab) + ", expected " + std::string(wireName(p.kind)) + " in current tab";
            if (worktree && (!last || last->kind != p.kind || last->worktreePath != "/tmp/worktree"))
                return what + " pane " + (last ? "Optional(" + last->id + ")" : std::string("nil")) +
                       ", expected worktree pane in current tab";
        }
    return std::nullopt;
}

std::optional<std::string> previewTerminalStartsWithoutWorkspacePath() {
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 260, true)) return failed;
    SelfTestSupport::runFor(0.95);
    const WorkspaceState& s = fixture.window->state();
    const WorkspaceSpace* space = s.selectedSpace();
    const WorkspaceTab* tab = s.selectedTab();
    const AgentPane* terminal = nullptr;
    if (tab)
        for (const auto& p : tab->panes)
            if (p.kind == AgentPane::Kind::terminal) {
                terminal = &p;
                break;
            }
    auto* host = terminal ? fixture.window->hosts().existingHost(QString::fromStdString(terminal->id)) : nullptr;
    bool running = host && host->status().isRunning();
    std::optional<std::string> detail = space ? std::optional<std::string>(space->detail) : std::nullopt;
    std::string status = host ? "Optional(" + host->status().describe() + ")" : "nil";
    fixture.close();
    if (running) return std::nullopt;
    return "preview terminal status " + status + "; expected running without cd'ing into detail " + optional(detail);
}

std::optional<std::string> selectedPaneShowsOneCursor() {
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    state.addAgentPane(AgentPane::Kind::codex, false, std::nullopt, std::nullopt, std::nullopt);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 260)) return failed;
    std::vector<PaneTerminalView*> views;
    itemsOf(fixture.view->contentItem(), views);
    std::optional<std::string> failure;
    if (views.size() < 2) {
        failure = "expected libvterm pane views, found [";
        for (size_t i = 0; i < views.size(); ++i) *failure += (i ? ", " : "") + std::string("PaneTerminalView");
        *failure += "]";
    } else if (!qobject_cast<PaneTerminalView*>(fixture.view->activeFocusItem())) {
        QQuickItem* focus = fixture.view->activeFocusItem();
        failure = std::string("selected pane terminal is not first responder; firstResponder=") +
                  (focus ? std::string("Optional(") + focus->metaObject()->className() + ")" : std::string("nil"));
    }
    fixture.close();
    return failure;
}

std::optional<std::string> clickingTerminalBodySelectsPane() {
    WorkspaceState state = WorkspaceState::preview();
    const std::string tabID = state.spaces.front().selectedTabID;
    const std::string a = state.ensureTerminalPaneInSelectedTab(std::nullopt);
    const std::string b = state.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::nullopt);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 260)) return failed;
    auto selected = [&]() -> std::optional<std::string> {
        const WorkspaceTab* tab = firstWorkspaceTab(*fixture.window, tabID);
        return tab ? tab->selectedPaneID : std::nullopt;
    };
    if (selected() != b) {
        fixture.close();
        return std::string("test setup failed; expected second pane selected");
    }
    auto frames = terminalFrames(*fixture.view);
    if (frames.empty()) {
        fixture.close();
        return std::string("no terminal body frame found");
    }
    const QRectF f = frames.front();
    const double height = fixture.view->contentItem()->height();
    std::string hitView = "nil";
    for (QPointF point : {f.center(), QPointF(f.center().x(), height - f.center().y())}) {
        fixture.window->change([&](WorkspaceState& s) { s.selectAgentPane(b); });
        QQuickItem* hit = fixture.view->contentItem()->childAt(point.x(), point.y());
        hitView = hit ? hit->metaObject()->className() : "nil";
        click(*fixture.view, point);
        SelfTestSupport::runFor(0.05);
        if (selected() == a) {
            fixture.close();
            return std::nullopt;
        }
    }
    std::string failure = "terminal body click selected " + optional(selected()) + ", expected " + a + "; hitView=" + hitView +
                          "; frames=" + rects(frames);
    fixture.close();
    return failure;
}

// MARK: - Key bindings

std::optional<std::string> vimKeyBindingFocusesPane() {
    WorkspaceState state = WorkspaceState::preview();
    const std::string tabID = state.spaces.front().selectedTabID;
    const std::string j = state.splitAgentPane(AgentPane::Kind::terminal, PaneLayout::horizontal, false, std::nullopt);
    const std::string k = state.splitAgentPane(AgentPane::Kind::terminal, PaneLayout::horizontal, false, std::nullopt);
    state.selectAgentPane(j);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 260, false, "PaneArea/MainPanelView.qml", KeyBindingProfile::vim))
        return failed;
    postKey(fixture.view.get(), Qt::Key_L, Qt::ControlModifier, "\x0c");
    SelfTestSupport::runFor(0.05);
    const WorkspaceTab* tab = firstWorkspaceTab(*fixture.window, tabID);
    std::optional<std::string> selected = tab ? tab->selectedPaneID : std::nullopt;
    fixture.close(false);
    if (selected == k) return std::nullopt;
    return "vim ctrl+l selected " + optional(selected) + ", expected " + k;
}

std::optional<std::string> tmuxKeyBindingSplitsPane() {
    WorkspaceState state = WorkspaceState::preview();
    const std::string tabID = state.spaces.front().selectedTabID;
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 260, false, "PaneArea/MainPanelView.qml", KeyBindingProfile::tmux))
        return failed;
    // Both presses queued before the loop turns, so they reach the pane area in one pump.
    QWindow* w = fixture.view.get();
    postKey(w, Qt::Key_B, Qt::ControlModifier, "\x02");
    postKey(w, Qt::Key_Percent, Qt::ShiftModifier, "%");
    SelfTestSupport::runFor(0.05);
    const WorkspaceTab* tab = firstWorkspaceTab(*fixture.window, tabID);
    std::string count = tab ? "Optional(" + std::to_string(tab->panes.size()) + ")" : "nil";
    bool split = tab && tab->panes.size() == 2;
    fixture.close(false);
    if (split) return std::nullopt;
    return "tmux ctrl+b % created " + count + " panes, expected 2";
}

// Pressing an agent pane's review button opens a diff pane for its worktree (or the workspace
// folder) and pressing it again closes that pane.
std::optional<std::string> reviewButtonOpensDiffPane(bool worktree) {
    const fs::path root = paths::temporaryDirectory() / ("kestrune-review-button-selftest-" + std::to_string(::getpid()));
    const fs::path repo = root / "repo";
    Fixture fixture;
    auto check = [&]() -> std::optional<std::string> {
        std::error_code ec;
        fs::create_directories(repo, ec);
        if (ec) return "review button self-test setup failed: " + ec.message();
        auto git = [&](std::vector<std::string> args) -> std::optional<std::string> {
            if (auto out = GitWorktree::run(args, repo.string()); !out)
                return "review button self-test setup failed: " + out.error().description;
            return std::nullopt;
        };
        auto write = [](const fs::path& p, const std::string& text) -> std::optional<std::string> {
            if (auto ok = files::writeAtomically(p, text); !ok) return "review button self-test setup failed: " + ok.error().message;
            return std::nullopt;
        };
        for (auto& args : std::vector<std::vector<std::string>>{
                 {"init", "-b", "main"}, {"config", "user.email", SelfTestSupport::committerAddress}, {"config", "user.name", "selftest"}})
            if (auto failed = git(args)) return failed;
        if (auto failed = write(repo / "file.txt", "one\n")) return failed;
        if (auto failed = git({"add", "."})) return failed;
        if (auto failed = git({"commit", "-m", "init"})) return failed;
        std::string expected = repo.string();
        if (worktree) {
            auto made = GitWorktree::create(repo.string(), "review", root / "worktrees");
            if (!made) return "review button self-test setup failed: " + made.error().description;
            expected = *made;
        }
        if (auto failed = write(fs::path(expected) / "file.txt", "one\ntwo\n")) return failed;

        const std::string r = repo.string();
        WorkspaceTab tab = WorkspaceTab::make("main", "main", {});
        WorkspaceSpace space = WorkspaceSpace::make(r, "repo", r, WorkspaceSpace::Tint::blue, r, std::nullopt, false,
                                                    std::nullopt, {}, {std::move(tab)}, std::nullopt);
        WorkspaceState state;
        state.spaces = {std::move(space)};
        state.selectedSpaceID = r;
        state.addAgentPane(AgentPane::Kind::claude, false, worktree ? std::optional<std::string>(expected) : std::nullopt,
                           std::nullopt, std::nullopt);
        if (auto failed = fixture.open(std::move(state), 820, 320)) return failed;

        std::vector<QQuickItem*> buttons;
        collect(fixture.view->contentItem(), "ReviewChangesButton", buttons);
        if (buttons.empty()) return std::string("expected review button; buttons=[]");
        QQuickItem* button = buttons.front();
        for (QQuickItem* b : buttons) {
            const double x = b->mapToScene({0, 0}).x(), best = button->mapToScene({0, 0}).x();
            if (worktree ? x > best : x < best) button = b;
        }
        const char* which = worktree ? "worktree" : "workspace";
        auto hasDiff = [&] {
            for (const auto& p : firstTabPanes(*fixture.window))
                if (p.kind == AgentPane::Kind::diff && p.worktreePath == expected) return true;
            return false;
        };
        QMetaObject::invokeMethod(button, "clicked");
        SelfTestSupport::runFor(0.05);
        if (!hasDiff())
            return std::string("review button did not add ") + which + " diff pane; panes=" + describe(firstTabPanes(*fixture.window));
        QMetaObject::invokeMethod(button, "clicked");
        SelfTestSupport::runFor(0.05);
        if (hasDiff())
            return std::string("review button did not close ") + which + " diff pane; panes=" + describe(firstTabPanes(*fixture.window));
        return std::nullopt;
    };
    std::optional<std::string> failure = check();
    fixture.close();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failure;
}

}  // namespace

int run() {
    SelfTestSupport::ensureApplication();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Any pane process started here goes to a private daemon, shut down at the end.
    const std::string socket = (paths::temporaryDirectory() / ("krn-tht-" + std::to_string(::getpid()) + ".sock")).string();
    ::setenv("KESTRUNE_REZU_SOCKET", socket.c_str(), 1);
    std::vector<std::function<std::optional<std::string>()>> scenarios = {panesNeverShrinkBelowTheirToolbar,
                                                                          lopsidedSplitPanesStayInsideTheRow};
    for (double x : {4.0, 16.0, 28.0})
        for (TabClickY y : {TabClickY::visibleTop, TabClickY::middle, TabClickY::bottom})
            scenarios.push_back([x, y] { return clickInactiveTab(x, y); });
    for (auto scenario : {clickUnifiedBarBlockedBell, launchDropdownAddsPaneToCurrentTab, previewTerminalStartsWithoutWorkspacePath,
                          selectedPaneShowsOneCursor, clickingTerminalBodySelectsPane, vimKeyBindingFocusesPane,
                          tmuxKeyBindingSplitsPane})
        scenarios.push_back(scenario);
    scenarios.push_back([] { return reviewButtonOpensDiffPane(true); });
    scenarios.push_back([] { return reviewButtonOpensDiffPane(false); });
    int status = 0;
    for (const auto& scenario : scenarios)
        if (auto failure = scenario()) {
            std::fprintf(stderr, "tab hit target self-test failed: %s\n", failure->c_str());
            status = 1;
            break;
        }
    PTYDaemonSupervisor::shared().stopAllAndShutdown();
    ::unlink(socket.c_str());
    if (status == 0) std::printf("tab hit target self-test passed\n");
    return status;
}

}  // namespace kestrune::TabHitTargetSelfTest
