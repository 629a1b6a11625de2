#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cstdlib>

#include "../DesignSystem/AppFixture.h"
#include "Agents/AgentModels.h"
#include "TopBar/LaunchPaletteController.h"
#include "TopBar/PaletteKeyMonitor.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;

AgentLaunchProfile profile(std::string id, K kind) {
    AgentLaunchProfile p;
    p.id = id;
    p.name = "Agent " + id;
    p.kind = kind;
    return p;
}

// Rows A (claude), B (codex), C (kimi) and the shell, as the owner would pass them.
std::vector<AgentLaunchProfile> threeAgentsAndAShell() {
    return {profile("shell", K::terminal), profile("A", K::claude), profile("B", K::codex), profile("C", K::kimi)};
}

struct Calls {
    std::vector<TaskLaunchRequest> launches;
    std::vector<ComparisonLaunchRequest> comparisons;
    int cancels = 0;
};

LaunchPaletteController::Inputs inputsFor(Calls& calls, std::vector<AgentLaunchProfile> profiles,
                                          std::optional<std::string> prefill = std::nullopt, bool worktree = false) {
    LaunchPaletteController::Inputs in;
    in.profiles = std::move(profiles);
    in.prefill = std::move(prefill);
    in.defaultInWorktree = worktree;
    in.onLaunch = [&calls](const TaskLaunchRequest& r) { calls.launches.push_back(r); };
    in.onCompare = [&calls](const ComparisonLaunchRequest& r) { calls.comparisons.push_back(r); };
    in.onCancel = [&calls] { ++calls.cancels; };
    return in;
}

std::vector<std::string> ids(const std::vector<AgentLaunchProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.id);
    return out;
}

TEST(LaunchPalette, SelectionLaunchAndTask) {
    testing::app();
    Calls calls;
    LaunchPaletteController palette(inputsFor(calls, threeAgentsAndAShell(), std::string("  fix the build \n")));
    EXPECT_EQ(palette.task(), "  fix the build \n");
    EXPECT_EQ(ids(palette.selectable()), (std::vector<std::string>{"A", "B", "C", "shell"}));
    palette.move(-1);
    EXPECT_EQ(palette.selectedIndex(), 0);
    for (int i = 0; i < 5; ++i) palette.move(+1);
    EXPECT_EQ(palette.selectedIndex(), 3);
    palette.launch(true);
    ASSERT_EQ(calls.launches.size(), 1u);
    EXPECT_EQ(calls.launches[0].profile.id, "shell");
    EXPECT_EQ(calls.launches[0].task, "fix the build");
    EXPECT_TRUE(calls.launches[0].inWorktree);
    EXPECT_FALSE(calls.launches[0].paneName);
    EXPECT_EQ(calls.launches[0].model, "");

    // A blank task launches with none; identical state still makes a new request.
    palette.setTask(" \n\t ");
    palette.launch(false);
    palette.launch(false);
    ASSERT_EQ(calls.launches.size(), 3u);
    EXPECT_EQ(calls.launches[1].task, "");
    EXPECT_FALSE(calls.launches[1] == calls.launches[2]);

    // No profiles: nothing moves, launches or toggles.
    Calls none;
    LaunchPaletteController empty(inputsFor(none, {}));
    EXPECT_EQ(empty.task(), "");
    empty.move(+1);
    empty.launchDefault();
    empty.toggleCompareSelection();
    empty.launchCompare();
    EXPECT_TRUE(none.launches.empty());
    EXPECT_TRUE(none.comparisons.empty());
}

