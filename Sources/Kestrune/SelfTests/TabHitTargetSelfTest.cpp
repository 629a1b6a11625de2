/*
 * Drives the window's QML views in-process with synthetic mouse and key events, then checks the
 * geometry and workspace state that result. A typical check builds a WorkspaceState, moves it into
 * a Fixture that loads one QML file over its own models, sends input, runs the event loop briefly
 * and reads items or state back. A check returns nothing on success and a message on failure, and
 * run() goes through them in order, printing the first failure and stopping there. The launch
 * dropdown check works on the state alone, without a window. The daemon socket variable and the
 * software renderer have to be set before the first view exists, which is why run() does both
 * before it calls a check.
 */
#include "SelfTests/TabHitTargetSelfTest.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Themes/ThemePair.h"
#include "TopBar/UnifiedBarController.h"
#include "Workspace/SplitLengths.h"
#include "Workspace/WorkspacePaneTree.h"
#include "Review/GitWorktree.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

namespace kestrune::TabHitTargetSelfTest {

namespace fs = std::filesystem;

namespace {

// The window a check drives: the pane area over a state of its own, with its own preferences.
struct Fixture {
    // Declaration order matters: the window model is built on *theme and the view is handed a raw
    // pointer to the window model. Members are destroyed in reverse order, so the view goes first
    // and the theme last.
    std::unique_ptr<ThemeModel> theme;
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;

    // Baseline preferences with a fixed appearance, key bindings, terminal theme and launch
    // profiles. A check that needs something else takes a copy, changes the one field it is about
    // and passes it to open().
    static ThemeModel::Values defaults() {
        ThemeModel::Values v;
        v.appearanceMode = AppearanceMode::dark;
        v.keyBindings = KeyBindingPreferences{};
        v.terminalThemePair = TerminalThemePair::observatory();
        v.launchProfiles = AgentLaunchProfile::defaultProfiles();
        return v;
    }

    // Returns nothing once the view is loaded and shown, or the first QML error as text. The state
    // is moved in, so callers take the ids and counts they need beforehand. `launches` goes to the
    // window model; previewTerminalStartsWithoutWorkspacePath is the one check that passes true.
    std::optional<std::string> open(WorkspaceState state, int width, int height, ThemeModel::Values values = defaults(),
                                    bool launches = false, const char* file = "PaneArea/MainPanelView.qml") {
        theme = std::make_unique<ThemeModel>(std::move(values), false);
        window = std::make_unique<WindowModel>(*theme, std::move(state), launches, false);
        view = std::make_unique<QQuickView>();
        // Initial properties are applied while the root object is being created, so this has to
        // come before setSource(). Set later, the QML would first evaluate its bindings without a
        // window model.
        view->setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QString("qrc:/Kestrune/") + file));
        // A qrc source loads synchronously, so the status can be judged straight after
        // setSource(). value(0) yields an empty error instead of asserting if the error list has
        // no entries.
        if (view->status() != QQuickView::Ready)
            return std::string(file) + " did not load: " + view->errors().value(0).toString().toStdString();
        view->resize(width, height);
        view->show();
        // Activation is asked for because key events and active focus depend on the window being
        // the active one.
        view->requestActivate();
        // Gives the scene a first turn of the event loop for layout, focus and bindings. Callers
        // measure frames or send input straight after open() returns.
        SelfTestSupport::runFor(0.05);
        return std::nullopt;
    }
    // Closes the window; the state stays readable until the fixture goes.
    void close(bool pump = true) {
        // Makes a second call harmless: checks close explicitly and the destructor closes again.
        // Only the view is dropped here, while window and theme stay, so state() still works after
        // closing.
        if (!view) return;
        view->close();
        // Lets the events caused by closing be handled while the view still exists. Checks that
        // merely read the state afterwards skip this with close(false), as does the destructor.
        if (pump) SelfTestSupport::runFor(0.05);
        view.reset();
    }
    // Dereferences the window model, so it may be called only after open() has created it.
    const WorkspaceState& state() const { return window->state(); }
    ~Fixture() { close(false); }
};

// The unqualified class name of an item, as its type is printed.
QString typeName(const QObject* object) {
    // Reduces a meta-object class name to the name a check searches for. A C++ class in a
    // namespace, such as "a::Foo", becomes "Foo"; a type defined in QML, such as
    // "PaneSlot_QMLTYPE_7", becomes "PaneSlot". The number after the QML marker is assigned at run
    // time, so comparing the full name would not be reliable.
    QString name = QString::fromLatin1(object->metaObject()->className());
    const qsizetype at = name.lastIndexOf(QLatin1String("::"));
    if (at >= 0) name = name.mid(at + 2);
    const qsizetype qml = name.indexOf(QLatin1String("_QML"));
    if (qml >= 0) name = name.left(qml);
    return name;
}

// Every visible item under `item` (itself first, pre-order) whose object name or type is `name`.
void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (!item) return;
    // isVisible() takes the ancestors into account, so an item inside a hidden parent is left out
    // although the walk still goes down into hidden branches.
    if ((item->objectName() == name || typeName(item) == name) && item->isVisible()) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
}

// Searches the whole scene of the view. The result keeps tree order, not screen order, so a caller
// that needs the leftmost or topmost item must sort or compare positions. The pointers belong to
// the scene and are dead once the fixture is closed.
std::vector<QQuickItem*> items(const Fixture& f, const QString& name) {
    std::vector<QQuickItem*> out;
    collect(f.view->contentItem(), name, out);
    return out;
}

// The item's own rectangle starts at (0, 0) in its local coordinates, so the mapping supplies the
// position and any scaling between it and `root`.
QRectF frameIn(QQuickItem* item, QQuickItem* root) { return item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height())); }

std::string number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

std::string describe(const QRectF& r) {
    return "(" + number(r.x()) + ", " + number(r.y()) + ", " + number(r.width()) + ", " + number(r.height()) + ")";
}

std::string describe(const std::vector<QRectF>& frames) {
    std::string out = "[";
    for (size_t i = 0; i < frames.size(); ++i) out += (i ? ", " : "") + describe(frames[i]);
    return out + "]";
}

std::string optionalText(const std::optional<std::string>& v) { return v ? "Optional(\"" + *v + "\")" : "nil"; }

