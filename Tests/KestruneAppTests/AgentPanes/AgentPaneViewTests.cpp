#include <algorithm>
#include <set>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQmlComponent>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "Orchestration/TransientLaunchProfiles.h"

#include "Agents/AgentInstallCatalog.h"
#include "AgentPanesTestSupport.h"
#include "DesignSystem/SymbolTable.h"
#include "Panes/PaneTerminalView.h"
#include "Remote/SSHTunnel.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using Status = TerminalHost::Status;
using testing::pumpUntil;

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

class AgentPaneViewTest : public testing::AgentPaneTest {
protected:
    void SetUp() override {
        AgentPaneTest::SetUp();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    std::unique_ptr<QQuickView> show(AgentPaneController& controller) {
        auto view = std::make_unique<QQuickView>();
        view->setInitialProperties({{"controller", QVariant::fromValue(static_cast<QObject*>(&controller))},
                                    {"terminalItem", QVariant::fromValue(static_cast<QObject*>(controller.host()->terminalView()))}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(720, 360);
        view->setSource(QUrl("qrc:/Kestrune/Panes/AgentPaneView.qml"));
        EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    static QQuickItem* item(QQuickView& view, const char* name) {
        QQuickItem* found = findItem(view.rootObject(), name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    static void click(QQuickView& view, QQuickItem* target, Qt::KeyboardModifiers mods = {}) {
        ASSERT_TRUE(target);
        QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, mods, centre.toPoint());
    }
};

TEST_F(AgentPaneViewTest, TheHeaderControlsDriveThePane) {
    AgentPane p = pane("view-pane", K::claude);
    p.worktreePath = "/w/.worktrees/x";
    TerminalHost host("view-pane");
    AgentPaneController controller(p, &host);
    controller.workspacePath = testing::makeTempDir("ws").string();
    std::vector<std::pair<std::string, bool>> splits;
    controller.callbacks.onSplit = [&](PaneLayout l, bool pick, const std::string&) {
        splits.emplace_back(std::string(l == PaneLayout::horizontal ? "horizontal" : "vertical"), pick);
    };
    std::vector<std::optional<std::string>> names;
    controller.callbacks.onRename = [&](const std::optional<std::string>& n) { names.push_back(n); };
    int activations = 0;
    controller.callbacks.onActivate = [&] { ++activations; };
    auto view = show(controller);
    ASSERT_TRUE(controller.hasAppeared());

    // The split buttons are made when the pane is first focused.
    EXPECT_EQ(view->rootObject()->findChild<QQuickItem*>("Split-horizontal"), nullptr);
    controller.setActive(true);
    QTest::qWait(200);
    click(*view, item(*view, "Split-horizontal"));
    click(*view, item(*view, "Split-vertical"), Qt::AltModifier);
    EXPECT_EQ(splits, (std::vector<std::pair<std::string, bool>>{{"horizontal", false}, {"vertical", true}}));

    // Start, then stop, through the one button.
    QQuickItem* startStop = item(*view, "StartStopButton");
    EXPECT_EQ(startStop->property("text").toString(), SymbolTable::glyph("play.fill"));
    click(*view, startStop);
    ASSERT_TRUE(waitForScreen(host, "claude (fake) started"));
    ASSERT_TRUE(pumpUntil([&] { return startStop->property("text").toString() == SymbolTable::glyph("stop.fill"); }));

    // Rename by double-clicking the title.
    QQuickItem* title = item(*view, "PaneTitle");
    QPointF centre = title->mapToScene(QPointF(title->width() / 2, title->height() / 2));
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    ASSERT_TRUE(pumpUntil([&] { return controller.isRenamingPane(); }, std::chrono::seconds(3)));
    QQuickItem* field = item(*view, "PaneRenameField");
    ASSERT_TRUE(pumpUntil([&] { return field->hasActiveFocus(); }, std::chrono::seconds(3)));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    for (char ch : std::string("  Reviewer ")) QTest::keyClick(view.get(), ch);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"Reviewer"}));
    EXPECT_FALSE(controller.isRenamingPane());
    EXPECT_GE(activations, 1);

    view->grabWindow().save(QString::fromStdString((testing::scratchRoot() / "agent-pane-view.png").string()));
    if (const char* keep = std::getenv("AGENT_PANE_VIEW_PNG")) view->grabWindow().save(keep);

    click(*view, startStop);
    EXPECT_TRUE(pumpUntil([&] { return host.status().kind == Status::Kind::exited; }));
}

// Narrowed, the header gives its title up first; a control that then has no room leaves the row
// for the header's menu, whose item does what the button does, and nothing is cut at the edge.
TEST_F(AgentPaneViewTest, ANarrowHeaderMovesWhatHasNoRoomIntoItsMenu) {
    AgentPane p = pane("narrow-pane", K::claude);
    p.worktreePath = "/w/.worktrees/x";
    TerminalHost host("narrow-pane");
    AgentPaneController controller(p, &host);
    controller.workspacePath = testing::makeTempDir("ws").string();
    controller.callbacks.onReview = [] {};
    std::vector<std::string> splits;
    controller.callbacks.onSplit = [&](PaneLayout l, bool, const std::string&) {
        splits.push_back(l == PaneLayout::horizontal ? "horizontal" : "vertical");
    };
    auto view = show(controller);
    controller.setActive(true);  // the splits show
    ASSERT_TRUE(pumpUntil([&] { return findItem(view->rootObject(), "Split-horizontal") != nullptr; }));
    // The header laid out at the view's width: a frame drawn after the change has polished it.
    auto drawn = [&] {
        QSignalSpy frames(view.get(), &QQuickWindow::frameSwapped);
        view->update();
        return frames.wait(5000);
    };
    struct Control {
        const char* button;
        const char* menuItem;  // none: the menu offers both splits
    } controls[] = {{"ReviewChangesButton", "PaneHeaderMenu-review"}, {"AgentViewToggle", "PaneHeaderMenu-chat"},
                    {"SplitGroup", "PaneHeaderMenu-splitRight"}, {"StartStopButton", "PaneHeaderMenu-startStop"},
                    {"ClosePaneButton", "PaneHeaderMenu-close"}};
    int menusSeen = 0;
    for (int width : {720, 330, 260, 220, 180, 140, 720}) {
        SCOPED_TRACE(width);
        view->resize(width, 360);
        ASSERT_TRUE(pumpUntil([&] { return int(item(*view, "PaneHeaderRow")->width()) == width; }));
        // What fits is worked out from what the last layout gave, over a frame or two: the same
        // controls in the row for two frames in a row is where it rests.
        auto inRowNow = [&] {
            std::vector<bool> row;
            for (const auto& c : controls) {
                QQuickItem* button = findItem(view->rootObject(), c.button);
                row.push_back(button && button->isVisible() && button->width() > 0);
            }
            return row;
        };
        std::vector<bool> last;
        for (int frames = 0; frames < 50; ++frames) {
            ASSERT_TRUE(drawn());
            auto now = inRowNow();
            if (now == last) break;
            last = now;
        }
        QQuickItem* header = item(*view, "PaneHeaderRow");
        const double edge = header->mapToScene(QPointF(header->width(), 0)).x();
        QQuickItem* menuButton = findItem(header, "PaneHeaderMenuButton");
        const bool menuShown = menuButton && menuButton->isVisible();
        std::vector<const char*> moved;
        for (const auto& c : controls) {
            QQuickItem* button = findItem(header, c.button);
            const bool inRow = button && button->isVisible() && button->width() > 0;
            if (inRow) EXPECT_LE(button->mapToScene(QPointF(button->width(), 0)).x(), edge - 7.5) << c.button << " is cut";
            else moved.push_back(c.menuItem);
        }
        EXPECT_EQ(menuShown, !moved.empty());
        if (menuShown) { EXPECT_LE(menuButton->mapToScene(QPointF(menuButton->width(), 0)).x(), edge - 7.5); }
        // The title gave way before any control went, and the least needed went first.
        if (!moved.empty()) {
            QQuickItem* title = item(*view, "PaneTitle");
            EXPECT_LT(title->width(), title->implicitWidth()) << "a control went while the title had its room";
            EXPECT_STREQ(moved.front(), "PaneHeaderMenu-review");
        }
        if (!menuShown) continue;
        ++menusSeen;
        // The header's menu, once it has opened (its items take clicks only then), or shown at all.
        auto menu = [&](const char* state) -> QObject* {
            for (QObject* m : view->rootObject()->findChildren<QObject*>("PaneTitleMenu"))
                if (m->property(state).toBool()) return m;
            return nullptr;
        };
        click(*view, menuButton);
        ASSERT_TRUE(pumpUntil([&] { return menu("opened") != nullptr; }));
        for (const char* entry : moved)
            EXPECT_TRUE(pumpUntil([&] { return findItem(view->contentItem(), entry) && findItem(view->contentItem(), entry)->isVisible(); }))
                << entry << " is in neither the row nor the menu";
        // Its list lays its items out a polish after it opens: each in a place of its own.
        EXPECT_TRUE(pumpUntil([&] {
            std::set<int> rows;
            for (const char* entry : moved)
                if (QQuickItem* shown = findItem(view->contentItem(), entry)) rows.insert(int(shown->mapToScene(QPointF(0, 0)).y()));
            return rows.size() == moved.size();
        }));
        if (std::find(moved.begin(), moved.end(), std::string_view("PaneHeaderMenu-splitRight")) != moved.end()) {
            const size_t before = splits.size();
            click(*view, findItem(view->contentItem(), "PaneHeaderMenu-splitRight"));
            EXPECT_TRUE(pumpUntil([&] { return splits.size() == before + 1; }));
        } else {
            QTest::keyClick(view.get(), Qt::Key_Escape);
        }
        // The menu closed before the next width.
        ASSERT_TRUE(pumpUntil([&] { return menu("visible") == nullptr; }));
    }
    EXPECT_GT(menusSeen, 0);
    EXPECT_FALSE(splits.empty());
    EXPECT_EQ(splits.back(), "horizontal");
    // Wide again, every control is back in the row.
    EXPECT_FALSE(findItem(view->rootObject(), "PaneHeaderMenuButton")->isVisible());
}

// The pointer resting on a header control shows its tooltip after the theme's delay; leaving hides it.
TEST_F(AgentPaneViewTest, HeaderControlsShowTheirTooltipsOnHover) {
    TerminalHost host("tips");
    AgentPane p = pane("tips", K::claude);
    p.worktreePath = "/w/.worktrees/tips";
    AgentPaneController controller(p, &host);
    controller.workspacePath = testing::makeTempDir("tips").string();
    controller.closePaneHelp = "Close pane";
    controller.callbacks.onReview = [] {};
    auto view = show(controller);
    controller.setActive(true);
    QTest::qWait(200);
    // The tooltip shown now: the one shared popup of the window, visible, with its text.
    auto shownTip = [&]() -> QString {
        for (QObject* o : view->contentItem()->findChildren<QObject*>())
            if (o->inherits("QQuickToolTip") && o->property("visible").toBool()) return o->property("text").toString();
        for (QObject* o : view->findChildren<QObject*>())
            if (o->inherits("QQuickToolTip") && o->property("visible").toBool()) return o->property("text").toString();
        return {};
    };
    struct Case {
        const char* item;
        QString tip;
    } cases[] = {
        {"ClosePaneButton", "Close pane"},
        {"StartStopButton", controller.property("startStopLabel").toString()},
        {"Split-horizontal", QString::fromUtf8("Split right \u2014 inherits this pane's agent (Alt to pick another)")},
        {"ReviewChangesButton", "Review changes"},
    };
    for (const auto& c : cases) {
        QQuickItem* target = item(*view, c.item);
        ASSERT_TRUE(target && target->isVisible()) << c.item;
        QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseMove(view.get(), at - QPoint(0, 40));
        QTest::mouseMove(view.get(), at);
        QTest::qWait(100);
        EXPECT_EQ(shownTip(), "") << c.item << ": shown before the delay";
        EXPECT_TRUE(pumpUntil([&] { return shownTip() == c.tip; }, std::chrono::seconds(2)))
            << c.item << ": " << shownTip().toStdString();
        QTest::mouseMove(view.get(), QPoint(5, view->height() - 5));
        EXPECT_TRUE(pumpUntil([&] { return shownTip().isEmpty(); }, std::chrono::seconds(2))) << c.item;
    }
}

// The header's menus are made when first opened, by the right button as before: the title's
// renames, the split button's picks a preset or asks for a custom model.
TEST_F(AgentPaneViewTest, TheHeaderMenusOpenOnTheRightButton) {
    TerminalHost host("menus");
    AgentPaneController controller(pane("menus", K::claude), &host);
    controller.workspacePath = testing::makeTempDir("ws").string();
    std::vector<std::string> models;
    controller.callbacks.onSplit = [&](PaneLayout, bool, const std::string& model) { models.push_back(model); };
    auto view = show(controller);
    controller.setActive(true);
    QTest::qWait(200);
    // An open popup by its name; a menu belongs to the item it opens over.
    QQuickItem* split = item(*view, "Split-horizontal");
    auto popup = [&](const char* name) -> QObject* {
        for (QObject* owner : {static_cast<QObject*>(view.get()), static_cast<QObject*>(split)})
            for (QObject* o : owner->findChildren<QObject*>(name))
                if (o->property("opened").toBool()) return o;
        return nullptr;
    };
    // A menu entry shown now, by its text.
    auto entry = [&](const QString& text) -> QQuickItem* {
        for (QObject* owner : {static_cast<QObject*>(view.get()), static_cast<QObject*>(split)})
            for (QQuickItem* i : owner->findChildren<QQuickItem*>())
                if (i->inherits("QQuickMenuItem") && i->isVisible() && i->property("text").toString() == text) return i;
        return nullptr;
    };
    auto rightClick = [&](QQuickItem* target) {
        ASSERT_TRUE(target);
        QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(view.get(), Qt::RightButton, {}, at);
    };
    EXPECT_EQ(view->findChild<QObject*>("PaneTitleMenu"), nullptr);
    EXPECT_EQ(split->findChild<QObject*>("SplitMenu"), nullptr);
    EXPECT_EQ(view->findChild<QObject*>("CustomModelAlert"), nullptr);

    rightClick(split);
    ASSERT_TRUE(pumpUntil([&] { return popup("SplitMenu") && entry(QString::fromUtf8("Custom\u2026")); }));
    click(*view, entry(QString::fromUtf8("Custom\u2026")));
    ASSERT_TRUE(pumpUntil([&] { return popup("CustomModelAlert") && findItem(view->contentItem(), "CustomModelField"); }));
    QQuickItem* field = findItem(view->contentItem(), "CustomModelField");
    click(*view, field);
    for (char ch : std::string("model-x")) QTest::keyClick(view.get(), ch);
    click(*view, findItem(view->contentItem(), "CustomModelSplit"));
    EXPECT_EQ(models, std::vector<std::string>{"model-x"});
    EXPECT_TRUE(pumpUntil([&] { return !popup("CustomModelAlert"); }));

    // By the keys: the prompt opens in its field, Return splits, Escape cancels.
    auto fieldFocused = [&] {
        QQuickItem* focused = view->activeFocusItem();
        return focused && focused->objectName() == "CustomModelField";
    };
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Return");
        rightClick(split);
        ASSERT_TRUE(pumpUntil([&] { return popup("SplitMenu") && entry(QString::fromUtf8("Custom\u2026")); }));
        click(*view, entry(QString::fromUtf8("Custom\u2026")));
        ASSERT_TRUE(pumpUntil(fieldFocused));
        for (char ch : std::string("model-y")) QTest::keyClick(view.get(), ch);
        QTest::keyClick(view.get(), escape ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_TRUE(pumpUntil([&] { return !popup("CustomModelAlert") && !controller.customModelAlertVisible(); }));
    }
    EXPECT_EQ(models, (std::vector<std::string>{"model-x", "model-y"}));

    rightClick(item(*view, "PaneTitle"));
    ASSERT_TRUE(pumpUntil([&] { return popup("PaneTitleMenu") && entry("Rename Pane"); }));
    click(*view, entry("Rename Pane"));
    ASSERT_TRUE(pumpUntil([&] { return controller.isRenamingPane(); }));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !controller.isRenamingPane(); }));

    // Opened again, the split menu is the one made before.
    QObject* made = split->findChild<QObject*>("SplitMenu");
    rightClick(split);
    ASSERT_TRUE(pumpUntil([&] { return popup("SplitMenu"); }));
    EXPECT_EQ(popup("SplitMenu"), made);
    EXPECT_EQ(split->findChildren<QObject*>("SplitMenu").size(), 1);
}