TEST(LaunchPalette, ComparisonPicksAndFooter) {
    testing::app();
    Calls calls;
    std::vector<AgentLaunchProfile> profiles{profile("A", K::claude), profile("B", K::codex), profile("C", K::kimi),
                                             profile("D", K::grok),   profile("E", K::opencode), profile("shell", K::terminal)};
    LaunchPaletteController palette(inputsFor(calls, profiles));
    const std::string hint = "Enter launch · Super+Enter in worktree · Esc cancel";
    EXPECT_EQ(palette.footerHint(), hint + " · Tab pick agents to compare");

    // The shell cannot be picked.
    palette.toggleCompareAt(5);
    EXPECT_EQ(palette.footerHint(), hint + " · Tab pick agents to compare");

    // Picked C then A: one pick compares nothing, two go in row order.
    palette.toggleCompareAt(2);
    palette.launchCompare();
    EXPECT_TRUE(calls.comparisons.empty());
    palette.toggleCompareAt(0);
    EXPECT_EQ(palette.footerHint(), hint + " · Alt+Enter compare (2)");
    palette.setTask("  race  ");
    palette.launchCompare();
    ASSERT_EQ(calls.comparisons.size(), 1u);
    EXPECT_EQ(ids(calls.comparisons[0].profiles), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(calls.comparisons[0].task, "race");

    // Five picks show five and send the first four; a second toggle removes a pick.
    for (int i : {1, 3, 4}) palette.toggleCompareAt(i);
    EXPECT_EQ(palette.footerHint(), hint + " · Alt+Enter compare (5)");
    palette.launchCompare();
    EXPECT_EQ(ids(calls.comparisons.back().profiles), (std::vector<std::string>{"A", "B", "C", "D"}));
    palette.toggleCompareAt(4);
    EXPECT_FALSE(palette.isPicked("E"));

    Calls other;
    LaunchPaletteController worktree(inputsFor(other, profiles, std::nullopt, true));
    EXPECT_EQ(worktree.footerHint(), "Enter in worktree · Super+Enter in current tab · Esc cancel · Tab pick agents to compare");
}

TEST(LaunchPalette, ModelsPerRowAndTheCustomPrompt) {
    testing::app();
    Calls calls;
    LaunchPaletteController palette(inputsFor(calls, threeAgentsAndAShell()));
    auto* rows = palette.rows();
    auto role = [&](int row, int r) { return rows->data(rows->index(row, 0), r); };

    palette.chooseModel(0, 2);  // claude: Default, Opus, Sonnet…
    EXPECT_EQ(role(0, LaunchPaletteRowModel::ModelLabelRole).toString(), "Sonnet");
    palette.launchDefault();
    EXPECT_EQ(calls.launches.back().model, "sonnet");
    palette.move(+1);
    palette.launchDefault();
    EXPECT_EQ(calls.launches.back().model, "");

    EXPECT_EQ(LaunchPaletteController::modelLabel(K::codex, "xhigh"), "gpt-5.5 · xhigh");
    EXPECT_EQ(LaunchPaletteController::modelLabel(K::codex, "my-model"), "my-model");

    // Custom: opened with the row's token, "Use" stores the trimmed text, blank is the default.
    palette.openCustomModel(0);
    EXPECT_TRUE(palette.customModelOpen());
    EXPECT_EQ(palette.customModelQText(), "sonnet");
    palette.setCustomModelQText("  exp-1 ");
    palette.useCustomModel();
    EXPECT_FALSE(palette.customModelOpen());
    EXPECT_EQ(role(0, LaunchPaletteRowModel::ModelLabelRole).toString(), "exp-1");
    palette.openCustomModel(0);
    palette.setCustomModelQText("   ");
    palette.dismissCustomModel();
    EXPECT_EQ(palette.rowModels().at("A"), "exp-1");
    palette.openCustomModel(0);
    palette.setCustomModelQText("   ");
    palette.useCustomModel();
    EXPECT_FALSE(role(0, LaunchPaletteRowModel::HasModelRole).toBool());
    // An effort preset's row opens the prompt with the model it runs, not the effort's word.
    palette.chooseModel(1, 1);  // codex: Default, gpt-5.5 · low…
    palette.openCustomModel(1);
    EXPECT_EQ(palette.customModelQText(), "gpt-5.5");
    palette.dismissCustomModel();
    EXPECT_EQ(palette.rowModels().at("B"), "low");

    // The shell and hermes rows have no model menu; the shell is named for what it does.
    EXPECT_FALSE(role(3, LaunchPaletteRowModel::SupportsModelRole).toBool());
    EXPECT_EQ(role(3, LaunchPaletteRowModel::NameRole).toString(), "plain shell here");
    EXPECT_EQ(role(0, LaunchPaletteRowModel::ToggleLabelRole).toString(), "Add Agent A to comparison");
    palette.toggleCompareAt(0);
    EXPECT_EQ(role(0, LaunchPaletteRowModel::ToggleLabelRole).toString(), "Remove Agent A from comparison");

    // Hover: leaving a row clears the hover only when it is still that row's.
    palette.hoverEntered(1);
    palette.hoverEntered(2);
    palette.hoverLeft(1);
    EXPECT_EQ(palette.hoveredIndex(), 2);
    palette.hoverLeft(2);
    EXPECT_FALSE(palette.hoveredIndex());
}

TEST(LaunchPalette, RecentSessions) {
    testing::app();
    Calls calls;
    auto in = inputsFor(calls, threeAgentsAndAShell());
    for (int i = 0; i < 7; ++i) {
        AgentSessionRecord r;
        r.id = "r" + std::to_string(i);
        if (i != 1) r.title = i == 2 ? std::string("   ") : "  session " + std::to_string(i) + " ";
        in.recents.push_back(r);
    }
    LaunchPaletteController palette(std::move(in));
    EXPECT_EQ(palette.recentTitles(),
              (QStringList{"session 0", "session 3", "session 4", "session 5", "session 6"}));
    palette.setFieldFocused(false);
    palette.pickRecent(1);
    EXPECT_EQ(palette.task(), "session 3");
    EXPECT_TRUE(palette.fieldFocused());
    EXPECT_TRUE(calls.launches.empty());
}

TEST(PaletteKeyMonitor, WhatEachKeyDoes) {
    using A = PaletteKeyMonitor::Action;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        A action;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, A::launch},
        {Qt::Key_Enter, Qt::KeypadModifier, A::launch},
        {Qt::Key_Return, Qt::ShiftModifier, A::launch},
        {Qt::Key_Return, Qt::MetaModifier, A::launchWorktree},
        {Qt::Key_Return, Qt::MetaModifier | Qt::AltModifier, A::launchWorktree},
        {Qt::Key_Return, Qt::AltModifier, A::compare},
        {Qt::Key_Tab, Qt::NoModifier, A::toggleCompare},
        {Qt::Key_Backtab, Qt::ShiftModifier, A::toggleCompare},
        {Qt::Key_Escape, Qt::NoModifier, A::cancel},
        {Qt::Key_Down, Qt::ShiftModifier, A::moveDown},
        {Qt::Key_Up, Qt::NoModifier, A::moveUp},
        {Qt::Key_A, Qt::NoModifier, A::none},
        {Qt::Key_Space, Qt::NoModifier, A::none},
        {Qt::Key_Left, Qt::NoModifier, A::none},
        {Qt::Key_Backspace, Qt::NoModifier, A::none},
        {Qt::Key_M, Qt::AltModifier, A::modelMenu},
        {Qt::Key_Menu, Qt::NoModifier, A::modelMenu},
        {Qt::Key_M, Qt::NoModifier, A::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaletteKeyMonitor::actionFor(c.key, c.modifiers), c.action) << c.key << " " << c.modifiers;
}