// The terminal items' frames in the window, along the split axis.
std::vector<QRectF> terminalFrames(const Fixture& f, WorkspaceTab::PaneLayout layout) {
    // Measures the terminal items themselves, without the rest of their pane; paneFrames()
    // measures the slots instead.
    std::vector<QRectF> frames;
    for (QQuickItem* t : items(f, "PaneTerminalView")) frames.push_back(frameIn(t, f.view->contentItem()));
    // Tree order need not follow screen order. Sorting by left edge for a horizontal split and by
    // top edge for a vertical one makes front() the first pane along the split, which the resize
    // check compares before and after its drag.
    std::stable_sort(frames.begin(), frames.end(), [layout](const QRectF& a, const QRectF& b) {
        return layout == WorkspaceTab::PaneLayout::horizontal ? a.x() < b.x() : a.y() < b.y();
    });
    return frames;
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

// The selected tab of the sample state's first workspace, which the key checks fill.
std::string fixtureTabID() { return WorkspaceState::preview().spaces.front().selectedTabID; }

// Finds the tab by the id the sample state gives it, not by the current selection, so a key that
// switched tabs is still judged against the tab it started in. This relies on preview() yielding
// the same ids on each call. Null when there are no workspaces or the tab is gone; the pointer
// leads into `state` and lasts only as long as that does.
const WorkspaceTab* fixtureTab(const WorkspaceState& state) {
    if (state.spaces.empty()) return nullptr;
    for (const auto& t : state.spaces.front().tabs)
        if (t.id == fixtureTabID()) return &t;
    return nullptr;
}

// A key press posted to the window's queue, as typed with Super (command), Alt (option), Shift.
void postStroke(Fixture& f, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // The queue takes ownership of posted events and the call returns before they are delivered. A
    // caller must therefore run the event loop before it closes the fixture, since destroying the
    // view discards events still pending for it.
    QCoreApplication::postEvent(f.view.get(), new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(f.view.get(), new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

// MARK: layout

// Pane frames that overlap by more than a rounding error, or leave the window; empty when none.
std::optional<std::string> overlapOrSpill(const std::vector<QRectF>& frames, const QRectF& bounds) {
    // Half a pixel of tolerance for fractional layout positions. If one pane ends at 360 and the
    // next starts at 359.7, the overlap is 0.3 wide and passes; starting at 359 it is 1 wide and
    // fails, provided it is also taller than 0.5.
    constexpr double slack = 0.5;
    for (size_t i = 0; i < frames.size(); ++i) {
        const QRectF& a = frames[i];
        if (a.left() < bounds.left() - slack || a.top() < bounds.top() - slack || a.right() > bounds.right() + slack ||
            a.bottom() > bounds.bottom() + slack)
            return "pane " + describe(a) + " spills outside " + describe(bounds);
        // Starting at i + 1 compares each pair once and keeps a pane from being compared with
        // itself.
        for (size_t j = i + 1; j < frames.size(); ++j) {
            const QRectF overlap = a.intersected(frames[j]);
            // Both dimensions have to exceed the tolerance. Neighbours that share an edge
            // intersect over their full height but with no width, which is the normal case in a
            // row.
            if (overlap.width() > slack && overlap.height() > slack)
                return "panes " + describe(a) + " and " + describe(frames[j]) + " overlap";
        }
    }
    return std::nullopt;
}

// Frames of the pane slots in window coordinates, in tree order. The overlap test compares all
// pairs, so it needs no sorting.
std::vector<QRectF> paneFrames(const Fixture& f) {
    std::vector<QRectF> frames;
    for (QQuickItem* slot : items(f, "PaneSlot")) frames.push_back(frameIn(slot, f.view->contentItem()));
    return frames;
}

// Four terminals side by side in windows of several widths: where a row cannot give each its
// minimum width the panes wrap into rows, never narrower and never outside the window.
std::optional<std::string> panesNeverShrinkBelowTheirToolbar() {
    // The range runs from a window where four panes compete for little room to one where a single
    // row has much more. A new state is built per width because open() moves the state away.
    for (int width : {360, 720, 1100, 1500}) {
        WorkspaceState state = WorkspaceState::preview();
        for (int i = 0; i < 4; ++i)
            state.splitAgentPane(AgentPane::Kind::terminal, WorkspaceTab::PaneLayout::horizontal, false, std::nullopt);
        Fixture f;
        if (auto failed = f.open(std::move(state), width, 260)) return failed;
        const auto frames = paneFrames(f);
        // The bounds come from the content item and not from the requested size, so the comparison
        // holds for the size the window really got.
        const QRectF bounds(0, 0, f.view->contentItem()->width(), f.view->contentItem()->height());
        std::optional<std::string> failure;
        // The count is checked first because overlapOrSpill() has nothing to object to in an empty
        // list; without it, panes that failed to appear would pass as free of overlaps.
        if (frames.size() != 4)
            failure = "expected four panes at width " + std::to_string(width) + ", found " + describe(frames);
        // The first failure is kept, and the later tests are skipped once one is set. The message
        // is held back until the window is closed, so that a failing width leaves no view behind.
        for (const auto& r : frames)
            if (!failure && r.width() < SplitLengths::minPaneWidth - 0.5)
                failure = "pane narrower than its minimum at width " + std::to_string(width) + ": " + describe(frames);
        if (!failure)
            if (auto bad = overlapOrSpill(frames, bounds)) failure = "at width " + std::to_string(width) + ": " + *bad;
        f.close();
        if (failure) return failure;
    }
    return std::nullopt;
}

// Four split terminals, pushed to uneven sizes, stay inside the window without overlapping.
std::optional<std::string> lopsidedSplitPanesStayInsideTheRow() {
    WorkspaceState state = WorkspaceState::preview();
    using L = WorkspaceTab::PaneLayout;
    // Mixing one vertical split into three horizontal ones gives a nested tree, so the sizes
    // pushed around below belong to splits along both axes.
    for (L layout : {L::horizontal, L::horizontal, L::vertical, L::horizontal})
        state.splitAgentPane(AgentPane::Kind::terminal, layout, false, std::nullopt);
    // Eight steps of 0.05 ask for a shift of 0.40 in total, first to the right and then downwards.
    // That is far enough from an even split to show whether the small panes are still kept apart
    // and inside the window.
    for (int i = 0; i < 8; ++i) state.resizeSelectedAgentPane(WorkspacePaneDirection::right, 0.05);
    for (int i = 0; i < 8; ++i) state.resizeSelectedAgentPane(WorkspacePaneDirection::down, 0.05);
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260)) return failed;
    const auto frames = paneFrames(f);
    const QRectF bounds(0, 0, f.view->contentItem()->width(), f.view->contentItem()->height());
    std::optional<std::string> failure;
    if (frames.size() != 4) failure = "expected four lopsided panes, found " + describe(frames);
    else if (auto bad = overlapOrSpill(frames, bounds)) failure = "lopsided split: " + *bad;
    f.close();
    return failure;
}

// MARK: a terminal without a folder

// The one check that starts a process: a terminal of a workspace with no folder (the sample
// workspaces have none) starts through the private daemon and runs.
// MARK: tab strip, bell and launches

// The buttons a user sees: the hit-target buttons and the controls' buttons, with their frames.
struct Button {
    // Borrowed from the scene, so it must not be used after the view is closed. The frame beside
    // it is a snapshot and does not follow later layout changes.
    QQuickItem* item;
    QRectF frame;
};
std::vector<Button> buttons(QQuickItem* root) {
    std::vector<Button> out;
    // A std::function is used so that the lambda can call itself by name.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // Returning here skips the whole hidden branch, whose items could not be clicked.
        if (!item->isVisible()) return;
        // inherits() compares class names along the meta-object chain, so types derived from these
        // count too, and the private Qt Quick headers are not needed. A button that contains a
        // mouse area is listed as two entries, the outer one first.
        if (item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton")) out.push_back({item, frameIn(item, root)});
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return out;
}

// Shortest stream form with a decimal part added where it has none: 26 becomes "26.0", 4.5 stays
// "4.5" and an exponent form such as "1e+06" is left as it is. number() rounds to one decimal
// instead.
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
// A left click at a point of the window, as the window system delivers it: the pointer arrives
// there, then the button goes down and up. True when an item took the press and the release.
bool click(QQuickView& view, QPointF at) {
    // One clock shared by all clicks, so that timestamps keep rising from one click to the next,
    // even across different windows.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    const QPointF global = view.mapToGlobal(at);
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The event is sent to the window itself, so the local position is also the scene position
        // and the window does its usual hit testing to find the item underneath.
        QMouseEvent event(type, at, global, button, buttons, Qt::NoModifier);
        // The offset keeps the first click, made when the clock has hardly started, from carrying
        // a timestamp of zero.
        event.setTimestamp(quint64(clock.elapsed()) + 1000);
        // sendEvent() returns after delivery, so the event may live on the stack and its accepted
        // flag can be read at once. postStroke() differs in both respects.
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    // `buttons` is the state after the event: the left button is held after the press and no
    // longer after the release, although both name it as the button that changed.
    const bool pressed = send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    const bool released = send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    return pressed && released;
}

// Whether the item's y grows downwards in the window, as a flipped view's does.
bool flipped(const QQuickItem* item) { return item->mapToScene(QPointF(0, 1)).y() > item->mapToScene(QPointF(0, 0)).y(); }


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
    // Read before open() takes the state; it is what later shows whether the click closed a tab.
    const size_t tabCount = state.spaces.front().tabs.size();
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 520, 100, Fixture::defaults(), false, "TopBar/UnifiedBarView.qml")) return failed;
    // Set before the frames are measured and followed by a short run, so that any change of layout
    // it causes is already in the numbers.
    fixture.window->setProperty("currentBranch", "main");
    SelfTestSupport::runFor(0.05);
    auto all = buttons(fixture.view->contentItem());
    std::vector<Button> tabs;
    // Tabs are recognised by shape: a height within 1 of 26 and a width from 30 to 170. A 90 by 26
    // button counts, a square 26 by 26 one does not. A change to the size of the tabs in QML has
    // to be matched here, or the check reports that it found no tabs.
    for (const auto& b : all)
        if (std::fabs(b.frame.height() - 26) < 1 && b.frame.width() >= 30 && b.frame.width() <= 170) tabs.push_back(b);
    std::stable_sort(tabs.begin(), tabs.end(), [](const Button& a, const Button& b) { return a.frame.x() < b.frame.x(); });
    // With fewer than two tabs there could be no inactive one to click. The message lists all
    // buttons as well, which shows the sizes the filter turned down.
    if (tabs.size() < 2)
        return "expected unified tab button frames, found " + rects(framesOf(tabs)) + "; all buttons " + rects(framesOf(all));
    // The leftmost button is taken as the inactive tab, and the test below expects it to belong to
    // the tab with the id "opencode". A different order in the sample state would break this
    // pairing.
    const QRectF f = tabs.front().frame;
    // Top and bottom aim 4 pixels inside the edge. For a frame from y = 10 to 36 the three values
    // are 14, 23 and 32.
    const double t = y == TabClickY::visibleTop ? f.top() + 4 : y == TabClickY::middle ? f.center().y() : f.bottom() - 4;
    const QPointF point(f.left() + x, t);
    const std::string at = "x=" + num(x) + ", y=" + name(y);
    // The narrowest button the filter accepts is 30 wide, so even the largest offset, 28, falls
    // inside; the guard reports a button that does not cover the point if offsets or filter
    // change.
    if (!f.contains(point)) {
        fixture.close(false);
        return "tab button frame " + rect(f) + " does not cover " + at;
    }
    // What the user does: a click at that point of the window.
    const bool performed = click(*fixture.view, point);
    SelfTestSupport::runFor(0.05);
    // Looked up for the failure message alone, like `performed`. Whether the check passes is
    // decided by the workspace state.
    QQuickItem* hit = fixture.view->contentItem()->childAt(point.x(), point.y());
    const auto& space = fixture.window->state().spaces.front();
    std::optional<std::string> failure;
    // Tested before the selection, because closing a tab may change the selection as well and the
    // message should name the more serious effect.
    if (space.tabs.size() != tabCount) failure = "click at " + at + " closed a tab instead of selecting it";
    else if (space.selectedTabID != "opencode")
        failure = "click at " + at + " selected " + space.selectedTabID + ", expected opencode; performed=" + (performed ? "true" : "false") +
                  ", hitView=" + (hit ? hit->metaObject()->className() : std::string("nil")) +
                  ", flipped=" + (flipped(fixture.view->contentItem()) ? "true" : "false") + ", buttons=" + rects(framesOf(tabs));
    fixture.close(false);
    return failure;
}

