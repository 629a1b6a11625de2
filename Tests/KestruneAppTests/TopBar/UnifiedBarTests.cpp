/*
 * Checks the top bar twice over: first the pure functions that turn tabs, profiles and key
 * bindings into statuses, menus and help texts, then the QML view those results end up in. The
 * view tests share a fixture that builds a window model from a workspace state, loads the bar over
 * it and finds items by object name. Input goes in as mouse, key and wheel events or as controller
 * calls, and results are read back from the window's state or from item properties. Layout follows
 * a change only after events have run, so most geometry checks come after a wait.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "../DesignSystem/AppFixture.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusHandler.h"
#include "PaneArea/PaneDragController.h"
#include "Platform/AppCommands.h"
#include "Support/UserDefaults.h"
#include "Themes/KeyBindingShortcut.h"
#include "TopBar/UnifiedBarController.h"
#include "Workspace/MemoryJanitor.h"
#include "Workspace/PinnedAgents.h"

namespace kestrune {
namespace {

using S = AgentPane::Status;
using K = AgentPane::Kind;

// Builds a tab whose panes are numbered p0, p1 and so on in the order given. The name "Build" is
// fixed because the expected help texts in the status test start with it.
WorkspaceTab tabWith(std::vector<std::pair<K, S>> panes) {
    WorkspaceTab tab = WorkspaceTab::make("t", "Build");
    int n = 0;
    for (auto [kind, status] : panes) {
        AgentPane p;
        p.id = "p" + std::to_string(n++);
        p.kind = kind;
        p.status = status;
        tab.panes.push_back(p);
    }
    return tab;
}

// The name is set to the id, so a help text built from the name can be predicted from the id
// alone.
AgentLaunchProfile plainProfile(const std::string& id, K kind) {
    AgentLaunchProfile p;
    p.id = id;
    p.name = id;
    p.kind = kind;
    return p;
}

// Keeps order and duplicates, so comparing the result with a list checks both of them as well as
// membership.
std::vector<std::string> idsOf(const std::vector<AgentLaunchProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.id);
    return out;
}

// The merged status is the most pressing one among the agents: blocked beats running, running
// beats done, done beats idle. Terminal, browser and diff panes have no say, so a blocked browser
// beside a running terminal still merges to nothing, and the help is then the bare tab name.
TEST(TabStrip, StatusOfATabMergesItsAgentsOnly) {
    struct Case {
        std::vector<std::pair<K, S>> panes;
        std::optional<S> merged;
        std::string help;
    };
    const Case cases[] = {
        {{}, std::nullopt, "Build"},
        {{{K::terminal, S::running}, {K::browser, S::blocked}, {K::diff, S::done}}, std::nullopt, "Build"},
        {{{K::claude, S::done}, {K::codex, S::running}}, S::running, "Build — running"},
        {{{K::claude, S::idle}, {K::codex, S::done}}, S::done, "Build — done"},
        {{{K::claude, S::running}, {K::kimi, S::blocked}, {K::codex, S::done}}, S::blocked, "Build — blocked"},
        {{{K::claude, S::idle}}, S::idle, "Build — idle"},
        {{{K::terminal, S::blocked}, {K::claude, S::idle}}, S::idle, "Build — idle"},
    };
    // The expected help doubles as the failure label, since it names the status the row is about.
    for (const auto& c : cases) {
        WorkspaceTab tab = tabWith(c.panes);
        EXPECT_EQ(UnifiedBarController::tabStatus(tab), c.merged) << c.help;
        EXPECT_EQ(UnifiedBarController::tabHelp(tab), c.help);
    }
}

// The extra entry needs both an orchestration config on the tab and the flag passed in. Each
// condition is first tried alone and must leave the plain menu, then both are given together.
TEST(TabStrip, ContextMenuOffersOrchestrateAgainOnlyWithBoth) {
    using Item = UnifiedBarController::MenuItem;
    // Flattens separators to a dash, so that one list comparison covers the titles, their order
    // and the grouping.
    auto titles = [](const std::vector<Item>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.kind == Item::Kind::separator ? "—" : i.title);
        return out;
    };
    const std::vector<std::string> plain = {"Previous Tab", "Next Tab", "—", "Move Left", "Move Right", "—", "Close"};
    WorkspaceTab tab = WorkspaceTab::make("t", "t");
    EXPECT_EQ(titles(UnifiedBarController::tabContextMenu(tab, true)), plain);
    tab.orchestration = OrchestrationConfig{};
    EXPECT_EQ(titles(UnifiedBarController::tabContextMenu(tab, false)), plain);
    EXPECT_EQ(titles(UnifiedBarController::tabContextMenu(tab, true)),
              (std::vector<std::string>{"Previous Tab", "Next Tab", "—", "Move Left", "Move Right", "—",
                                        "Orchestrate again…", "—", "Close"}));
}

// The raw setting is split at commas, empty entries are dropped, and the first mention of an id
// fixes its place: "codex,,claude,codex" gives codex, then claude. Ids without a profile vanish.
TEST(TabStrip, PinnedChipsAndTheProfilesThatMayBePinned) {
    std::vector<AgentLaunchProfile> all = {plainProfile("claude", K::claude), plainProfile("codex", K::codex),
                                           plainProfile("terminal", K::terminal), plainProfile(MemoryJanitor::profileID, K::claude)};
    struct Case {
        std::string raw;
        std::vector<std::string> chips;
    };
    // The defaults step in only when no entry is left after splitting, as with ",,". An entry that
    // matches no profile still counts as an entry, so " claude" gives an empty list and not the
    // defaults.
    const Case cases[] = {
        {"", {"claude", "codex"}},  // the defaults that exist (no kimi here)
        {",,", {"claude", "codex"}},
        {"codex,,claude,codex", {"codex", "claude"}},
        {"gone,terminal", {"terminal"}},
        {" claude", {}},  // no trimming: " claude" is no profile's id
    };
    for (const auto& c : cases) EXPECT_EQ(idsOf(UnifiedBarController::chipProfiles(c.raw, all)), c.chips) << c.raw;

    // The dropdown keeps the order of the profiles but leaves out the memory janitor's, although
    // its kind is claude like that of an ordinary profile: the exclusion goes by id.
    EXPECT_EQ(idsOf(UnifiedTabStripActions::dropdownProfiles(all)), (std::vector<std::string>{"claude", "codex", "terminal"}));
    EXPECT_TRUE(UnifiedTabStripActions::dropdownProfiles({}).empty());

    WorkspaceState state = WorkspaceState::preview();
    EXPECT_EQ(UnifiedTabStripActions::selectedTabID(state), "atlas");
    // A selected space id that matches no space must give no tab id, rather than the tab of some
    // other space.
    state.selectedSpaceID = "nowhere";
    EXPECT_EQ(UnifiedTabStripActions::selectedTabID(state), std::nullopt);
}

// The shortcut is appended after three spaces, and only for a profile that has a binding. With
// default preferences kimi has none, so its text ends at the sentence.
TEST(TabStrip, HelpTextsFollowTheKeyBindings) {
    KeyBindingPreferences keys;
    EXPECT_EQ(UnifiedBarController::chipHelp(plainProfile("kimi", K::kimi), keys), "Launch kimi in this tab");
    EXPECT_EQ(UnifiedBarController::chipHelp(plainProfile("claude", K::claude), keys),
              "Launch claude in this tab   Alt+Super+C");
    EXPECT_EQ(UnifiedBarController::bellHelp(keys), "Jump to next blocked agent   Shift+Super+J");
}

// The bar as the window shows it, over a window model of its own.
class UnifiedBarViewTest : public ::testing::Test {
protected:
    // Every step here has its place: the model must exist before it is handed to the view, and
    // initial properties are applied while the root object is created, so they have to be set
    // before the source is loaded.
    void show(WorkspaceState state, int width = 1000) {
        window = std::make_unique<WindowModel>(theme, std::move(state), false, false);
        view.setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(width, 42);
        view.setSource(QUrl("qrc:/Kestrune/TopBar/UnifiedBarView.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        // Clicks and geometry mean something only once the window is exposed. The short wait after
        // it lets the events of the first layout run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(30);
    }
    // Walks the visual tree depth first and returns the first visible item of that name, or null.
    // Null therefore means either absent or hidden, which the tests use to assert that something
    // does not show. Items inside a popup do not lie under the root object, so tests that need
    // those walk from the window's content item.
    QQuickItem* find(const QString& name) {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            // Visibility takes in hidden ancestors but not clipping: a pill scrolled out of the
            // rail is still found, so being in view has to be checked by geometry.
            if (item->objectName() == name && item->isVisible()) return item;
            for (auto* child : item->childItems())
                if (auto* found = walk(child)) return found;
            return nullptr;
        };
        return walk(view.rootObject());
    }
    // The root item fills the view, so scene coordinates can be passed to the mouse functions as
    // window coordinates.
    QPointF at(QQuickItem* item, double x, double y) { return item->mapToScene({x, y}); }
    // Presses the centre of the item and then runs the event loop briefly, so that handlers and
    // bindings set off by the click have a chance to finish before the caller looks at the result.
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(&view, button, Qt::NoModifier, at(item, item->width() / 2, item->height() / 2).toPoint());
        QTest::qWait(10);
    }
    // Read from the root object on each call, so it can be used only after the view has been
    // loaded.
    UnifiedBarController* bar() { return view.rootObject()->property("controller").value<UnifiedBarController*>(); }
    // Refers to the window's current state and dereferences the lookup unchecked, so the state
    // given to show() must hold a space with the id "atlas".
    const WorkspaceSpace& atlas() { return *window->state().space("atlas"); }
    // The QML items are bound to the window model, so the view drops them first; only then can the
    // model be destroyed.
    void TearDown() override {
        view.setSource(QUrl());
        window.reset();
    }
    // Members are built in this order, and it matters: the application object has to exist before
    // a QQuickView is made, and the theme before the window model that takes it. Destruction runs
    // the other way round.
    QGuiApplication& app = testing::app();
    testing::ScratchDefaults defaults;
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    QQuickView view;
};

// Pins the fixed sizes of the bar's parts, then clicks over the whole body of an inactive pill to
// show that no spot on it is dead or closes a tab.
TEST_F(UnifiedBarViewTest, PillsChipsAndControlsHaveTheirSizesAndSelectTabs) {
    show(WorkspaceState::preview());
    window->setProperty("currentBranch", "feature/pane-split");
    QTest::qWait(10);
    EXPECT_EQ(view.rootObject()->height(), 42);
    auto* section = find("UnifiedBarWorkspaceSection");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->width(), 240);
    ASSERT_NE(find("UnifiedBarBranch"), nullptr);

    // The inactive pill's own button spans its visible body, 26 high inside the 28-point pill.
    auto* target = find("TabHitTarget_opencode");
    ASSERT_NE(target, nullptr);
    EXPECT_NEAR(target->height(), 26, 0.5);
    // The lower bound also serves the clicks further down, which go as far as x = 28 and must
    // still land on the pill.
    EXPECT_GE(target->width(), 30);
    EXPECT_LE(target->width(), 170);
    EXPECT_EQ(find("TabPill_atlas")->height(), 28);
    for (const char* name : {"AgentChip_claude", "AgentChip_codex", "AgentChip_kimi"}) {
        auto* chip = find(name);
        ASSERT_NE(chip, nullptr) << name;
        EXPECT_EQ(chip->height(), 24);
    }
    EXPECT_EQ(find("NewPanePlus")->width(), 28);
    EXPECT_EQ(find("NewPanePlus")->height(), 24);
    EXPECT_EQ(find("NewPaneMenu")->width(), 16);
    EXPECT_EQ(find("BlockedBell"), nullptr);  // nothing blocked
    ASSERT_NE(find("WorkflowsButton"), nullptr);

    // A picture is saved only when the environment variable names a folder; the checks do not
    // depend on it.
    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS")) view.grabWindow().save(QString(shots) + "/top-bar.png");

    // Clicks near the pill's left edge, top to bottom, select it and never close a tab.
    for (double x : {4.0, 16.0, 28.0})
        for (double y : {4.0, 13.0, 22.0}) {
            {
                // The pills are laid out again in the frame that shows the selection.
                QSignalSpy drawn(&view, &QQuickWindow::frameSwapped);
                // The spy is created before the selection changes, so a frame drawn at once is not
                // missed. The outcome of the wait is not checked: a round that brings no new frame
                // goes on after five seconds.
                window->selectTab("atlas");
                drawn.wait(5000);
            }
            // Looked up anew each round instead of keeping a pointer across the change of
            // selection.
            auto* t = find("TabHitTarget_opencode");
            QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(t, x, y).toPoint());
            QTest::qWait(10);
            EXPECT_EQ(atlas().selectedTabID, "opencode") << x << "," << y;
            // The preview's space has two tabs, so a count of two after each of the nine clicks
            // shows that none of them hit a close button.
            EXPECT_EQ(atlas().tabs.size(), 2u);
        }

    // The close button of an inactive pill asks to close that tab without selecting it.
    window->selectTab("atlas");
    QTest::qWait(10);
    click(find("TabCloseButton_opencode"));
    // The click only records which tab is to be closed; the tab itself is not expected to go here.
    EXPECT_EQ(window->tabCloseRequest, "opencode");
    EXPECT_EQ(atlas().selectedTabID, "atlas");
}

// Follows one name through its three forms: what is typed, what is stored in the tab, and what the
// field shows once editing ends. In the preview, index 0 is opencode and index 1 is atlas.
TEST_F(UnifiedBarViewTest, TheActivePillRenamesInPlace) {
    show(WorkspaceState::preview());
    auto* field = find("TabNameField");
    ASSERT_NE(field, nullptr);
    click(field);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(atlas().selectedTabID, "atlas");
    // Selecting all and deleting leaves the field empty, and an empty name is stored as
    // "Untitled".
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(atlas().tabs[1].name, "Untitled");
    // The name is stored at each keystroke with the blanks at its ends removed, while the field
    // keeps them. Writing the trimmed name back during typing would swallow a space typed between
    // two words.
    for (char c : std::string("  Review ")) QTest::keyClick(&view, c);
    EXPECT_EQ(atlas().tabs[1].name, "Review");
    EXPECT_EQ(field->property("text").toString(), "  Review ");  // the caret stays where the user typed
    // Return ends the edit, and only then does the field take over the stored name.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), "Review");

    // The pill selected next has the field, with its own name, and renames its own tab.
    click(find("TabHitTarget_opencode"));
    ASSERT_EQ(atlas().selectedTabID, "opencode");
    auto* other = find("TabNameField");
    ASSERT_NE(other, nullptr);
    // Both pills use the same object name for their field, so the ancestor check proves that the
    // field found now belongs to the newly selected pill.
    EXPECT_TRUE(find("TabPill_opencode")->isAncestorOf(other));
    EXPECT_EQ(other->property("text").toString().toStdString(), atlas().tabs[0].name);
    click(other);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    // Typed over the selected text, so no separate deletion is needed. The check on the other tab
    // afterwards shows that the earlier rename was left alone.
    for (char c : std::string("Notes")) QTest::keyClick(&view, c);
    EXPECT_EQ(atlas().tabs[0].name, "Notes");
    EXPECT_EQ(atlas().tabs[1].name, "Review");
}

// Moving and closing act on the tab whose menu it is, while stepping to the previous or next tab
// starts from the selected tab.
TEST_F(UnifiedBarViewTest, ContextMenuMovesAndSelectsRelativeToTheSelectedTab) {
    WorkspaceState state = WorkspaceState::preview();
    state.spaces[0].tabs = {WorkspaceTab::make("A", "A"), WorkspaceTab::make("B", "B"), WorkspaceTab::make("C", "C"),
                            WorkspaceTab::make("D", "D")};
    // A is selected, and it stays so through the moves; the stepping checks below count from it.
    state.spaces[0].selectedTabID = "A";
    show(state);
    auto order = [&] {
        std::string out;
        for (const auto& t : atlas().tabs) out += t.id;
        return out;
    };
    // From ABCD, moving B right swaps it with C and gives ACBD.
    bar()->performTabMenu("B", "moveRight");
    EXPECT_EQ(order(), "ACBD");
    // A is already first and D already last, so both moves must leave the order alone instead of
    // wrapping round.
    bar()->performTabMenu("A", "moveLeft");
    bar()->performTabMenu("D", "moveRight");
    EXPECT_EQ(order(), "ACBD");
    bar()->performTabMenu("C", "previousTab");  // from the selected A, wrapping to the last
    EXPECT_EQ(atlas().selectedTabID, "D");
    // The selection is now D, the last tab, so the next one wraps to A. Counted from A, whose menu
    // this is, it would have been C.
    bar()->performTabMenu("A", "nextTab");
    EXPECT_EQ(atlas().selectedTabID, "A");
    bar()->performTabMenu("C", "close");
    EXPECT_EQ(window->tabCloseRequest, "C");

    // The menu a secondary click opens holds the items in order.
    // The moved pills are laid out again before the click lands on one.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* b = find("TabPill_B");
        auto* c = find("TabPill_C");
        return b && c && b->mapToScene({0, 0}).x() > c->mapToScene({0, 0}).x();
    }, 5000));
    click(find("TabPill_B"), Qt::RightButton);
    // The menu is looked up as a QObject child because a popup is not an item in the bar's visual
    // tree, where find() looks.
    QObject* menu = view.rootObject()->findChild<QObject*>("TabContextMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->property("visible").toBool());
    // Five entries and two separators: B has no orchestration config, so this is the plain menu.
    EXPECT_EQ(menu->property("count").toInt(), 7);
    EXPECT_EQ(menu->property("tabID").toString(), "B");
}

// Many tabs in a narrow bar: the strip scrolls instead of running under the buttons, the selected
// pill is in view with its name cut at the end, and a secondary click on it opens its menu.
TEST_F(UnifiedBarViewTest, AnOverflowingStripScrollsToTheSelectedTabAndKeepsOffTheButtons) {
    WorkspaceState state = WorkspaceState::preview();
    state.spaces[0].tabs.clear();
    // Twelve short names and one long one are more than 900 points can hold. With the last tab
    // selected the strip has to scroll, which pushes the first pill out of view.
    for (int i = 0; i < 12; ++i)
        state.spaces[0].tabs.push_back(WorkspaceTab::make("T" + std::to_string(i), "tab number " + std::to_string(i)));
    state.spaces[0].tabs.push_back(WorkspaceTab::make("L", "Power quick rename of a tab whose title is long"));
    state.spaces[0].selectedTabID = "L";
    show(state, 900);
    // Waits until the buttons have a width, because comparing edges before the first layout would
    // compare zeros.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* laidOut = find("UnifiedBarButtons");
        return laidOut && laidOut->width() > 0 && find("TabPill_L");
    }, 10000));
    auto* group = find("UnifiedTabGroup");
    auto* rail = find("UnifiedTabRail");
    auto* buttons = find("UnifiedBarButtons");
    ASSERT_TRUE(group && rail && buttons);
    auto left = [](QQuickItem* i) { return i->mapToScene({0, 0}).x(); };
    auto right = [&](QQuickItem* i) { return left(i) + i->width(); };
    EXPECT_LE(right(find("UnifiedTabStrip")), left(buttons));
    EXPECT_TRUE(find("UnifiedTabStrip")->clip());
    EXPECT_LE(right(group), left(buttons));
    // In view means whole: both edges of the pill lie within the rail, with half a point allowed
    // for rounding.
    auto inView = [&](const QString& id) {
        QQuickItem* pill = find("TabPill_" + id);
        return pill && left(pill) >= left(rail) - 0.5 && right(pill) <= right(rail) + 0.5;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return inView("L"); }, 2000));
    EXPECT_FALSE(inView("T0"));

    // The selected name shows its beginning, cut at its end.
    auto* shown = find("TabNameShown");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("text").toString(), "Power quick rename of a tab whose title is long");
    EXPECT_EQ(shown->property("elide").toInt(), int(Qt::ElideRight));
    EXPECT_TRUE(shown->property("truncated").toBool());
    EXPECT_NEAR(left(shown), left(find("TabNameField")), 0.5);

    // Right on the selected pill's name: its menu.
    click(find("TabNameField"), Qt::RightButton);
    QObject* menu = view.rootObject()->findChild<QObject*>("TabContextMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->property("visible").toBool());
    EXPECT_EQ(menu->property("tabID").toString(), "L");
    // Closes the menu so that it does not take the input that follows, while the pointer stays
    // where it was over the pill.
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::qWait(20);

    // Selecting the first tab with the pointer still on the menu's pill brings it into view, and
    // the pills' hover reports never re-enter the model's update.
    static QStringList* sink = nullptr;
    QStringList warnings;
    sink = &warnings;
    // Installed just round the selection. While it is in place it collects warnings and passes no
    // message on.
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && sink) sink->append(text);
    });
    window->selectTab("T0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return inView("T0"); }, 2000));
    // The old handler goes back before the list goes out of scope, and the pointer is cleared, so
    // no later message can reach a dead list.
    qInstallMessageHandler(previous);
    sink = nullptr;
    // Qt Quick reports a binding that sets itself off again as a "Binding loop" warning, and this
    // is the only trace such a re-entry leaves here.
    EXPECT_TRUE(warnings.filter("Binding loop").isEmpty()) << warnings.join('\n').toStdString();
    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS")) view.grabWindow().save(QString(shots) + "/top-bar-overflow.png");
}

// A strip of many tabs: its first frame draws every pill in the rail's view whole, without making
// the ones out of view; those are made right after it, and each one scrolled to takes a click.
TEST_F(UnifiedBarViewTest, ManyTabsFirstFrameMakesThePillsInViewAndTheRestRightAfter) {
    WorkspaceState state = WorkspaceState::preview();
    state.spaces[0].tabs.clear();
    const int tabs = 40;
    for (int i = 0; i < tabs; ++i)
        state.spaces[0].tabs.push_back(WorkspaceTab::make("T" + std::to_string(i), "tab number " + std::to_string(i)));
    state.spaces[0].selectedTabID = "T0";
    window = std::make_unique<WindowModel>(theme, std::move(state), false, false);
    view.setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 42);
    view.setSource(QUrl("qrc:/Kestrune/TopBar/UnifiedBarView.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    auto left = [](QQuickItem* i) { return i->mapToScene({0, 0}).x(); };
    // The close button stands for the pill's contents: a pill may already have its place in the
    // strip without them.
    auto whole = [&](int i) { return find("TabCloseButton_T" + QString::number(i)) != nullptr; };
    // What each pill was as the first frame was drawn: in the rail's view, and whole.
    struct Seen {
        bool inView = false, whole = false;
    };
    std::vector<Seen> first;
    // The direct connection runs the lambda during the signal itself. Through a queued one, pills
    // made after the frame could be counted as part of it.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        // Later frames are ignored, so the record stays that of the first one.
        if (!first.empty()) return;
        QQuickItem* rail = find("UnifiedTabRail");
        for (int i = 0; i < tabs; ++i) {
            QQuickItem* pill = find("TabPill_T" + QString::number(i));
            Seen seen;
            // Any overlap with the rail counts as in view here, unlike in the other tests. A pill
            // cut by the rail's edge is also seen by the user and so must have its contents.
            seen.inView = pill && rail && left(pill) + pill->width() > left(rail) && left(pill) < left(rail) + rail->width();
            seen.whole = whole(i);
            first.push_back(seen);
        }
    }, Qt::DirectConnection);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.empty(); }, 10000));
    int shown = 0, made = 0;
    for (int i = 0; i < tabs; ++i) {
        shown += first[i].inView;
        made += first[i].whole;
        EXPECT_TRUE(!first[i].inView || first[i].whole) << "T" << i << " was drawn in view without its pill";
    }
    // Without at least three pills in view, the loop above could pass with next to nothing to
    // check.
    EXPECT_GT(shown, 2);
    EXPECT_LT(made, tabs) << "the first frame made the pills out of view too";
    // The rest follow without anything asked of the strip.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (int i = 0; i < tabs; ++i)
            if (!whole(i)) return false;
        return true;
    }, 10000));

    // Scrolled to the end by the wheel, the last pill takes a click and its tab is selected.
    auto* rail = find("UnifiedTabRail");
    ASSERT_NE(rail, nullptr);
    QPoint over = rail->mapToScene({rail->width() / 2, rail->height() / 2}).toPoint();
    // Each wheel step of -120 is one notch towards the end. The loop stops when the right edge of
    // the view is within half a point of the content's end, and the cap of 200 keeps a rail that
    // does not scroll from hanging the test.
    for (int i = 0; i < 200 && rail->property("contentX").toDouble() + rail->width() < rail->property("contentWidth").toDouble() - 0.5; ++i) {
        QWheelEvent wheel(over, view.mapToGlobal(over), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &wheel);
    }
    // The scroll's last step lays the pills out in the next frame: wait for the last one in view.
    QQuickItem* last = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        last = find("TabHitTarget_T" + QString::number(tabs - 1));
        return last && left(last) >= left(rail) - 0.5 && left(last) + last->width() <= left(rail) + rail->width() + 0.5;
    }, 10000));
    // The wait above only records a failure and carries on, so these checks stop the test before a
    // click at a place where the last pill is not.
    ASSERT_NE(last, nullptr);
    ASSERT_GE(left(last), left(rail) - 0.5);
    ASSERT_LE(left(last) + last->width(), left(rail) + rail->width() + 0.5);
    click(last);
    EXPECT_EQ(atlas().selectedTabID, "T" + std::to_string(tabs - 1));
}

// Narrowing the bar: the buttons at the right end and the new-pane control always stay whole;
// the launch chips give way first, then the workspace section narrows, and only then do pills
// scroll out of view. Where no pill scrolls, a click on the first selects it.
TEST_F(UnifiedBarViewTest, AtEveryWidthTheButtonsStayAndTheChipsGiveWayFirst) {
    show(WorkspaceState::preview(), 1200);
    auto left = [](QQuickItem* i) { return i->mapToScene({0, 0}).x(); };
    auto right = [&](QQuickItem* i) { return left(i) + i->width(); };
    auto chipsShown = [&] {
        int n = 0;
        for (const char* name : {"AgentChip_claude", "AgentChip_codex", "AgentChip_kimi"}) n += find(name) != nullptr;
        return n;
    };
    auto inView = [&](const char* id) {
        QQuickItem* pill = find(QString("TabPill_") + id);
        QQuickItem* rail = find("UnifiedTabRail");
        return pill && rail && left(pill) >= left(rail) - 0.5 && right(pill) <= right(rail) + 0.5;
    };
    // The checks per stage sit behind conditions, so a layout that never reached a stage would
    // pass them unnoticed. Each flag must be true at the end to rule that out.
    bool sawSomeChipsGone = false, sawNarrowSection = false, sawOverflow = false;
    for (int width : {1200, 760, 640, 520, 420, 330}) {
        SCOPED_TRACE(width);
        {
            // Watching for the frame starts before the resize, and the wait makes sure that what
            // is measured belongs to the new width.
            QSignalSpy drawn(&view, &QQuickWindow::frameSwapped);
            view.resize(width, 42);
            ASSERT_TRUE(drawn.wait(10000));
        }
        // The selected tab is in view once the rail has scrolled to it (at 330 the rail is
        // narrower than a pill and shows its start).
        const char* selected = atlas().selectedTabID == "atlas" ? "atlas" : "opencode";
        if (width >= 420) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return inView(selected); }, 10000));
        }
        auto* toggle = find("ToggleRightSidebarButton");
        auto* workflows = find("WorkflowsButton");
        auto* launch = find("LaunchGroup");
        auto* group = find("UnifiedTabGroup");
        auto* section = find("UnifiedBarWorkspaceSection");
        ASSERT_TRUE(toggle && workflows && find("NewPanePlus") && launch && group && section);
        EXPECT_LE(right(toggle), width);
        EXPECT_LE(right(find("NewPaneMenu")), left(workflows));
        EXPECT_LE(right(group), left(launch));
        // The launch group follows the pills directly: more than 20 points between them would mean
        // that room is left unused while something else gives way.
        EXPECT_LE(left(launch) - right(group), 20);  // the divider and its gaps only
        EXPECT_LE(right(launch), right(find("UnifiedTabStrip")) + 0.5);
        const bool overflowing = find("UnifiedTabOverflow") != nullptr;
        // The section is 240 wide when it has room; half a point less is still taken as rounding.
        const bool narrowed = section->width() < 240 - 0.5;
        // The section may narrow only after the last chip has gone, so one chip left beside a
        // narrowed section breaks the order.
        if (narrowed) {
            EXPECT_EQ(chipsShown(), 0);
        }
        // Pills may scroll only when the section has already given up its width, down to about 140
        // from 240.
        if (overflowing) {
            EXPECT_LE(section->width(), 140.5);
        }
        if (!overflowing) {
            EXPECT_TRUE(inView("opencode") && inView("atlas"));
        }
        if (width == 1200) {
            EXPECT_EQ(chipsShown(), 3);
            EXPECT_NE(find("LaunchGroupCaption"), nullptr);
            EXPECT_FALSE(narrowed || overflowing);
        }
        // Atlas is selected first so that the click on opencode has something to change. The point
        // lies 4 from the left edge, where a neighbour overlapping the pill would take the click.
        if (width == 520 && !overflowing) {
            window->selectTab("atlas");
            ASSERT_TRUE(QTest::qWaitFor([&] { return find("TabHitTarget_opencode") != nullptr; }, 10000));
            auto* target = find("TabHitTarget_opencode");
            QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(target, 4, target->height() / 2).toPoint());
            EXPECT_TRUE(QTest::qWaitFor([&] { return atlas().selectedTabID == "opencode"; }, 10000));
        }
        // Counts the stage in which chips are missing while the section still has its full width.
        sawSomeChipsGone |= chipsShown() < 3 && !narrowed;
        sawNarrowSection |= narrowed && !overflowing;
        sawOverflow |= overflowing;
    }
    EXPECT_TRUE(sawSomeChipsGone);
    EXPECT_TRUE(sawNarrowSection);
    EXPECT_TRUE(sawOverflow);
}

// A dozen tabs in a half-screen bar: the pills scroll (the wheel turns them too) and the button
// at the rail's end lists every tab; choosing one selects it and brings it into view.
TEST_F(UnifiedBarViewTest, EveryTabIsReachableFromAnOverflowingStrip) {
    WorkspaceState state = WorkspaceState::preview();
    state.spaces[0].tabs.clear();
    for (int i = 0; i < 13; ++i)
        state.spaces[0].tabs.push_back(WorkspaceTab::make("T" + std::to_string(i), "tab number " + std::to_string(i)));
    state.spaces[0].selectedTabID = "T12";
    show(state, 960);
    view.resize(960, 700);  // room below the bar for the menu
    auto left = [](QQuickItem* i) { return i->mapToScene({0, 0}).x(); };
    auto right = [&](QQuickItem* i) { return left(i) + i->width(); };
    auto* rail = find("UnifiedTabRail");
    ASSERT_TRUE(rail);
    auto inView = [&](const QString& id) {
        QQuickItem* pill = find("TabPill_" + id);
        return pill && left(pill) >= left(rail) - 0.5 && right(pill) <= right(rail) + 0.5;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return inView("T12"); }, 10000));
    EXPECT_FALSE(inView("T0"));
    // A pane dropped where a pill is scrolled out of view lands on no tab: the pill reports no
    // width outside the rail.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Presence is tested before the lookups because at() throws for a missing key. T0 must be
        // listed with width zero, while T12, which is in view, reports the full width of its pill.
        const auto& frames = bar()->tabPillFrames();
        return frames.count("T0") && frames.count("T12") && frames.at("T0").width() == 0 &&
               std::abs(frames.at("T12").width() - find("TabPill_T12")->width()) < 0.5;
    }, 10000));
    ASSERT_NE(find("NewPanePlus"), nullptr);
    EXPECT_LE(right(find("UnifiedTabGroup")), left(find("LaunchGroup")));

    // The wheel over the rail scrolls it back towards the first tab.
    double before = rail->property("contentX").toDouble();
    QPoint over = rail->mapToScene({rail->width() / 2, rail->height() / 2}).toPoint();
    // Positive steps scroll back towards the start. The position is read straight after the four
    // events, so the rail has to move without waiting for a frame.
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(over, view.mapToGlobal(over), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &wheel);
    }
    EXPECT_LT(rail->property("contentX").toDouble(), before);

    auto* overflow = find("UnifiedTabOverflowButton");
    ASSERT_NE(overflow, nullptr);
    EXPECT_LE(right(overflow), right(find("UnifiedTabGroup")));
    click(overflow);
    QObject* menu = view.rootObject()->findChild<QObject*>("UnifiedTabOverflowMenu");
    ASSERT_NE(menu, nullptr);
    // A popup counts as opened only when its opening transition is over, so its entries are in
    // their final place for the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 3000));
    // One entry for every tab, including those whose pills are in view at the moment.
    EXPECT_EQ(menu->property("count").toInt(), 13);
    // Starts at the window's content item when called, because the menu's entries are shown in the
    // window's overlay, outside the bar's root item.
    std::function<QQuickItem*(QQuickItem*, const QString&)> walk = [&](QQuickItem* item, const QString& name) -> QQuickItem* {
        if (item->objectName() == name && item->isVisible()) return item;
        for (auto* child : item->childItems())
            if (auto* found = walk(child, name)) return found;
        return nullptr;
    };
    QQuickItem* first = walk(view.contentItem(), "UnifiedTabOverflowItem_T0");
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(first, first->width() / 2, first->height() / 2).toPoint());
    EXPECT_EQ(atlas().selectedTabID, "T0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return inView("T0"); }, 3000));
    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS")) view.grabWindow().save(QString(shots) + "/top-bar-many.png");
}

TEST_F(UnifiedBarViewTest, ChipsLaunchIntoTheSelectedTabAndTheMenuAddsTabs) {
    // Set before the bar is loaded, so the chips are built from it: codex comes first, the
    // repeated codex adds nothing, and kimi is left out.
    defaults.defaults->setString(PinnedAgents::defaultsKey, "codex,,claude,codex");
    show(WorkspaceState::preview());
    EXPECT_EQ(find("AgentChip_kimi"), nullptr);
    auto* codex = find("AgentChip_codex");
    auto* claude = find("AgentChip_claude");
    ASSERT_NE(codex, nullptr);
    ASSERT_NE(claude, nullptr);
    EXPECT_LT(codex->mapToScene({0, 0}).x(), claude->mapToScene({0, 0}).x());

    click(claude);
    // The reference is used only before the tabs are added below, since growing the list may move
    // its elements.
    const WorkspaceTab& tab = atlas().tabs[1];
    ASSERT_EQ(tab.panes.size(), 1u);
    EXPECT_EQ(tab.panes[0].kind, K::claude);
    // The launched pane is marked to start by itself and becomes the tab's selected pane, while
    // the selected tab stays the same.
    EXPECT_TRUE(tab.panes[0].autoStart);
    EXPECT_EQ(tab.selectedPaneID, tab.panes[0].id);
    EXPECT_EQ(atlas().selectedTabID, "atlas");

    // Added twice to show that equal names are allowed while the ids differ, and that the tab
    // added last is the one selected.
    bar()->addEmptyTab();
    bar()->addEmptyTab();
    ASSERT_EQ(atlas().tabs.size(), 4u);
    EXPECT_EQ(atlas().tabs[2].name, "New Tab");
    EXPECT_EQ(atlas().tabs[3].name, "New Tab");
    EXPECT_NE(atlas().tabs[2].id, atlas().tabs[3].id);
    EXPECT_EQ(atlas().selectedTabID, atlas().tabs[3].id);

    // These two commands leave the bar as signals of the shared command object. The spies are in
    // place before the calls, so the counts cover exactly the one call and the two clicks.
    QSignalSpy addHermes(&AppCommands::shared(), &AppCommands::addHermes);
    QSignalSpy toggles(&AppCommands::shared(), &AppCommands::toggleRightSidebar);
    bar()->addHermes();
    click(find("ToggleRightSidebarButton"));
    click(find("ToggleRightSidebarButton"));
    EXPECT_EQ(addHermes.count(), 1);
    EXPECT_EQ(toggles.count(), 2);

    click(find("NewPanePlus"));
    EXPECT_TRUE(window->property("showPalette").toBool());
}

// The chevron's menu opens a memory-graph pane beside the selected pane, and selects it.
TEST_F(UnifiedBarViewTest, TheNewPaneMenuOpensAMemoryGraphPane) {
    show(WorkspaceState::preview());
    view.resize(view.width(), 320);  // room below the bar for the menu
    // Copied rather than referenced, because the click below changes the state it comes from.
    const std::string tabID = atlas().selectedTabID;
    const size_t before = atlas().tab(tabID)->panes.size();
    click(find("NewPaneMenuButton"));
    QQuickItem* item = nullptr;
    std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* i) -> QQuickItem* {
        if (i->objectName() == "NewPaneMemoryGraph" && i->isVisible()) return i;
        for (auto* child : i->childItems())
            if (auto* found = walk(child)) return found;
        return nullptr;
    };
    // The entry is stored by the condition itself, and a height above zero is required as well: an
    // entry not yet laid out has no centre to click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (item = walk(view.contentItem())) && item->height() > 0; }, 2000));
    EXPECT_EQ(item->property("text").toString(), "Memory graph");
    click(item);
    // Fetched again after the click, so the new pane is seen whether or not the tab was moved in
    // memory.
    const WorkspaceTab& tab = *atlas().tab(tabID);
    ASSERT_EQ(tab.panes.size(), before + 1);
    EXPECT_EQ(tab.panes.back().kind, K::graph);
    EXPECT_EQ(tab.selectedPaneID, tab.panes.back().id);
    EXPECT_EQ(atlas().selectedTabID, tabID);
}

TEST_F(UnifiedBarViewTest, TheBellCountsBlockedAgentsAndJumps) {
    WorkspaceState state = WorkspaceState::preview();
    std::string blocked;
    // Both agents land in the tab selected in the preview, which is atlas, as the jump at the end
    // shows. The variable ends up with the id of the second.
    for (int i = 0; i < 2; ++i) {
        blocked = state.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
        state.updateAgentPaneStatus(blocked, S::blocked);
    }
    // Selecting the other tab means that the jump has to change the tab and not only the pane.
    state.selectTab("opencode");
    show(state);
    auto* bell = find("BlockedBellButton");
    ASSERT_NE(bell, nullptr);
    EXPECT_EQ(find("BlockedBellCount")->property("text").toString(), "2");
    EXPECT_EQ(bell->width(), 30);
    EXPECT_EQ(bell->height(), 24);
    // Held down it dims; released it jumps once.
    QPoint centre = at(bell, 15, 12).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(find("BlockedBell")->property("bellPressed").toBool());
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_FALSE(find("BlockedBell")->property("bellPressed").toBool());
    EXPECT_EQ(atlas().selectedTabID, "atlas");
    ASSERT_NE(window->state().selectedTab(), nullptr);
    // Either of the two blocked agents will do: the check is on the status of the selected pane,
    // not on its id.
    EXPECT_EQ(window->state().findPane(*window->state().selectedTab()->selectedPaneID)->status, S::blocked);
}

// A reported status redoes its own tab's pill, and only its status: the other pills, names and
// help for closing stay as they are.
TEST_F(UnifiedBarViewTest, AStatusRedoesOnlyItsTabsPillStatus) {
    WorkspaceState state = WorkspaceState::preview();
    state.selectTab("opencode");
    // Added while opencode is selected, so this agent belongs to that tab; the codex one goes to
    // atlas. A later report for the first must leave the atlas pill untouched.
    const std::string agent = state.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    state.selectTab("atlas");
    state.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
    show(state);
    TabPillListModel* pills = bar()->tabs();
    // Returns a copy of the row, which lets the atlas row be kept as a snapshot and compared after
    // the change. An unknown id gives an empty row.
    auto pill = [&](const char* id) {
        for (const auto& r : pills->rows())
            if (r.id == id) return r;
        return TabPillListModel::Row{};
    };
    const auto atlasBefore = pill("atlas");
    std::vector<std::pair<QString, QList<int>>> told;
    int reset = 0;
    // Connected after the bar has loaded, so the changes made while it was being built are not
    // recorded.
    QObject::connect(pills, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                         told.push_back({pills->rows()[size_t(from.row())].id, roles});
                     });
    QObject::connect(pills, &QAbstractItemModel::modelReset, [&] { ++reset; });
    window->statusHandler().handle(agent, S::blocked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill("opencode").status == "blocked"; }, 5000));
    // One signal in all: a second, even for the same pill, would mean that work was done twice.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "opencode");
    QList<int> roles = told[0].second;
    // Sorting makes the order in which the model names the roles irrelevant. The expected list has
    // to be written in ascending order of role value to match.
    std::sort(roles.begin(), roles.end());
    EXPECT_EQ(roles, (QList<int>{TabPillListModel::StatusRole, TabPillListModel::StatusColorRole, TabPillListModel::HelpRole}));
    EXPECT_EQ(reset, 0);
    EXPECT_EQ(pill("opencode").help, "opencode — blocked");
    EXPECT_EQ(pill("atlas"), atlasBefore);
    // What the pill and the bell show follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("BlockedBellCount") != nullptr; }, 5000));
    EXPECT_EQ(find("BlockedBellCount")->property("text").toString(), "1");
    EXPECT_EQ(find("TabPill_opencode")->property("status").toString(), "blocked");
    EXPECT_EQ(find("TabPill_opencode")->property("statusColor").value<QColor>(), pill("opencode").statusColor);
}

// The pane drag learns where each pill is in the window, and forgets a pill that is gone.
TEST_F(UnifiedBarViewTest, PillFramesReachThePaneDrag) {
    show(WorkspaceState::preview());
    PaneDragController drag;
    // The controller is handed over after the pills have been laid out, and the checks below do
    // not wait, so the bar must pass on the frames it already knows as well as later changes.
    view.rootObject()->setProperty("dragController", QVariant::fromValue(&drag));
    auto* pill = find("TabPill_opencode");
    ASSERT_NE(pill, nullptr);
    // Taken while opencode is in the first place. After that tab is closed, the same x is where
    // the atlas pill is expected.
    QRectF frame = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
    ASSERT_EQ(drag.tabPills.count("opencode"), 1u);
    EXPECT_DOUBLE_EQ(drag.tabPills["opencode"].x, frame.x());
    EXPECT_DOUBLE_EQ(drag.tabPills["opencode"].width, frame.width());
    EXPECT_EQ(drag.tabPills.count("atlas"), 1u);
    window->change([](WorkspaceState& s) { s.closeTab("opencode"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return drag.tabPills.count("opencode") == 0 && drag.tabPills.count("atlas") == 1 &&
                                             drag.tabPills["atlas"].x == frame.x(); }, 5000));
    // Repeats the parts of the wait one by one, so that a timeout shows which of them did not
    // hold.
    EXPECT_EQ(drag.tabPills.count("opencode"), 0u);
    ASSERT_EQ(drag.tabPills.count("atlas"), 1u);
    // The remaining pill moved left and reported its new place.
    EXPECT_DOUBLE_EQ(drag.tabPills["atlas"].x, frame.x());
}

// With a selected space id that matches nothing, the strip, the workflows button and the bell must
// all be gone, leaving the section with its placeholder name.
TEST_F(UnifiedBarViewTest, WithoutASelectedWorkspaceOnlyTheNameShows) {
    WorkspaceState state = WorkspaceState::preview();
    state.selectedSpaceID = "nowhere";
    std::string id = state.spaces[1].tabs[0].id;
    show(state);
    EXPECT_EQ(find("UnifiedBarWorkspaceName")->property("text").toString(), "No workspace");
    EXPECT_EQ(find("UnifiedTabStrip"), nullptr);
    EXPECT_EQ(find("WorkflowsButton"), nullptr);
    EXPECT_EQ(find("BlockedBell"), nullptr);

    // The collapsed sidebar narrows the workspace section at once.
    defaults.defaults->setBool("Kestrune.sidebarCollapsed", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find("UnifiedBarWorkspaceSection")->width() == 48; }, 5000))
        << find("UnifiedBarWorkspaceSection")->width();
}

}  // namespace
}  // namespace kestrune