// The palette view in a window, driven by keys and clicks as a user would.
class LaunchPaletteViewTest : public ::testing::Test {
protected:
    void show(LaunchPaletteController& controller) {
        view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(900, 700);
        view.setSource(QUrl("qrc:/Kestrune/TopBar/LaunchPaletteView.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(20);
    }
    // Delegates are found through the item tree, not the object tree.
    QQuickItem* find(const QString& name) {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == name) return item;
            for (auto* child : item->childItems())
                if (auto* found = walk(child)) return found;
            return nullptr;
        };
        return walk(view.rootObject());
    }
    void TearDown() override { view.setSource(QUrl()); }
    QGuiApplication& app = testing::app();  // before the window
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&view, Qt::Key(k), m); }
    QQuickView view;
};

TEST_F(LaunchPaletteViewTest, TheKeyboardAloneTypesPicksAndLaunches) {
    testing::app();
    Calls calls;
    auto controller = std::make_unique<LaunchPaletteController>(inputsFor(calls, threeAgentsAndAShell()));
    show(*controller);
    for (char c : std::string("fix it")) QTest::keyClick(&view, c);
    EXPECT_EQ(controller->task(), "fix it");
    key(Qt::Key_Down);
    EXPECT_EQ(controller->selectedIndex(), 1);
    EXPECT_EQ(controller->task(), "fix it");  // the arrows never reach the field
    key(Qt::Key_Tab);
    key(Qt::Key_Up);
    key(Qt::Key_Tab);
    EXPECT_TRUE(controller->isPicked("A"));
    EXPECT_TRUE(controller->isPicked("B"));
    auto* field = find("LaunchPaletteTaskField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    key(Qt::Key_Return, Qt::AltModifier);
    ASSERT_EQ(calls.comparisons.size(), 1u);
    key(Qt::Key_Return);
    ASSERT_EQ(calls.launches.size(), 1u);  // once: the field's own submit does not launch again
    EXPECT_EQ(calls.launches[0].profile.id, "A");
    EXPECT_FALSE(calls.launches[0].inWorktree);
    key(Qt::Key_Return, Qt::MetaModifier);
    EXPECT_TRUE(calls.launches.back().inWorktree);
    key(Qt::Key_Escape);
    EXPECT_EQ(calls.cancels, 1);

    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS"))
        view.grabWindow().save(QString(shots) + "/launch-palette.png");

    // Gone with its controller: the keys are the window's again.
    view.setSource(QUrl());
    controller.reset();
    key(Qt::Key_Escape);
    EXPECT_EQ(calls.cancels, 1);
}

// Each recent session is one readable line, a whole multi-line prompt included, and shown as
// written (a prompt that looks like markup is no blank row); a click puts the whole prompt back
// into the field.
TEST_F(LaunchPaletteViewTest, RecentRowsShowOneLineEach) {
    testing::app();
    Calls calls;
    auto in = inputsFor(calls, threeAgentsAndAShell());
    const std::string prompt = "Run the review workflow\n\nStage one: read the diff\nStage two: write the notes";
    for (auto [id, title] : {std::pair{"r1", std::string("fix the login bug")}, std::pair{"r2", prompt},
                             std::pair{"r3", std::string("<p><br></p>")}}) {
        AgentSessionRecord r;
        r.id = id;
        r.title = title;
        in.recents.push_back(r);
    }
    auto controller = std::make_unique<LaunchPaletteController>(std::move(in));
    show(*controller);
    std::vector<QQuickItem*> rows;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == "LaunchPaletteRecent") rows.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(view.rootObject());
    ASSERT_EQ(rows.size(), 3u);
    std::vector<QString> shown;
    for (QQuickItem* row : rows) {
        QQuickItem* text = nullptr;
        std::function<void(QQuickItem*)> findText = [&](QQuickItem* item) {
            if (!text && item->objectName() == "LaunchPaletteRecentText") text = item;
            for (auto* child : item->childItems()) findText(child);
        };
        findText(row);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->isVisible());
        EXPECT_GT(text->width(), 100);
        EXPECT_EQ(text->property("lineCount").toInt(), 1);
        EXPECT_GT(text->implicitWidth(), 20) << text->property("text").toString().toStdString();
        EXPECT_LT(row->height(), 40);
        shown.push_back(text->property("text").toString());
    }
    EXPECT_EQ(shown, (std::vector<QString>{"fix the login bug",
                                           "Run the review workflow Stage one: read the diff Stage two: write the notes",
                                           "<p><br></p>"}));
    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS")) view.grabWindow().save(QString(shots) + "/palette-recent.png");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, rows[1]->mapToScene({40, rows[1]->height() / 2}).toPoint());
    EXPECT_EQ(controller->task(), prompt);
}