// A set iterates in sorted order, so the same ids give the same text, for example ["a", "b"]. A
// length above 1 means that something already follows the opening bracket and a comma is due.
std::string idSet(const std::set<std::string>& ids) {
    std::string out = "[";
    for (const auto& id : ids) out += (out.size() > 1 ? ", \"" : "\"") + id + "\"";
    return out + "]";
}

// Every workspace row is a button that covers the row and selects its own workspace, however
// often it is clicked.
std::optional<std::string> clickWorkspaceRows() {
    WorkspaceState state = WorkspaceState::preview();
    std::set<std::string> all;
    // Collected before open() moves the state away. The size of this set is also the number of
    // rows the check clicks.
    for (const auto& space : state.spaces) all.insert(space.id);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 236, 280, Fixture::defaults(), false, "MainWindow/WorkspaceBarView.qml"))
        return failed;
    SelfTestSupport::runFor(0.05);
    auto buttonsNow = buttons(fixture.view->contentItem());
    std::vector<Button> rows;
    // Rows are told from smaller buttons by size: wider than 140 in a window 236 wide, and higher
    // than 35.
    for (const auto& b : buttonsNow)
        if (b.frame.width() > 140 && b.frame.height() > 35) rows.push_back(b);
    // Sorted from the bottom of the window upwards. If more buttons match than there are
    // workspaces, the clicks below take the lowest ones and leave the topmost matches out.
    std::stable_sort(rows.begin(), rows.end(), [](const Button& a, const Button& b) { return a.frame.y() > b.frame.y(); });
    // Also guarantees that rows[i] is in range in the loop below, which runs over the number of
    // workspaces.
    if (rows.size() < all.size()) {
        fixture.close(false);
        return "expected workspace row hit buttons, found " + rects(framesOf(rows)) + "; all buttons " + rects(framesOf(buttonsNow));
    }
    // Remembers which workspace a row selected on its first click. The second pass compares
    // against this, so the check does not have to assume an order of the rows.
    struct Record {
        QRectF frame;
        std::string id;
    };
    std::vector<Record> records;
    std::set<std::string> selected;
    for (size_t i = 0; i < all.size(); ++i) {
        click(*fixture.view, rows[i].frame.center());
        SelfTestSupport::runFor(0.05);
        records.push_back({rows[i].frame, fixture.window->state().selectedSpaceID});
        selected.insert(records.back().id);
    }
    // As many rows were clicked as there are workspaces, so equal sets mean that each row selected
    // a different one. A row that selects a neighbour's workspace leaves an id missing here.
    if (selected != all) {
        fixture.close(false);
        return "workspace row buttons selected " + idSet(selected) + ", expected " + idSet(all);
    }
    for (const auto& record : records) {
        const QRectF& f = record.frame;
        // Three columns by three rows make nine clicks per workspace row, 4 pixels in from the
        // edges and through the centre. The first click on a row follows clicks on another one, so
        // with several workspaces it has to switch the selection, and the other eight have to keep
        // it.
        for (double x : {f.left() + 4, f.center().x(), f.right() - 4})
            for (double y : {f.top() + 4, f.center().y(), f.bottom() - 4}) {
                if (!f.contains(QPointF(x, y))) {
                    fixture.close(false);
                    return "workspace row button frame " + rect(f) + " does not cover x=" + num(x) + ", y=" + num(y);
                }
                click(*fixture.view, QPointF(x, y));
                SelfTestSupport::runFor(0.05);
                const std::string now = fixture.window->state().selectedSpaceID;
                if (now != record.id) {
                    fixture.close(false);
                    return "workspace click at (" + num(x) + ", " + num(y) + ") selected " + now + ", expected " + record.id +
                           "; row=" + rect(f);
                }
            }
    }
    fixture.close(false);
    return std::nullopt;
}