TEST_F(AgentPaneViewTest, TheResumeBannerOffersAResumeOrAFreshStart) {
    AgentPaneServices services = AgentPaneServices::shared();
    services.sessionRecord = [](const std::string& id) {
        AgentSessionRecord r;
        r.id = id;
        r.sessionID = "s-9";
        return std::optional<AgentSessionRecord>(r);
    };
    TerminalHost host("banner");
    AgentPaneController controller(pane("banner", K::claude), &host);
    controller.services = &services;
    auto view = show(controller);
    QQuickItem* banner = item(*view, "ResumeBanner");
    ASSERT_TRUE(pumpUntil([&] { return banner->isVisible(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(item(*view, "ResumeButton")->isVisible());
    if (const char* keep = std::getenv("AGENT_PANE_BANNER_PNG")) view->grabWindow().save(keep);
    click(*view, item(*view, "ResumeButton"));
    ASSERT_TRUE(pumpUntil([&] {
        return testing::readFile(agentLog / "args-banner").find("--resume\ns-9") != std::string::npos;
    }));
    EXPECT_TRUE(pumpUntil([&] { return !banner->isVisible(); }));
}


TEST_F(AgentPaneViewTest, TheToggleSwitchesBetweenTheChatFormAndTheTerminal) {
    AgentPane p = pane("chat-form-pane", K::claude);
    TerminalHost host("chat-form-pane");
    AgentPaneController controller(p, &host);
    controller.workspacePath = testing::makeTempDir("ws").string();
    AgentPaneServices services = AgentPaneServices::shared();
    std::map<std::string, bool> overrides;
    services.agentViewRaw = [] { return std::string("terminal"); };
    services.chatOverride = [&](const std::string& id) -> std::optional<bool> {
        auto it = overrides.find(id);
        return it == overrides.end() ? std::nullopt : std::optional<bool>(it->second);
    };
    services.setChatOverride = [&](const std::string& id, bool chat) { overrides[id] = chat; };
    controller.services = &services;
    auto view = show(controller);
    // The pane area hands the chat view in, as PaneSlot does.
    auto* chatView = new QQmlComponent(view->engine(), QUrl("qrc:/Kestrune/ChatPanes/ChatPaneView.qml"), view.get());
    view->rootObject()->setProperty("chatView", QVariant::fromValue(chatView));
    QQuickItem* chat = item(*view, "ChatForm");
    QQuickItem* surface = item(*view, "TerminalSurface");
    EXPECT_FALSE(chat->isVisible());
    EXPECT_TRUE(surface->isVisible());

    click(*view, item(*view, "AgentViewToggle"));
    ASSERT_TRUE(pumpUntil([&] { return chat->isVisible(); }));
    EXPECT_FALSE(surface->isVisible());
    EXPECT_EQ(chat->property("status").toInt(), 1) << "the chat view loads";  // Loader.Ready
    auto* form = qvariant_cast<QQuickItem*>(chat->property("item"));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->property("paneID").toString(), "chat-form-pane");
    EXPECT_EQ(form->property("workspaceRoot").toString(), QString::fromStdString(*controller.workspacePath));

    // The chat view's own "show the terminal" goes back to the terminal form.
    QMetaObject::invokeMethod(form, "showTerminal");
    ASSERT_TRUE(pumpUntil([&] { return surface->isVisible(); }));
    EXPECT_FALSE(chat->isVisible());
    EXPECT_EQ(overrides.at("chat-form-pane"), false);
}

// The pane's view goes with every relayout and when the window closes; its terminal keeps the
// size it was shown at (a size put back would cut its lines and resize its program) until the
// next view gives it one.
TEST_F(AgentPaneViewTest, TheTerminalKeepsItsSizeWhenItsPaneViewGoes) {
    AgentPane p = pane("kept-size-pane", K::claude);
    TerminalHost host("kept-size-pane");
    AgentPaneController controller(p, &host);
    controller.workspacePath = testing::makeTempDir("ws").string();
    PaneTerminalView* terminal = host.terminalView();
    auto view = show(controller);
    ASSERT_TRUE(pumpUntil([&] { return terminal->window() == view.get() && terminal->columns() > 64; }));
    const int cols = terminal->columns(), rows = terminal->rows();
    const std::string line(size_t(cols), 'x');
    terminal->feed(line + "\r\n" + std::string(size_t(cols - 1), 'y') + "|");
    view.reset();
    // Whatever the view's end queued (deferred deletes, queued size calls) has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(terminal->columns(), cols);
    EXPECT_EQ(terminal->rows(), rows);
    EXPECT_EQ(terminal->emulator().lineText(0), line);
    EXPECT_EQ(terminal->emulator().lineText(1), std::string(size_t(cols - 1), 'y') + "|");
    // Shown again at the same size: the same screen.
    auto again = show(controller);
    ASSERT_TRUE(pumpUntil([&] { return terminal->window() == again.get(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(terminal->columns(), cols);
    EXPECT_EQ(terminal->emulator().lineText(0), line);
}

// An agent whose process ends shows that it ended, takes no cursor, and starts again from the
// card's button; one the login shell cannot find says it is not installed and how to install it.
TEST_F(AgentPaneViewTest, AnEndedAgentShowsItsEndAndRestartsFromTheCard) {
    ::setenv("FAKE_QUICK", "1", 1);
    ::setenv("FAKE_EXIT", "3", 1);
    TerminalHost host("ended-pane");
    AgentPaneController controller(pane("ended-pane", K::codex), &host);
    controller.workspacePath = testing::makeTempDir("ws").string();
    controller.autoStart = true;
    std::vector<AgentPane::Status> reported;
    controller.callbacks.onStatusChange = [&](AgentPane::Status s) { reported.push_back(s); };
    auto view = show(controller);
    QQuickItem* card = item(*view, "ExitedTerminalState");
    ASSERT_TRUE(pumpUntil([&] { return host.status() == Status::exited(3); }, std::chrono::seconds(20)))
        << host.status().describe() << host.readScreen(50);
    ASSERT_TRUE(pumpUntil([&] { return card->isVisible(); }));
    EXPECT_EQ(item(*view, "ExitedTerminalTitle")->property("text").toString().toStdString(),
              controller.effectiveProfile().name + " exited with status 3");
    EXPECT_FALSE(item(*view, "ExitedInstallCommand")->isVisible());
    EXPECT_FALSE(host.terminalView()->emulator().cursorVisible());
    EXPECT_TRUE(screenShows(host, "codex (fake) started"));

    // The restart, clicked: the agent runs again, waiting for its line, and the card goes.
    ::unsetenv("FAKE_QUICK");
    ::setenv("FAKE_EXIT", "0", 1);
    QQuickItem* restart = item(*view, "RestartExitedTerminal");
    EXPECT_EQ(restart->property("text").toString().toStdString(), "Restart " + controller.effectiveProfile().name);
    click(*view, restart);
    ASSERT_TRUE(pumpUntil([&] { return host.status().isRunning(); }, std::chrono::seconds(20))) << host.status().describe();
    EXPECT_TRUE(pumpUntil([&] { return !card->isVisible(); }));
    EXPECT_TRUE(host.terminalView()->emulator().cursorVisible());
    EXPECT_TRUE(waitForScreen(host, "codex>"));
    host.sendText("bye", true);
    EXPECT_TRUE(pumpUntil([&] { return host.status() == Status::exited(0); }, std::chrono::seconds(20)));
    // Left by the user, it is at rest as a stopped one is, not a finished turn; the card says how.
    EXPECT_EQ(reported.back(), AgentPane::Status::idle);
    ASSERT_TRUE(pumpUntil([&] { return card->isVisible(); }));
    EXPECT_EQ(item(*view, "ExitedTerminalTitle")->property("text").toString().toStdString(),
              controller.effectiveProfile().name + " exited with status 0");
}

// An orchestrator runs a profile minted for it, named by its key ("orch-claude-"); its card names
// the program instead of a cut-off key.
TEST_F(AgentPaneViewTest, AnEndedOrchestratorsCardNamesItsProgram) {
    ::setenv("FAKE_QUICK", "1", 1);
    ::setenv("FAKE_EXIT", "3", 1);
    WorkspaceState state;
    AgentLaunchProfile minted = mintModelProfile(state, defaultLaunchProfile(K::claude), "", "orch", true, {});
    ASSERT_EQ(minted.name, "orch-claude-");
    TerminalHost host("orch-pane");
    AgentPaneController controller(pane("orch-pane", K::claude), &host);
    controller.launchProfile = minted;
    controller.workspacePath = testing::makeTempDir("ws").string();
    controller.autoStart = true;
    auto view = show(controller);
    QQuickItem* card = item(*view, "ExitedTerminalState");
    ASSERT_TRUE(pumpUntil([&] { return host.status() == Status::exited(3); }, std::chrono::seconds(20)))
        << host.status().describe() << host.readScreen(50);
    ASSERT_TRUE(pumpUntil([&] { return card->isVisible(); }));
    EXPECT_EQ(item(*view, "ExitedTerminalTitle")->property("text").toString(), QString("claude exited with status 3"));
    EXPECT_EQ(item(*view, "RestartExitedTerminal")->property("text").toString(), QString("Restart claude"));
}

// A remote pane whose host cannot be reached waits for it rather than showing it stopped; the
// user can stop waiting from the card.
TEST_F(AgentPaneViewTest, ARemotePaneWaitsForItsTunnelUntilTheUserStopsWaiting) {
    RemoteHost box{"rbox", "build box", "me@box", std::nullopt, std::nullopt, std::nullopt,
                   RemoteHost::defaultRemoteSocketPath, std::nullopt};
    SSHTunnel tunnel(box, (testing::makeTempDir("tun") / "rbox.sock").string(),
                     [](const RemoteHost&, const std::string&) { return TunnelProcessSpec{"/bin/false", {}}; });
    tunnel.backoffScale = 0.05;
    tunnel.connect();
    TerminalHost host("remote-pane");
    host.setRemoteClient(tunnel.client());
    host.setRemoteTunnel(&tunnel);
    AgentPane p = pane("remote-pane", K::terminal);
    p.status = AgentPane::Status::running;
    AgentPaneController controller(p, &host);
    auto view = show(controller);
    QQuickItem* card = item(*view, "ReconnectingTerminalState");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return card->isVisible(); }, std::chrono::seconds(20))) << host.status().describe();
    EXPECT_EQ(item(*view, "ReconnectingTerminalTitle")->property("text").toString().toStdString(),
              "Reconnecting to build box\u2026");
    EXPECT_TRUE(host.status().isRunning());
    EXPECT_FALSE(item(*view, "ExitedTerminalState")->isVisible());
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-reconnecting.png");

    click(*view, item(*view, "StopReconnectingTerminal"));
    ASSERT_TRUE(pumpUntil([&] { return item(*view, "ExitedTerminalState")->isVisible(); }));
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(host.status().kind, Status::Kind::exited);
    tunnel.disconnect();
}

// A program the login shell cannot find gets the "not installed" card: with the catalog's install
// line, or, for Hermes, which lives on a remote host, with where it is set up instead.
TEST_F(AgentPaneViewTest, AnAgentThatIsNotInstalledSaysSoWithItsInstallCommand) {
    struct Case {
        K kind;
        std::string program, title, messageHas;
        bool hasCommand;
    };
    const std::vector<Case> cases{
        {K::opencode, "opencode", "opencode is not installed", "Install it with:", true},
        {K::hermes, "hermes", "Hermes is not installed", "Add Hermes agent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(fakeBin / c.program);
        TerminalHost host(QString::fromStdString("missing-" + c.program));
        AgentPaneController controller(pane("missing-" + c.program, c.kind), &host);
        controller.workspacePath = testing::makeTempDir("ws").string();
        controller.autoStart = true;
        auto view = show(controller);
        ASSERT_TRUE(pumpUntil([&] { return host.status().kind == Status::Kind::exited; }, std::chrono::seconds(20)))
            << host.readScreen(50);
        EXPECT_EQ(host.status(), Status::exited(127)) << host.readScreen(50);
        ASSERT_TRUE(pumpUntil([&] { return item(*view, "ExitedTerminalState")->isVisible(); }));
        EXPECT_EQ(item(*view, "ExitedTerminalTitle")->property("text").toString().toStdString(), c.title);
        const std::string message = item(*view, "ExitedTerminalMessage")->property("text").toString().toStdString();
        EXPECT_NE(message.find("found no " + c.program + " on its PATH"), std::string::npos) << message;
        EXPECT_NE(message.find(c.messageHas), std::string::npos) << message;
        QQuickItem* command = item(*view, "ExitedInstallCommand");
        EXPECT_EQ(command->isVisible(), c.hasCommand);
        const auto entry = AgentInstallCatalog::entry(c.kind);
        EXPECT_EQ(command->property("text").toString().toStdString(), entry ? entry->installCommand : "");
        EXPECT_FALSE(controller.terminalRunning());
        if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS"))
            view->grabWindow().save(QString(dir) + "/not-installed-" + QString::fromStdString(c.program) + ".png");
    }
}

}  // namespace
}  // namespace kestrune