// The arrows go on past the profiles to the action rows and the recent sessions, each drawn
// selected in turn; Return runs an action, or takes a recent task and goes back to the agents.
TEST_F(LaunchPaletteViewTest, TheArrowsReachTheActionAndRecentRows) {
    testing::app();
    Calls calls;
    auto in = inputsFor(calls, threeAgentsAndAShell());
    std::vector<std::string> orchestrated;
    int hermes = 0;
    in.onOrchestrate = [&](const std::string& goal) { orchestrated.push_back(goal); };
    in.onAddHermes = [&] { ++hermes; };
    for (const char* title : {"first recent", "second recent"}) {
        AgentSessionRecord r;
        r.id = title;
        r.title = title;
        in.recents.push_back(r);
    }
    auto controller = std::make_unique<LaunchPaletteController>(std::move(in));
    show(*controller);
    EXPECT_EQ(controller->orchestrateIndex(), 4);
    EXPECT_EQ(controller->addHermesIndex(), 5);
    EXPECT_EQ(controller->firstRecentIndex(), 6);
    std::vector<QQuickItem*> recents;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == "LaunchPaletteRecent") recents.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(view.rootObject());
    ASSERT_EQ(recents.size(), 2u);
    QQuickItem* orchestrate = find("PaletteActionRow_orchestrate");
    QQuickItem* addHermes = find("PaletteActionRow_addHermes");
    ASSERT_TRUE(orchestrate && addHermes);
    // What is drawn selected, in row order: the profile rows, the two actions, the recents.
    auto selectedRows = [&] {
        std::vector<bool> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(controller->rows()->data(controller->rows()->index(i), LaunchPaletteRowModel::SelectedRole).toBool());
        for (QQuickItem* row : {orchestrate, addHermes, recents[0], recents[1]}) out.push_back(row->property("selected").toBool());
        return out;
    };
    for (char c : std::string("ship it")) QTest::keyClick(&view, c);
    for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
    EXPECT_EQ(selectedRows(), (std::vector<bool>{false, false, false, false, true, false, false, false}));
    key(Qt::Key_Tab);  // no comparison pick on an action
    EXPECT_TRUE(controller->comparedProfiles().empty());
    key(Qt::Key_Return);
    EXPECT_EQ(orchestrated, (std::vector<std::string>{"ship it"}));
    key(Qt::Key_Down);
    EXPECT_EQ(selectedRows(), (std::vector<bool>{false, false, false, false, false, true, false, false}));
    key(Qt::Key_Return, Qt::MetaModifier);
    EXPECT_EQ(hermes, 1);
    for (int i = 0; i < 5; ++i) key(Qt::Key_Down);  // stops at the last recent
    EXPECT_EQ(selectedRows(), (std::vector<bool>{false, false, false, false, false, false, false, true}));
    key(Qt::Key_Up);
    key(Qt::Key_Return);
    EXPECT_EQ(controller->task(), "first recent");
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_TRUE(calls.launches.empty());
    key(Qt::Key_Return);
    ASSERT_EQ(calls.launches.size(), 1u);
    EXPECT_EQ(calls.launches[0].profile.id, "A");
    EXPECT_EQ(calls.launches[0].task, "first recent");
    if (const char* shots = std::getenv("KESTRUNE_TEST_SHOTS")) view.grabWindow().save(QString(shots) + "/palette-keys.png");
}