std::optional<std::string> clickUnifiedBarBlockedBell() {
    WorkspaceState state = WorkspaceState::preview();
    // The blocked pane is put in place before the view is loaded, so the bell is expected to be
    // visible from the start.
    std::string blocked = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::nullopt);
    state.updateAgentPaneStatus(blocked, AgentPane::Status::blocked);
    Fixture fixture;
    if (auto failed = fixture.open(std::move(state), 720, 100, Fixture::defaults(), false, "TopBar/UnifiedBarView.qml")) return failed;
    // The property conversion gives null if the root object has no such controller. The handler is
    // then not installed, the count stays 0 and the last test reports it.
    auto* bar = fixture.view->rootObject()->property("controller").value<UnifiedBarController*>();
    int jumps = 0;
    // Counting calls of this handler is what proves the click, so the check does not depend on
    // where a jump would lead.
    if (bar) bar->onJumpBlocked = [&jumps] { ++jumps; };
    SelfTestSupport::runFor(0.05);
    auto all = buttons(fixture.view->contentItem());
    // Points into `all`, so that vector must stay unchanged for as long as the bell is in use.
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
    // Exactly one call is expected: 0 means the click missed the bell, 2 would mean that one click
    // was handled twice.
    if (jumps != 1) return "blocked bell invoked jump " + std::to_string(jumps) + " times, expected 1";
    return std::nullopt;
}

std::string kinds(const WorkspaceTab* tab) {
    if (!tab) return "nil";
    std::string out = "Optional([";
    for (size_t i = 0; i < tab->panes.size(); ++i) out += (i ? ", " : "") + std::string(wireName(tab->panes[i].kind));
    return out + "])";
}

std::optional<std::string> launchDropdownAddsPaneToCurrentTab() {
    // The first pass launches the profiles plainly, the second with a worktree path. No window is
    // opened, as this is purely about what addAgentPane() does to the state.
    for (bool worktree : {false, true})
        for (const auto& p : AgentLaunchProfile::defaultProfiles()) {
            // The terminal profile is left out of the worktree pass; its plain launch is still
            // covered by the first pass.
            if (worktree && p.kind == AgentPane::Kind::terminal) continue;
            WorkspaceState state = WorkspaceState::preview();
            const std::string current = state.spaces.front().selectedTabID;
            const size_t count = state.spaces.front().tabs.size();
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            // A label to be carried through to the pane. Nothing here creates the folder.
            if (worktree) options.worktreePath = "/tmp/worktree";
            // Names the target tab explicitly, through the function of the tab strip that supplies
            // it. The assertions below then require that no tab was added and that the selection
            // did not move.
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
            // The new pane is expected at the end of the tab, so looking at the last one is
            // enough. Null covers both a missing tab and one without panes.
            const AgentPane* last = tab && !tab->panes.empty() ? &tab->panes.back() : nullptr;
            if (!worktree && (!last || last->kind != p.kind))
                return what + " panes " + kinds(tab) + ", expected " + std::string(wireName(p.kind)) + " in current tab";
            // Comparing the optional path with a string also fails if the pane has no path, so a
            // lost worktree is caught as well as a wrong one.
            if (worktree && (!last || last->kind != p.kind || last->worktreePath != "/tmp/worktree"))
                return what + " pane " + (last ? "Optional(" + last->id + ")" : std::string("nil")) +
                       ", expected worktree pane in current tab";
        }
    return std::nullopt;
}

std::optional<std::string> previewTerminalStartsWithoutWorkspacePath() {
    WorkspaceState state = WorkspaceState::preview();
    const std::string id = state.splitAgentPane(AgentPane::Kind::terminal, std::nullopt, true, std::nullopt);
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260, Fixture::defaults(), true)) return failed;
    // The host is looked up again on each poll, because it may not exist yet when the view has
    // just opened; "no host" stands for that phase.
    auto status = [&]() -> std::string {
        TerminalHost* host = f.window->hosts().existingHost(QString::fromStdString(id));
        return host ? host->status().describe() : std::string("no host");
    };
    // Starting a process takes an unknown time, so this polls with a generous limit instead of
    // sleeping. The result is not used: the status is read again below, which also puts the actual
    // state into the message.
    SelfTestSupport::waitUntil(10, [&] { return status() == "running"; });
    std::optional<std::string> failure;
    if (status() != "running") failure = "preview terminal without a workspace path did not start; status=" + status();
    f.close();
    return failure;
}

// MARK: focus and the other binding profiles

// Two terminal panes side by side in the fixture tab, the second selected; their ids in order.
std::pair<WorkspaceState, std::vector<std::string>> twoTerminals() {
    // The ids are gathered in creation order, so ids[0] is the first pane and ids[1] the one added
    // last, which the checks rely on as the selected one.
    WorkspaceState state = WorkspaceState::preview();
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i)
        ids.push_back(state.splitAgentPane(AgentPane::Kind::terminal, WorkspaceTab::PaneLayout::horizontal, false, std::nullopt));
    return {std::move(state), std::move(ids)};
}

// Empty if the fixture tab is gone or has no selected pane. It reads the window model and can
// therefore be called after the view is closed.
std::optional<std::string> selectedPaneOf(const Fixture& f) {
    const WorkspaceTab* tab = fixtureTab(f.state());
    return tab ? tab->selectedPaneID : std::nullopt;
}

std::optional<std::string> selectedPaneShowsOneCursor() {
    auto [state, ids] = twoTerminals();
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260)) return failed;
    // Focus may arrive a little after the window is shown. This waits for any focused item;
    // whether it is the right one is decided below.
    SelfTestSupport::waitUntil(1, [&] { return f.view->activeFocusItem() != nullptr; });
    PaneTerminalView* selected = f.window->terminalView(QString::fromStdString(ids[1]));
    QQuickItem* focused = f.view->activeFocusItem();
    std::optional<std::string> failure;
    // A window has a single active focus item. If that is the terminal of the selected pane, the
    // other terminal cannot hold it at the same time.
    if (!selected) failure = "no terminal view for the selected pane " + ids[1];
    else if (focused != selected)
        failure = "selected pane's terminal is not the focused item; focused=" +
                  (focused ? typeName(focused).toStdString() + " " + focused->objectName().toStdString() : std::string("nil"));
    f.close();
    return failure;
}

std::optional<std::string> clickingTerminalBodySelectsPane() {
    auto [state, ids] = twoTerminals();
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260)) return failed;
    std::optional<std::string> failure;
    PaneTerminalView* first = f.window->terminalView(QString::fromStdString(ids[0]));
    if (!first || !first->isVisible()) {
        failure = "no terminal view for the unselected pane " + ids[0];
    } else {
        // The middle of the terminal in window coordinates, rounded to whole pixels, well away
        // from the header and the divider.
        const QPoint at = first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint();
        for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                                     std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
            QMouseEvent event(type, QPointF(at), QPointF(at), f.view->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                              Qt::NoModifier);
            // Sent to the window and not to the terminal, so that the press reaches the pane
            // through normal hit testing and would reveal an item lying on top.
            QCoreApplication::sendEvent(f.view.get(), &event);
        }
        SelfTestSupport::runFor(0.05);
        if (selectedPaneOf(f) != ids[0])
            failure = "click into terminal body selected " + optionalText(selectedPaneOf(f)) + ", expected " + ids[0];
    }
    f.close();
    return failure;
}

std::optional<std::string> vimKeyBindingFocusesPane() {
    auto [state, ids] = twoTerminals();
    // The second pane would otherwise be selected already, and the check would pass without the
    // key doing anything.
    state.selectAgentPane(ids[0]);
    ThemeModel::Values values = Fixture::defaults();
    values.keyBindings.profile = KeyBindingProfile::vim;
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260, values)) return failed;
    // The text is the control character that a terminal gets for Ctrl with a letter, the letter's
    // position in the alphabet: L is the 12th, hence 0x0c. The tmux check sends 0x02 for B in the
    // same way.
    postStroke(f, Qt::Key_L, Qt::ControlModifier, QString(QChar(0x0c)));
    SelfTestSupport::runFor(0.05);
    // The key has been handled by now, so the view can go; selectedPaneOf() reads the model that
    // outlives it.
    f.close(false);
    if (selectedPaneOf(f) == ids[1]) return std::nullopt;
    return "vim ctrl+l selected " + optionalText(selectedPaneOf(f)) + ", expected " + ids[1];
}

std::optional<std::string> tmuxKeyBindingSplitsPane() {
    WorkspaceState state = WorkspaceState::preview();
    // Starts the tab with one terminal, so that a successful split leaves the two panes the check
    // expects.
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    ThemeModel::Values values = Fixture::defaults();
    values.keyBindings.profile = KeyBindingProfile::tmux;
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260, values)) return failed;
    // The prefix stroke is delivered on its own before the second one is posted. The binding is a
    // sequence, so the state it leaves behind has to last across turns of the event loop.
    postStroke(f, Qt::Key_B, Qt::ControlModifier, QString(QChar(0x02)));
    SelfTestSupport::runFor(0.05);
    postStroke(f, Qt::Key_Percent, Qt::ShiftModifier, "%");
    SelfTestSupport::runFor(0.05);
    f.close(false);
    const WorkspaceTab* tab = fixtureTab(f.state());
    const size_t count = tab ? tab->panes.size() : 0;
    if (count == 2) return std::nullopt;
    return "tmux ctrl+b % left " + std::to_string(count) + " panes, expected 2";
}

// MARK: key-binding launches