// Typed text that names rows narrows the palette to them and Return takes the best one, with no
// task; text that names nothing is the task of the agent the user highlighted.
TEST_F(LaunchPaletteViewTest, TypedTextThatNamesARowNarrowsToItAndReturnTakesIt) {
    auto named = [](std::string id, std::string name, K kind) {
        AgentLaunchProfile p = profile(std::move(id), kind);
        p.name = std::move(name);
        return p;
    };
    std::vector<AgentLaunchProfile> profiles{named("claude", "claude", K::claude), named("codex", "codex", K::codex),
                                             named("opus", "Claude Opus", K::claude), named("shell", "shell", K::terminal)};
    struct Case {
        std::string typed;
        int downs;                       // arrows pressed before typing
        std::vector<std::string> shown;  // the rows left, the actions as "orchestrate" and "addHermes"
        std::string launched;            // the profile launched, or the action run
        std::string task;
    } cases[] = {
        {"plain shell", 0, {"shell"}, "shell", ""},
        {"Codex", 0, {"codex"}, "codex", ""},
        {"claude", 0, {"claude", "opus"}, "claude", ""},
        {"opus", 0, {"opus"}, "opus", ""},
        {"orch", 0, {"orchestrate"}, "orchestrate", ""},
        {"hermes", 0, {"addHermes"}, "addHermes", ""},
        {"fix the login bug", 1, {"claude", "codex", "opus", "shell", "orchestrate", "addHermes"}, "codex", "fix the login bug"},
        // Named a row while typed, then no more: the highlighted agent gets the whole task.
        {"codex the parser", 2, {"claude", "codex", "opus", "shell", "orchestrate", "addHermes"}, "opus", "codex the parser"},
    };
    for (const auto& c : cases) {
        Calls calls;
        std::string action;
        auto in = inputsFor(calls, profiles);
        in.onOrchestrate = [&](const std::string& goal) { action = "orchestrate:" + goal; };
        in.onAddHermes = [&] { action = "addHermes:"; };
        auto controller = std::make_unique<LaunchPaletteController>(std::move(in));
        show(*controller);
        for (int i = 0; i < c.downs; ++i) key(Qt::Key_Down);
        for (char ch : c.typed) QTest::keyClick(&view, ch);
        EXPECT_EQ(controller->task(), c.typed);
        std::vector<std::string> shown;
        for (const auto& p : profiles) {
            QQuickItem* row = find(QString::fromStdString("LaunchPaletteRow_" + p.id));
            ASSERT_TRUE(row) << p.id;
            if (row->isVisible() && row->height() > 0) shown.push_back(p.id);
        }
        for (const char* a : {"orchestrate", "addHermes"})
            if (find(QString("PaletteActionRow_") + a)->isVisible()) shown.push_back(a);
        EXPECT_EQ(shown, c.shown) << c.typed;
        key(Qt::Key_Return);
        if (c.launched == "orchestrate" || c.launched == "addHermes") {
            EXPECT_TRUE(calls.launches.empty()) << c.typed;
            EXPECT_EQ(action, c.launched + ":" + c.task) << c.typed;
        } else {
            ASSERT_EQ(calls.launches.size(), 1u) << c.typed;
            EXPECT_EQ(calls.launches[0].profile.id, c.launched) << c.typed;
            EXPECT_EQ(calls.launches[0].task, c.task) << c.typed;
        }
        view.setSource(QUrl());
    }
}