std::optional<std::string> nativeKeyBindingLaunchesBuiltInAgent() {
    Fixture f;
    if (auto failed = f.open(WorkspaceState::preview(), 720, 260)) return failed;
    // Meta stands for the command key in the messages and in shortcut texts, Alt for the option
    // key.
    postStroke(f, Qt::Key_C, Qt::MetaModifier | Qt::AltModifier, "c");
    SelfTestSupport::runFor(0.05);
    f.close(false);
    const WorkspaceTab* tab = fixtureTab(f.state());
    std::vector<AgentPane::Kind> kinds;
    if (tab)
        for (const auto& p : tab->panes) kinds.push_back(p.kind);
    // The whole list is compared, so a second pane or an additional terminal fails too. This
    // relies on the sample tab having no panes to begin with.
    if (!tab || kinds != std::vector<AgentPane::Kind>{AgentPane::Kind::claude}) {
        std::string list = tab ? "[" : "nil";
        if (tab) {
            for (size_t i = 0; i < kinds.size(); ++i) list += (i ? ", " : "") + std::string(wireName(kinds[i]));
            list += "]";
        }
        return "cmd+opt+c launched " + list + ", expected claude";
    }
    // The comparison above leaves exactly one pane, so back() is valid. Kind alone would not show
    // that the pane came from the launch profile and is marked to start by itself.
    const AgentPane& last = tab->panes.back();
    if (!last.autoStart || last.launchProfileID != "claude")
        return "cmd+opt+c launch profile " + optionalText(last.launchProfileID) + ", autoStart " +
               (last.autoStart ? "true" : "false") + "; expected claude auto-start";
    return std::nullopt;
}

std::optional<std::string> nativeKeyBindingJumpsToBlockedPane() {
    WorkspaceState state = WorkspaceState::preview();
    const std::string t = state.ensureTerminalPaneInSelectedTab(std::nullopt);
    const std::string b = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::nullopt);
    state.updateAgentPaneStatus(b, AgentPane::Status::blocked);
    // Moves the selection away from the blocked pane, so that the shortcut has to bring it back
    // for the check to pass.
    state.selectAgentPane(t);
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260)) return failed;
    postStroke(f, Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier, "J");
    SelfTestSupport::runFor(0.05);
    f.close(false);
    const WorkspaceTab* tab = fixtureTab(f.state());
    std::optional<std::string> selected = tab ? tab->selectedPaneID : std::nullopt;
    if (selected == b) return std::nullopt;
    return "cmd+shift+j selected " + optionalText(selected) + ", expected blocked " + b;
}

std::optional<std::string> customProfileShortcutLaunchesAgent() {
    // The profile has the same kind as a plain terminal, so the result is recognised by its
    // profile id and not by its kind.
    AgentLaunchProfile bun;
    bun.id = "custom-bun";
    bun.name = "bun";
    bun.kind = AgentPane::Kind::terminal;
    bun.command = "bun run dev";
    bun.isBuiltIn = false;
    // Shortcut in the text form of the preferences; the Meta, Alt and T stroke below is its
    // counterpart and has to change together with it.
    bun.shortcut = "cmd+opt+t";
    bun.resumePolicy = AgentLaunchProfile::ResumePolicy::ask;
    ThemeModel::Values values = Fixture::defaults();
    values.launchProfiles.push_back(bun);
    Fixture f;
    if (auto failed = f.open(WorkspaceState::preview(), 720, 260, values)) return failed;
    postStroke(f, Qt::Key_T, Qt::MetaModifier | Qt::AltModifier, "t");
    SelfTestSupport::runFor(0.05);
    f.close(false);
    const WorkspaceTab* tab = fixtureTab(f.state());
    const AgentPane* last = tab && !tab->panes.empty() ? &tab->panes.back() : nullptr;
    if (last && last->launchProfileID == "custom-bun" && last->autoStart) return std::nullopt;
    return "cmd+opt+t launch profile " + optionalText(last ? last->launchProfileID : std::nullopt) + ", autoStart " +
           (last ? (last->autoStart ? "true" : "false") : "nil") + "; expected custom-bun auto-start";
}

// MARK: split resize

std::optional<std::string> splitViewResizesTerminalPanes(WorkspaceTab::PaneLayout layout) {
    const bool horizontal = layout == WorkspaceTab::PaneLayout::horizontal;
    const std::string l = horizontal ? "horizontal" : "vertical";
    WorkspaceState state = WorkspaceState::preview();
    for (int i = 0; i < 2; ++i) state.splitAgentPane(AgentPane::Kind::terminal, layout, false, std::nullopt);
    Fixture f;
    // The window is taller for a vertical split, 420 instead of 260, so that two stacked panes
    // leave the divider room to travel.
    if (auto failed = f.open(std::move(state), 720, horizontal ? 260 : 420)) return failed;
    // A lambda lets the steps return early with a message while f.close() below still runs on each
    // outcome.
    auto check = [&]() -> std::optional<std::string> {
        // The divider is an item of its own type, apart from the panes it separates.
        auto dividers = items(f, "PaneSplitDivider");
        if (dividers.empty()) return "no pane split divider found for " + l + " terminal panes";
        QQuickItem* d = dividers.front();
        const auto before = terminalFrames(f, layout);
        if (before.size() < 2) return "expected two " + l + " terminal frames before resize, found " + describe(before);
        const QRect w0 = f.view->geometry();
        const QPointF centre(d->width() / 2, d->height() / 2);
        // The drag goes 120 pixels along the split axis: to the right between side-by-side panes,
        // downwards between stacked ones.
        const QPointF moved = centre + (horizontal ? QPointF(120, 0) : QPointF(0, 120));
        // Delivered directly to the divider item, so this tests how it handles a drag, not whether
        // the window's hit testing finds it.
        auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
            const QPointF scene = d->mapToScene(local);
            QMouseEvent event(type, local, scene, f.view->mapToGlobal(scene), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(d, &event);
        };
        send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
        send(QEvent::MouseMove, moved, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, moved, Qt::NoButton);
        SelfTestSupport::runFor(0.05);
        // The divider has to keep the drag to itself; a drag that falls through to the window
        // could move it instead of the split.
        if (f.view->geometry() != w0)
            return l + " split drag moved the window; before=" + describe(QRectF(w0)) + ", after=" + describe(QRectF(f.view->geometry()));
        const auto after = terminalFrames(f, layout);
        if (after.size() < 2) return "expected two " + l + " terminal frames after resize, found " + describe(after);
        auto axis = [horizontal](const QRectF& r) { return horizontal ? r.width() : r.height(); };
        // The drag covers 120 pixels, but more than 20 is enough, which leaves room for minimum
        // sizes that stop the divider early. A first pane going from 350 to 470 passes, from 350
        // to 362 fails. Growing and shrinking both count.
        if (std::abs(axis(after.front()) - axis(before.front())) > 20) return std::nullopt;
        return l + " split resize did not change first terminal enough; before=" + describe(before) + ", after=" + describe(after);
    };
    auto failure = check();
    f.close();
    return failure;
}

// MARK: terminal theme and header strip

bool isClose(const QColor& c, const KestruneTheme::RGBA& e, std::optional<double> alpha = std::nullopt) {
    // Channels run from 0 to 1 and may differ by less than 0.01. One step of an 8-bit colour is
    // about 0.004, so rounding passes: 0.5 stored as 128 reads back as 0.502. `alpha` replaces the
    // opacity of the expected colour when given.
    if (!c.isValid()) return false;
    const QColor s = c.toRgb();
    return std::abs(s.redF() - e.red) < 0.01 && std::abs(s.greenF() - e.green) < 0.01 &&
           std::abs(s.blueF() - e.blue) < 0.01 && std::abs(s.alphaF() - alpha.value_or(e.opacity)) < 0.01;
}

std::string describe(const QColor& c) {
    const QColor s = c.toRgb();
    return "sRGB(" + std::to_string(s.redF()) + " " + std::to_string(s.greenF()) + " " + std::to_string(s.blueF()) + " " +
           std::to_string(s.alphaF()) + ")";
}

// Qt reports a point size of -1 for a font that was set in pixels; the pixel size is used then.
double pointSize(const QFont& font) { return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize(); }

std::optional<std::string> terminalThemeAppliesToTerminalPane() {
    TerminalTheme theme = TerminalThemePair::dracula().dark;
    // Opacity and font scale are set to distinctive values, so that a terminal which ignored them
    // would not match by chance.
    theme.opacity = 0.42;
    theme.fontScale = 1.25;
    ThemeModel::Values values = Fixture::defaults();
    // The fixture's default appearance is dark, so the changed theme goes into the dark half of
    // the pair.
    values.terminalThemePair = TerminalThemePair{theme, TerminalThemePair::dracula().light};
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260, values)) return failed;
    auto check = [&]() -> std::optional<std::string> {
        auto found = items(f, "PaneTerminalView");
        // The search goes by name, so the cast confirms the actual type. Both an empty result and
        // a failed cast end in the message below.
        auto* view = found.empty() ? nullptr : qobject_cast<PaneTerminalView*>(found.front());
        if (!view) return std::string("no terminal pane found for the terminal theme check");
        QQuickItem* host = f.view->contentItem();
        const QRectF frame = frameIn(view, host), bounds(0, 0, host->width(), host->height());
        // The limits are the least distance accepted between the terminal and the window: 7 at the
        // left and right, 4 at the top and bottom.
        if (frame.left() < 7) return "terminal left padding not applied; frame=" + describe(frame);
        if (frame.right() > bounds.right() - 7)
            return "terminal right padding not applied; frame=" + describe(frame) + ", host=" + describe(bounds);
        if (frame.top() < 4) return "terminal top padding not applied; frame=" + describe(frame) + ", host=" + describe(bounds);
        if (frame.bottom() > bounds.bottom() - 4)
            return "terminal bottom padding not applied; frame=" + describe(frame) + ", host=" + describe(bounds);
        const double size = pointSize(view->terminalFont());
        // The background is compared with the theme's own opacity as its alpha; the other colours
        // keep theirs. A font size of 15 corresponds to a base of 12 at the scale of 1.25 set
        // above.
        if (!isClose(view->foregroundColor(), theme.foreground) || !isClose(view->backgroundColor(), theme.background, theme.opacity) ||
            !isClose(view->caretColor(), theme.cursor) || !isClose(view->selectionColor(), theme.selection) ||
            std::abs(size - 15) >= 0.1)
            return "terminal base appearance not applied; fg=" + describe(view->foregroundColor()) +
                   ", bg=" + describe(view->backgroundColor()) + ", cursor=" + describe(view->caretColor()) +
                   ", selection=" + describe(view->selectionColor()) + ", font=" + number(size);
        std::vector<uint16_t> expected;
        // Rebuilds the signature the view should hold: red, green and blue of each colour in
        // palette order, scaled from 0..1 to 16 bits. A component of 0.5 gives 32767.5 and rounds
        // to 32768. Comparing the vectors checks length, order and values at once.
        for (const auto& c : theme.ansiColors)
            for (double component : {c.red, c.green, c.blue})
                expected.push_back(static_cast<uint16_t>(std::lround(component * 65535)));
        if (view->kestruneANSIColorSignature != expected) return std::string("terminal ANSI palette not applied");
        return std::nullopt;
    };
    auto failure = check();
    f.close();
    return failure;
}

std::optional<std::string> terminalHeaderUsesFlatStrip() {
    WorkspaceState state = WorkspaceState::preview();
    const std::string t = state.ensureTerminalPaneInSelectedTab(std::nullopt);
    state.updateAgentPaneStatus(t, AgentPane::Status::running);
    Fixture f;
    if (auto failed = f.open(std::move(state), 720, 260)) return failed;
    auto check = [&]() -> std::optional<std::string> {
        // Both names belong to views that must not appear in the scene. A newly added item with
        // either name would fail this check.
        if (!items(f, "PaneHeaderPillView").empty()) return std::string("pane header still uses old pill backing view");
        if (!items(f, "PaneHeaderStripView").empty()) return std::string("pane header still uses the NSView strip backing");
        const auto frames = terminalFrames(f, WorkspaceTab::PaneLayout::vertical);
        if (frames.empty()) return std::string("no terminal pane found for the header strip check");
        // The header is not measured itself but derived from where the terminal below it begins,
        // less 5. The accepted range of 32 to 36 therefore means a terminal top between 37 and 41.
        const double measured = frames.front().top() - 5;
        if (measured >= 32 && measured <= 36) return std::nullopt;
        return "pane header strip height is not compact; measured=" + number(measured);
    };
    auto failure = check();
    f.close();
    return failure;
}

// Returns a copy, which stays valid while clicks go on to change the state. It reads the first
// tab, not the selected one; the state built for the review check has just one.
std::vector<AgentPane> firstTabPanes(const WindowModel& window) {
    const auto& spaces = window.state().spaces;
    if (spaces.empty() || spaces.front().tabs.empty()) return {};
    return spaces.front().tabs.front().panes;
}