// While the text names rows the arrows move over those only; erased, every row is back and the
// selection where the user left it.
TEST_F(LaunchPaletteViewTest, TheArrowsMoveOverTheNamedRowsOnly) {
    Calls calls;
    auto profiles = threeAgentsAndAShell();
    profiles[0].name = "bash";
    auto controller = std::make_unique<LaunchPaletteController>(inputsFor(calls, profiles));
    show(*controller);
    key(Qt::Key_Down);
    EXPECT_EQ(controller->selectedIndex(), 1);
    for (char ch : std::string("agent")) QTest::keyClick(&view, ch);  // every agent row, not the shell
    EXPECT_TRUE(controller->searching());
    EXPECT_EQ(controller->selectedIndex(), 0);
    for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
    EXPECT_EQ(controller->selectedIndex(), 2);  // the last named row, never the hidden shell
    for (int i = 0; i < 5; ++i) key(Qt::Key_Backspace);
    EXPECT_FALSE(controller->searching());
    EXPECT_EQ(controller->selectedIndex(), 1);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(controller->selectedIndex(), 3);
    key(Qt::Key_Return);
    ASSERT_EQ(calls.launches.size(), 1u);
    EXPECT_EQ(calls.launches[0].profile.kind, K::terminal);
    EXPECT_EQ(calls.launches[0].task, "");
}

TEST_F(LaunchPaletteViewTest, ClicksOnTheBackdropCancelAndOnRowsLaunch) {
    testing::app();
    Calls calls;
    LaunchPaletteController controller(inputsFor(calls, threeAgentsAndAShell()));
    show(controller);
    auto* card = find("LaunchPaletteCard");
    ASSERT_NE(card, nullptr);
    QPointF inCard = card->mapToScene(QPointF(card->width() / 2, 8));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, inCard.toPoint());
    EXPECT_EQ(calls.cancels, 0);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(calls.cancels, 1);

    auto* row = find("LaunchPaletteRow_C");
    ASSERT_NE(row, nullptr);
    QPointF onRow = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, onRow.toPoint());
    ASSERT_EQ(calls.launches.size(), 1u);
    EXPECT_EQ(calls.launches[0].profile.id, "C");
    EXPECT_EQ(controller.selectedIndex(), 2);
    view.setSource(QUrl());
}

// The pointer's row is the hovered one, over the row's content or its toggle alike; the gaps
// between rows and the backdrop hover none.
TEST_F(LaunchPaletteViewTest, ThePointersRowIsHovered) {
    Calls calls;
    LaunchPaletteController controller(inputsFor(calls, threeAgentsAndAShell()));
    show(controller);
    auto centre = [&](const char* name) {
        auto* row = find(name);
        EXPECT_NE(row, nullptr);
        return row ? row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint() : QPoint();
    };
    auto indexOf = [&](const char* name) { return find(name)->property("index").toInt(); };
    QTest::mouseMove(&view, centre("LaunchPaletteRow_B"));
    EXPECT_EQ(controller.hoveredIndex(), indexOf("LaunchPaletteRow_B"));
    auto* c = find("LaunchPaletteRow_C");
    QTest::mouseMove(&view, c->mapToScene(QPointF(12, c->height() / 2)).toPoint());  // on its toggle
    EXPECT_EQ(controller.hoveredIndex(), indexOf("LaunchPaletteRow_C"));
    QTest::mouseMove(&view, QPoint(5, 5));
    EXPECT_FALSE(controller.hoveredIndex());
}

// Hundreds of rows: the card keeps every row's height, and only rows inside the window draw
// their content.
TEST_F(LaunchPaletteViewTest, ManyRowsKeepTheirPlacesAndOnlyRowsInTheWindowDraw) {
    Calls calls;
    std::vector<AgentLaunchProfile> many;
    for (int i = 0; i < 300; ++i) many.push_back(profile("p" + std::to_string(i), K::claude));
    LaunchPaletteController controller(inputsFor(calls, many));
    show(controller);
    auto* first = find("LaunchPaletteRow_p0");
    auto* card = find("LaunchPaletteCard");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(card, nullptr);
    EXPECT_GT(card->height(), 300 * first->height());
    int drawn = 0, hidden = 0;
    for (int i = 0; i < 300; ++i) {
        auto* row = find(QString("LaunchPaletteRow_p%1").arg(i));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->height(), first->height());
        const QPointF top = row->mapToScene(QPointF(0, 0));
        const bool inWindow = top.y() + row->height() > 0 && top.y() < view.height();
        const bool content = row->childItems().value(0) && row->childItems().value(0)->isVisible();
        EXPECT_EQ(content, inWindow) << i;
        (content ? drawn : hidden)++;
    }
    EXPECT_GT(drawn, 5);
    EXPECT_GT(hidden, 200);
}

// The model menu opens for the row whose chip was clicked and sets that row's model.
TEST_F(LaunchPaletteViewTest, TheModelMenuSetsTheModelOfItsRow) {
    Calls calls;
    LaunchPaletteController controller(inputsFor(calls, threeAgentsAndAShell()));
    show(controller);
    auto* row = find("LaunchPaletteRow_B");
    ASSERT_NE(row, nullptr);
    QQuickItem* chip = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == "LaunchPaletteModelMenu") chip = item;
        for (auto* child : item->childItems()) walk(child);
    };
    walk(row);
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, chip->mapToScene({chip->width() / 2, chip->height() / 2}).toPoint());
    QObject* menu = view.rootObject()->findChild<QObject*>("LaunchPaletteModelOptions");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->property("visible").toBool());
    EXPECT_TRUE(calls.launches.empty()) << "the chip's click launched its row";
    const auto& presets = AgentModels::presets(AgentPane::Kind::codex);
    ASSERT_GE(presets.size(), 2u);
    EXPECT_EQ(menu->property("count").toInt(), int(presets.size()) + 2);  // the presets, a divider, "Custom…"
    // In order: the presets, then the divider and "Custom…".
    std::vector<std::string> titles;
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* it = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, it), Q_ARG(int, i));
        titles.push_back(it ? it->property("text").toString().toStdString() : "?");
    }
    std::vector<std::string> expected;
    for (const auto& p : presets) expected.push_back(p.label);
    expected.push_back("");
    expected.push_back("Custom…");
    EXPECT_EQ(titles, expected);
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 1));
    ASSERT_NE(item, nullptr);
    QMetaObject::invokeMethod(item, "triggered");
    EXPECT_EQ(controller.rowModels().at("B"), presets[1].token);
    EXPECT_FALSE(controller.rowModels().count("A"));
    view.setSource(QUrl());
}