// Pressing an agent pane's review button opens a diff pane for its worktree (or the workspace
// folder) and pressing it again closes that pane.
std::optional<std::string> reviewButtonOpensDiffPane(bool worktree) {
    // The process id keeps simultaneous runs out of each other's folders.
    const fs::path root = paths::temporaryDirectory() / ("kestrune-review-button-selftest-" + std::to_string(::getpid()));
    const fs::path repo = root / "repo";
    // Lives outside the check lambda, so that the window can be closed before the repository is
    // deleted, whichever step failed.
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
        // Order matters: the repository must exist before it can be configured. The identity is
        // stored in the repository itself, so the commit works on a machine where git has no user
        // set up.
        for (auto& args : std::vector<std::vector<std::string>>{
                 {"init", "-b", "main"}, {"config", "user.email", SelfTestSupport::committerAddress}, {"config", "user.name", "selftest"}})
            if (auto failed = git(args)) return failed;
        if (auto failed = write(repo / "file.txt", "one\n")) return failed;
        if (auto failed = git({"add", "."})) return failed;
        // A worktree is made from an existing commit, so this has to precede
        // GitWorktree::create().
        if (auto failed = git({"commit", "-m", "init"})) return failed;
        std::string expected = repo.string();
        if (worktree) {
            auto made = GitWorktree::create(repo.string(), "review", root / "worktrees");
            if (!made) return "review button self-test setup failed: " + made.error().description;
            // From here on `expected` is the folder the diff pane must point to: the new worktree,
            // or the repository itself in the other variant.
            expected = *made;
        }
        // Adds a second line to the committed file, which leaves an uncommitted change in that
        // folder for the diff to show.
        if (auto failed = write(fs::path(expected) / "file.txt", "one\ntwo\n")) return failed;

        const std::string r = repo.string();
        // The state is assembled by hand because this check needs a workspace with a real folder,
        // which the sample workspaces lack.
        WorkspaceTab tab = WorkspaceTab::make("main", "main", {});
        WorkspaceSpace space = WorkspaceSpace::make(r, "repo", r, WorkspaceSpace::Tint::blue, r, std::nullopt, false,
                                                    std::nullopt, {}, {std::move(tab)}, std::nullopt);
        WorkspaceState state;
        state.spaces = {std::move(space)};
        state.selectedSpaceID = r;
        // Without a worktree the agent pane gets no path of its own, so the review button has to
        // fall back to the workspace folder.
        state.addAgentPane(AgentPane::Kind::claude, false, worktree ? std::optional<std::string>(expected) : std::nullopt,
                           std::nullopt, std::nullopt);
        if (auto failed = fixture.open(std::move(state), 820, 320)) return failed;

        std::vector<QQuickItem*> buttons = items(fixture, "ReviewChangesButton");
        if (buttons.empty()) return std::string("expected review button; buttons=[]");
        QQuickItem* button = buttons.front();
        // Several buttons may be visible. The rightmost is taken for the worktree variant and the
        // leftmost for the workspace variant; a single button serves both.
        for (QQuickItem* b : buttons) {
            const double x = b->mapToScene({0, 0}).x(), best = button->mapToScene({0, 0}).x();
            if (worktree ? x > best : x < best) button = b;
        }
        const char* which = worktree ? "worktree" : "workspace";
        // Kind and path must both match, so a diff pane opened for another folder does not count.
        auto hasDiff = [&] {
            for (const auto& p : firstTabPanes(*fixture.window))
                if (p.kind == AgentPane::Kind::diff && p.worktreePath == expected) return true;
            return false;
        };
        // Raises the signal by name, which needs neither the button's C++ type nor a pointer
        // event. The same item is used again for the second press, so it has to survive the layout
        // change caused by the new pane.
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
    // The window goes first, so that its panes no longer work on the repository when the folder is
    // removed. Errors of the removal are ignored and do not hide the result of the check.
    fixture.close();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failure;
}

}  // namespace

// Returns 0 if all checks passed and 1 after the first failure.
int run() {
    // A daemon of the self-test's own: the user's agents are never reached.
    const std::string socket = (paths::temporaryDirectory() / ("krn-tht-" + std::to_string(::getpid()) + ".sock")).string();
    ::setenv("KESTRUNE_REZU_SOCKET", socket.c_str(), 1);
    SelfTestSupport::ensureApplication();
    // Qt requires the graphics API to be chosen before the first Quick window is created. The
    // software renderer lets the checks run without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    using Check = std::function<std::optional<std::string>()>;
    // Sizing, then the nine clicks on an inactive tab, then the bar, launches, terminals and keys.
    std::vector<Check> checks = {panesNeverShrinkBelowTheirToolbar, lopsidedSplitPanesStayInsideTheRow};
    // Three offsets at three heights give the nine clicks. Each entry captures its values by copy,
    // as the loop variables are gone by the time it runs.
    for (double x : {4.0, 16.0, 28.0})
        for (TabClickY y : {TabClickY::visibleTop, TabClickY::middle, TabClickY::bottom})
            checks.push_back([x, y] { return clickInactiveTab(x, y); });
    const std::vector<Check> rest = {
        clickWorkspaceRows,
        clickUnifiedBarBlockedBell,
        launchDropdownAddsPaneToCurrentTab,
        previewTerminalStartsWithoutWorkspacePath,
        selectedPaneShowsOneCursor,
        clickingTerminalBodySelectsPane,
        vimKeyBindingFocusesPane,
        tmuxKeyBindingSplitsPane,
        nativeKeyBindingLaunchesBuiltInAgent,
        nativeKeyBindingJumpsToBlockedPane,
        customProfileShortcutLaunchesAgent,
        [] { return splitViewResizesTerminalPanes(WorkspaceTab::PaneLayout::horizontal); },
        [] { return splitViewResizesTerminalPanes(WorkspaceTab::PaneLayout::vertical); },
        terminalThemeAppliesToTerminalPane,
        terminalHeaderUsesFlatStrip,
        [] { return reviewButtonOpensDiffPane(true); },
        [] { return reviewButtonOpensDiffPane(false); },
    };
    checks.insert(checks.end(), rest.begin(), rest.end());
    int status = 0;
    // Later checks are skipped after a failure, so stderr gets one message from this loop.
    for (const Check& check : checks)
        if (auto failure = check()) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            status = 1;
            break;
        }
    if (status == 0) std::printf("interaction self-test passed\n");
    // Output to a pipe or file is buffered, so it is flushed before the shutdown below and does
    // not have to wait for it.
    std::fflush(stdout);
    std::fflush(stderr);
    // Reached after a failed check as well, because checks report by return value and do not exit.
    // The private daemon and the terminal started through it would otherwise be left running.
    PTYDaemonSupervisor::shared().stopAllAndShutdown();
    return status;
}

}  // namespace kestrune::TabHitTargetSelfTest