// The row's toggle and model chip take their own clicks; the model menu has a key; the palette
// opens on an agent that is there to run.
TEST_F(LaunchPaletteViewTest, ToggleChipAndKeyActWithoutLaunchingTheRow) {
    Calls calls;
    auto inputs = inputsFor(calls, threeAgentsAndAShell());
    inputs.isInstalled = [](const AgentLaunchProfile& p) { return p.id != "A"; };
    LaunchPaletteController controller(std::move(inputs));
    show(controller);
    EXPECT_EQ(controller.selectedIndex(), 1) << "a missing agent was preselected";

    auto within = [&](QQuickItem* root, const QString& name) {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!found && item->objectName() == name) found = item;
            for (auto* child : item->childItems()) walk(child);
        };
        walk(root);
        return found;
    };
    auto centre = [](QQuickItem* i) { return i->mapToScene({i->width() / 2, i->height() / 2}).toPoint(); };
    QQuickItem* rowC = find("LaunchPaletteRow_C");
    ASSERT_NE(rowC, nullptr);
    QQuickItem* toggle = within(rowC, "LaunchPaletteCompareToggle");
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre(toggle));
    EXPECT_TRUE(controller.isPicked("C"));
    EXPECT_TRUE(calls.launches.empty()) << "the toggle's click launched its row";

    // Alt+M: the selected row's menu, walked with the arrows; choosing keeps the palette open.
    key(Qt::Key_M, Qt::AltModifier);
    QObject* menu = view.rootObject()->findChild<QObject*>("LaunchPaletteModelOptions");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 3000));
    const int selectedBefore = controller.selectedIndex();
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 3000));
    EXPECT_EQ(controller.selectedIndex(), selectedBefore);
    EXPECT_TRUE(calls.launches.empty());
    EXPECT_TRUE(controller.rowModels().count("B")) << "the menu's choice set no model";
    // The keys are the palette's again: Return launches the preselected, installed row.
    key(Qt::Key_Return);
    ASSERT_EQ(calls.launches.size(), 1u);
    EXPECT_EQ(calls.launches[0].profile.id, "B");
    view.setSource(QUrl());
}

// The custom-model prompt by the keys: reached from the model menu, it opens in its field; Return
// uses the text, Escape closes it, and either way the keys go back to the palette.
TEST_F(LaunchPaletteViewTest, TheCustomModelPromptTakesTheKeyboard) {
    Calls calls;
    LaunchPaletteController controller(inputsFor(calls, threeAgentsAndAShell()));
    show(controller);
    ASSERT_EQ(controller.selectedIndex(), 0);
    key(Qt::Key_Down);  // B, a codex row
    auto focusedName = [&] { return view.activeFocusItem() ? view.activeFocusItem()->objectName() : QString(); };
    auto openCustom = [&] {
        key(Qt::Key_M, Qt::AltModifier);
        QObject* menu = view.rootObject()->findChild<QObject*>("LaunchPaletteModelOptions");
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 3000));
        // Past the presets (the divider takes no stop) to "Custom…".
        for (size_t i = 0; i <= AgentModels::presets(AgentPane::Kind::codex).size(); ++i) key(Qt::Key_Down);
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return focusedName() == "LaunchPaletteCustomModelField"; }, 3000))
            << focusedName().toStdString();
        EXPECT_TRUE(controller.customModelOpen());
    };
    openCustom();
    for (char c : std::string("exp-2")) QTest::keyClick(&view, c);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.customModelOpen(); }, 3000));
    EXPECT_EQ(controller.rowModels().at("B"), "exp-2");

    openCustom();
    // Tab goes on to "Use", which shows that the keyboard has it.
    key(Qt::Key_Tab);
    ASSERT_NE(view.activeFocusItem(), nullptr);
    EXPECT_EQ(view.activeFocusItem()->property("text").toString(), "Use");
    EXPECT_TRUE(view.activeFocusItem()->property("visualFocus").toBool());
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.customModelOpen(); }, 3000));
    EXPECT_EQ(calls.cancels, 0) << "Escape in the prompt closed the palette";
    EXPECT_EQ(controller.rowModels().at("B"), "exp-2");
    key(Qt::Key_Return);
    ASSERT_EQ(calls.launches.size(), 1u);
    EXPECT_EQ(calls.launches[0].profile.id, "B");
}

}  // namespace
}  // namespace kestrune
