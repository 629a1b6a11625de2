// The board editor's inspectors and sheets driven as a user drives them: the gear of an agent
// card, a double click or the context menu of a stage pill, the toolbar's stage commands, then
// clicks and typing in the sheet; asserting on what a real WorkflowStore folder holds.
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "../Shell/WorkflowCanvasFixture.h"
#include "Inspectors/WorkflowAgentInspector.h"
#include "Inspectors/WorkflowCreateStageRules.h"
#include "Inspectors/WorkflowStageInspector.h"
#include "Shell/CompositionRoot.h"
#include "WorkflowEngine/StageBoardConversion.h"
#include "Workflow/WorkflowStageCompiler.h"

namespace kestrune {
namespace {

// The real store, counting the saves that reach it.
class CountingStore : public WorkflowStoreAPI {
public:
    explicit CountingStore(std::filesystem::path root) : store(std::move(root)) {}
    std::vector<WorkflowBoard> boards(const std::string& project) override { return store.boards(project); }
    // Only board saves are counted. Deletions and run records are passed on without touching the
    // counter, so a test that expects 0 says nothing about those.
    void save(const WorkflowBoard& board, const std::string& project) override {
        ++saves;
        store.save(board, project);
    }
    void deleteBoard(const std::string& id, const std::string& project) override { store.deleteBoard(id, project); }
    void appendRun(const WorkflowRun& run, const std::string& project) override { store.appendRun(run, project); }
    void updateRun(const WorkflowRun& run, const std::string& project) override { store.updateRun(run, project); }
    std::vector<WorkflowRun> runs(const std::string& boardID, const std::string& project) override {
        return store.runs(boardID, project);
    }
    // Public so that tests can write to the folder past the counter, either to prepare a board or
    // to act as another writer.
    WorkflowStore store;
    int saves = 0;
};

// Builds a configured agent with the claude profile and priority 1. The persona falls back to the
// id, so agentNode("a", 0, 0) is shown as "a".
WorkflowNode agentNode(const std::string& id, double x, double y, std::string persona = "") {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::agent;
    n.x = x;
    n.y = y;
    WorkflowAgentConfig a;
    a.profileID = "claude";
    a.persona = persona.empty() ? id : persona;
    a.runPriority = 1;
    n.agent = a;
    return n;
}

// A title of nullopt leaves the node without a source, which is different from a source with an
// empty title: the inspector then has to supply a name itself.
WorkflowNode contextNode(const std::string& id, std::optional<std::string> title, double x = 700, double y = 420) {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::context;
    n.x = x;
    n.y = y;
    if (title) n.context = WorkflowContextSource{*title, "notes.md", 0, {}};
    return n;
}

// Drives the real canvas and sheets in a window over a CountingStore. A test calls open first,
// since the controller and the views that the helpers use come from there, and then acts through
// clicks, keys and the wheel.
class WorkflowInspectorsTest : public testing::WorkflowCanvasFixture<CountingStore> {
public:
    void SetUp() override {
        // The base comes first because it prepares what a canvas test needs. The inspectors are
        // bound before open creates a controller that may ask for them.
        WorkflowCanvasFixture::SetUp();
        CompositionRoot::bindWorkflowInspectors();
    }

    // A saved board, then the editor on it in a window, with the sheets' views handed in as the
    // pane area hands them.
    void open(const WorkflowBoard& board, std::vector<AgentLaunchProfile> profiles = AgentLaunchProfile::defaultProfiles()) {
        // Written past the counter and before the controller exists, so that the controller finds
        // the board when it is built.
        store->store.save(board, project);
        controller = std::make_unique<WorkflowCanvasController>(project, std::move(profiles));
        QVariantMap inputs;
        for (auto [property, file] : {std::pair{"agentInspectorView", "WorkflowAgentInspectorView"},
                                      std::pair{"stageInspectorView", "WorkflowStageInspectorView"},
                                      std::pair{"createStageView", "WorkflowCreateStageSheet"},
                                      std::pair{"convertView", "WorkflowConvertSheet"}}) {
            auto* c = new QQmlComponent(&engine, QUrl(QString("qrc:/Kestrune/Inspectors/%1.qml").arg(file)), &engine);
            // An ASSERT leaves this helper alone, not the test that called it. The message carries
            // the QML error, without which later lookups would just return null.
            ASSERT_TRUE(c->isReady()) << c->errorString().toStdString();
            inputs[property] = QVariant::fromValue(c);
        }
        showCanvas({1000, 760}, inputs);
        // Whatever was saved while the canvas came up is left out, so from here on the counter
        // stands for the actions of the test.
        store->saves = 0;
    }
    // Takes a point of the canvas area to window coordinates, rounded to whole pixels, as the
    // mouse helpers need it.
    QPoint scene(WorkflowCanvasController::Point p) { return area->mapToScene(QPointF(p.x, p.y)).toPoint(); }
    // The gear lies at a fixed offset from the card's centre that grows with the zoom: 27 right
    // and 31 down at zoom 1, 13.5 and 15.5 at zoom 0.5. Moving the gear in the card means changing
    // these numbers.
    QPoint gearOf(const WorkflowNode& n) {
        auto c = controller->nodeCenter(n.x, n.y, n.id);
        return scene({c.x + 27 * controller->zoom(), c.y + 31 * controller->zoom()});
    }
    QPoint pillOf(const WorkflowStage& s) { return scene(controller->nodeCenter(s.x, s.y, s.id)); }
    // Finds visible items only. A null result therefore also stands for a hidden item, which is
    // how the tests check that a sheet or a row is gone.
    QQuickItem* find(const QString& name) { return testing::findVisibleItem(window->contentItem(), name); }
    // Scrolls the sheet's form with the wheel until the item is inside the window's view of it.
    void reveal(QQuickItem* item) {
        // The number of turns is bounded, so an item that never comes into view ends the loop and
        // fails later in the test instead of hanging it.
        for (int i = 0; i < 20; ++i) {
            // The nearest ancestor that clips is taken as the scrolling view. Without one nothing
            // can hide the item by scrolling, and there is nothing to do.
            QQuickItem* clip = item->parentItem();
            while (clip && !clip->clip()) clip = clip->parentItem();
            if (!clip) return;
            const QRectF shown = clip->mapRectToScene(QRectF(0, 0, clip->width(), clip->height()));
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // Half a pixel of slack absorbs fractional layout positions; an exact comparison could
            // go on turning the wheel at the end of the form.
            if (r.bottom() <= shown.bottom() + 0.5 && r.top() >= shown.top() - 0.5) return;
            // A negative delta moves the content up and brings lower items into view. Positions
            // are measured again on the next turn, as the wheel may have moved them.
            wheel(shown.center().toPoint(), r.bottom() > shown.bottom() ? -120 : 120);
        }
    }
    // One notch of a mouse wheel; the events' times move on as a real wheel's do, which is what
    // a list goes by to tell how fast it is turned.
    void wheel(QPoint at, int delta) {
        // Advances by 100 ms a notch and goes on across calls, so no two events carry the same
        // time or go backwards.
        wheelTime += 100;
        // 120 is one notch in Qt's units of an eighth of a degree. The pixel delta stays empty,
        // which marks a plain wheel rather than a touchpad.
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        event.setTimestamp(wheelTime);
        QCoreApplication::sendEvent(window.get(), &event);
        QTest::qWait(30);
    }
    // The item has to be visible in the scene, though it may be scrolled out of the form's view.
    // It is looked up, scrolled to and then clicked with a real mouse event, so a disabled control
    // ignores the click.
    void click(const QString& name) {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        reveal(item);
        testing::click(*window, item);
        QTest::qWait(20);
    }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(window.get(), Qt::Key(k), m);
        QTest::qWait(20);
    }
    // Clicks into a text field or editor, selects all of it and types over it.
    void typeInto(const QString& name, const QString& text) {
        // The click gives the field the focus that the following keys depend on. With text to
        // type, the first character replaces the selection; with none, Delete has to clear it.
        // Characters pass through Latin-1, so test texts must stay within it.
        click(name);
        key(Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) key(Qt::Key_Delete);
        else
            for (QChar c : text) QTest::keyClick(window.get(), c.toLatin1());
        QTest::qWait(20);
    }
    // Opens a picker with the mouse and clicks the entry at `index` in its list.
    void pick(const QString& name, int index) {
        QQuickItem* combo = find(name);
        ASSERT_NE(combo, nullptr) << name.toStdString();
        reveal(combo);
        testing::click(*window, combo);
        QTest::qWait(50);
        // The popup is not a child item of the combo, so it is reached through the property and
        // its list through contentItem.
        auto* popup = combo->property("popup").value<QObject*>();
        ASSERT_NE(popup, nullptr);
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(list, nullptr);
        QQuickItem* entry = nullptr;
        // A list view creates items near its visible part only, so itemAtIndex gives null for an
        // entry far down. Positioning it first, with mode 0 for the beginning, makes the entry
        // exist.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
        ASSERT_NE(entry, nullptr) << "entry " << index << " of " << name.toStdString();
        testing::click(*window, entry);
        QTest::qWait(50);
    }
    void clickCanvas(QPoint p, bool twice = false) {
        if (twice) QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, p);
        else QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::qWait(30);
    }
    // Null when no inspector is open, which lets the tests use the result both as a check and as
    // access to the form.
    WorkflowAgentInspector* agentInspector() { return qobject_cast<WorkflowAgentInspector*>(controller->agentInspector()); }
    WorkflowStageInspector* stageInspector() { return qobject_cast<WorkflowStageInspector*>(controller->stageInspector()); }

    quint64 wheelTime = 1000;
};

// The first agent has padded text, a model that is no preset and a prompt differing from its
// role's template, so a load that normalises or resets something shows. The second carries the
// lead flag, which saving the first must not disturb.
WorkflowBoard agentBoard() {
    WorkflowBoard b;
    b.id = "B";
    b.name = "Flow";
    b.nodes = {agentNode("a", 200, 200, "Planner"), agentNode("b", 520, 200, "Builder")};
    // The reference stays valid because the node list does not grow after this line.
    WorkflowAgentConfig& a = *b.nodes[0].agent;
    a.model = "  opus ";
    a.effort = " high ";
    a.task = "  ship it \n";
    a.rolePreset = WorkflowRolePreset::lead;
    a.systemPrompt = "hand-written";
    a.runPriority = 4;
    WorkflowGate gate;
    gate.path = "out.txt";
    a.gates = std::vector<WorkflowGate>{gate};
    b.nodes[1].agent->isLead = true;
    return b;
}

// MARK: agent inspector

TEST_F(WorkflowInspectorsTest, TheGearOpensTheAgentInspectorFilledFromTheNodeWithoutChangingIt) {
    const WorkflowBoard board = agentBoard();
    open(board);
    clickCanvas(gearOf(board.nodes[0]));
    ASSERT_NE(agentInspector(), nullptr);
    ASSERT_NE(find("WorkflowAgentInspectorView"), nullptr);
    const auto& f = agentInspector()->form();
    // Loading is no pick: neither the model nor the prompt is reset by the profile or preset.
    EXPECT_EQ(f.model, "  opus ");
    EXPECT_EQ(f.systemPrompt, "hand-written");
    EXPECT_EQ(f.rolePreset, WorkflowRolePreset::lead);
    EXPECT_EQ(f.runPriority, 4);
    EXPECT_EQ(find("AgentInspectorPersona")->property("text").toString(), "Planner");
    EXPECT_EQ(find("AgentInspectorPriorityLabel")->property("text").toString(), "Run priority: 4");
    // A model that is no preset's token shows no entry.
    EXPECT_EQ(find("AgentInspectorModel")->property("currentIndex").toInt(), -1);
    // Opening and filling the sheet must not count as an edit; a save here would rewrite the board
    // each time someone looks at it.
    EXPECT_EQ(store->saves, 0);
}

// Every way out but Save leaves the board and the store as they were.
TEST_F(WorkflowInspectorsTest, CancelEscapeAndClosingTheAgentInspectorDiscardTheEdits) {
    // Each way takes the fixture as an argument, so the same edits can be followed by a button, a
    // key or a call from outside the sheet.
    const std::vector<std::pair<const char*, std::function<void(WorkflowInspectorsTest&)>>> ways{
        {"Cancel", [](WorkflowInspectorsTest& t) { t.click("AgentInspectorCancel"); }},
        {"Escape", [](WorkflowInspectorsTest& t) { t.key(Qt::Key_Escape); }},
        {"the pane closing it", [](WorkflowInspectorsTest& t) { t.controller->closeInspector(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        const WorkflowBoard board = agentBoard();
        open(board);
        // Read back from the folder rather than taken from the local board, so the comparison
        // includes whatever the store itself adds when saving.
        const WorkflowBoard before = saved();
        clickCanvas(gearOf(board.nodes[0]));
        ASSERT_NE(agentInspector(), nullptr);
        typeInto("AgentInspectorPersona", "Someone else");
        click("AgentInspectorLead");
        click("AgentInspectorPriorityUp");
        // Shows that the edits did reach the working copy. Without it the test would also pass if
        // typing and clicking had no effect.
        EXPECT_EQ(agentInspector()->form().persona, "Someone else");
        close(*this);
        QTest::qWait(30);
        EXPECT_EQ(controller->agentInspector(), nullptr);
        EXPECT_EQ(find("WorkflowAgentInspectorView"), nullptr);
        EXPECT_FALSE(controller->inspectAgentID());
        EXPECT_EQ(store->saves, 0);
        EXPECT_EQ(saved(), before);
        // The board in memory is compared as well as the stored one, as an edit leaking into it
        // would be written by the next unrelated save.
        ASSERT_TRUE(controller->board());
        EXPECT_EQ(*controller->board(), before);
        // Starts the next way on a fresh fixture. The last SetUp is matched by the TearDown that
        // the framework runs when the test ends.
        TearDown();
        SetUp();
    }
}

TEST_F(WorkflowInspectorsTest, SaveWritesTheNodeOnceTrimmedAndLeavesEverythingElse) {
    const WorkflowBoard board = agentBoard();
    open(board);
    const WorkflowBoard before = saved();
    clickCanvas(gearOf(board.nodes[0]));
    ASSERT_NE(agentInspector(), nullptr);
    // A persona of blanks counts as none and is saved as "Agent", while the padded model, effort
    // and task are saved trimmed.
    typeInto("AgentInspectorPersona", "   ");
    // Far down the form, below the editors the wheel passes over to get there.
    click("AgentInspectorEnabled");
    EXPECT_FALSE(agentInspector()->form().enabled);
    click("AgentInspectorSave");
    EXPECT_EQ(controller->agentInspector(), nullptr);
    // Three fields and a flag change in the file, but the sheet has to hand them over in one save.
    EXPECT_EQ(store->saves, 1);
    const WorkflowBoard after = saved();
    EXPECT_GT(after.updatedAt, before.updatedAt);
    const WorkflowAgentConfig& a = *after.nodes[0].agent;
    EXPECT_EQ(a.persona, "Agent");
    EXPECT_EQ(a.model, "opus");
    EXPECT_EQ(a.effort, "high");
    EXPECT_EQ(a.task, "ship it");
    // The preset is lead, yet the hand-written prompt comes through, since saving does not apply
    // the preset again.
    EXPECT_EQ(a.systemPrompt, "hand-written");
    EXPECT_FALSE(a.enabled);
    // The form does not edit gates here, so they must be carried over from the node; building the
    // configuration from the form alone would lose them.
    EXPECT_EQ(a.gates, before.nodes[0].agent->gates);
    // The other node keeps its own lead flag; the node keeps its place.
    EXPECT_EQ(after.nodes[1], before.nodes[1]);
    EXPECT_EQ(after.nodes[0].x, before.nodes[0].x);
    EXPECT_EQ(*controller->board(), after);
}

// The QML warnings logged while `run` runs.
QStringList qmlWarningsDuring(const std::function<void()>& run) {
    // The message handler is a plain function pointer and its lambda can capture nothing, so the
    // list is reached through a static pointer. This makes the helper unfit for nested or parallel
    // use.
    static QStringList* sink = nullptr;
    QStringList warnings;
    sink = &warnings;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Keeps warnings that name a qrc file, as QML's do. Other messages are swallowed while the
        // handler is installed.
        if (type == QtWarningMsg && text.contains("qrc:/")) sink->append(text);
    });
    run();
    // The handler goes back before the pointer is cleared and the local list is returned, so a
    // later message cannot reach a null sink.
    qInstallMessageHandler(previous);
    sink = nullptr;
    return warnings;
}

// Starts at the parent, so calling it on a flickable gives the next one outwards. Null means that
// nothing around the item scrolls.
QQuickItem* flickableAround(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->inherits("QQuickFlickable")) return p;
    return nullptr;
}

TEST_F(WorkflowInspectorsTest, TheWheelScrollsTheFormOverAShortTextAndALongTextWithinItsEditor) {
    WorkflowBoard board = agentBoard();
    // Forty lines are more than the prompt's editor shows, so it can scroll by itself. The task
    // keeps its single line and cannot.
    board.nodes[0].agent->systemPrompt = QString("line\n").repeated(40).toStdString();
    open(board);
    const QStringList warnings = qmlWarningsDuring([&] {
        clickCanvas(gearOf(board.nodes[0]));
        QTest::qWait(50);
    });
    ASSERT_NE(agentInspector(), nullptr);
    // The editors lay out without feeding their width back into themselves.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();

    QQuickItem* task = find("AgentInspectorTask");
    QQuickItem* prompt = find("AgentInspectorSystemPrompt");
    ASSERT_TRUE(task && prompt);
    // The inner call finds the task editor's own flickable and the outer one the form around it.
    // The prompt is asked once, because its own flickable is wanted.
    QQuickItem* form = flickableAround(flickableAround(task));
    QQuickItem* promptText = flickableAround(prompt);
    ASSERT_TRUE(form && promptText);
    auto wheelOver = [&](QQuickItem* item, int notches) {
        for (int i = 0; i < notches; ++i) {
            // The position is worked out anew for each notch, as the form may have moved the
            // editor. Twenty pixels below its top keeps the pointer within the text area.
            wheel(item->mapToScene(QPointF(item->width() / 2, 20)).toPoint(), -120);
        }
        // Lets the scrolling come to rest before positions are read; during the movement contentY
        // would still be changing.
        QTest::qWait(300);
    };
    // Over the one-line task the form moves, never further than its end.
    wheelOver(task, 1);
    EXPECT_GT(form->property("contentY").toDouble(), 0);
    wheelOver(task, 10);
    // The largest regular contentY is the content's height less the visible height. Ten further
    // notches must stop there.
    const double end = form->property("contentHeight").toDouble() - form->height();
    EXPECT_NEAR(form->property("contentY").toDouble(), end, 0.5);
    // Over the forty-line prompt its own text moves and the form stays.
    EXPECT_EQ(promptText->property("contentY").toDouble(), 0);
    wheelOver(prompt, 1);
    EXPECT_GT(promptText->property("contentY").toDouble(), 0);
    EXPECT_NEAR(form->property("contentY").toDouble(), end, 0.5);
}

TEST_F(WorkflowInspectorsTest, ReturnSavesAndTheModelRowSwitchesToATypedModelAndBack) {
    const WorkflowBoard board = agentBoard();
    open(board);
    clickCanvas(gearOf(board.nodes[0]));
    ASSERT_NE(agentInspector(), nullptr);
    // The entry for a typed model is the last one, so its index follows from the number of choices
    // and survives a change of the presets.
    const int custom = agentInspector()->modelChoices().size() - 1;
    pick("AgentInspectorModel", custom);
    EXPECT_TRUE(agentInspector()->form().customModelEditing);
    EXPECT_EQ(agentInspector()->form().model, "");
    ASSERT_NE(find("AgentInspectorModelField"), nullptr);
    // The picker and the text field take turns in the same row: find returns null for the picker
    // because it is hidden while typing.
    EXPECT_EQ(find("AgentInspectorModel"), nullptr);
    typeInto("AgentInspectorModelField", "my-model-7");
    // Going back to the presets keeps the typed token. As it matches no preset, the picker shows
    // no entry instead of jumping to the first.
    click("AgentInspectorPresets");
    EXPECT_FALSE(agentInspector()->form().customModelEditing);
    EXPECT_EQ(agentInspector()->form().model, "my-model-7");
    EXPECT_EQ(find("AgentInspectorModel")->property("currentIndex").toInt(), -1);
    // Return in a one-line field is Save.
    click("AgentInspectorPersona");
    key(Qt::Key_Return);
    EXPECT_EQ(controller->agentInspector(), nullptr);
    // The Return key must reach one save, not one from the field and another from the sheet.
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(saved().nodes[0].agent->model, "my-model-7");
}

TEST_F(WorkflowInspectorsTest, PickingAnotherProfileResetsTheModelAndAPresetReplacesThePrompt) {
    WorkflowBoard board = agentBoard();
    // Uses a real preset of the claude profile, so that the empty model after the switch comes
    // from the change of profile and not from the model being unknown.
    board.nodes[0].agent->model = AgentModels::presets(AgentPane::Kind::claude).back().token;
    open(board);
    clickCanvas(gearOf(board.nodes[0]));
    ASSERT_NE(agentInspector(), nullptr);
    // Applies the inspector's own filter to the same profiles, so the index worked out below
    // agrees with the rows of the picker.
    const auto profiles = WorkflowAgentInspector::agentProfiles(AgentLaunchProfile::defaultProfiles());
    auto codex = std::find_if(profiles.begin(), profiles.end(), [](const AgentLaunchProfile& p) { return p.kind == AgentPane::Kind::codex; });
    ASSERT_NE(codex, profiles.end());
    pick("AgentInspectorProfile", int(codex - profiles.begin()));
    EXPECT_EQ(agentInspector()->form().profileID, codex->id);
    // Model tokens belong to one kind of agent, so a token chosen for claude is not carried to
    // codex. The empty string selects the first entry, Default.
    EXPECT_EQ(agentInspector()->form().model, "");
    EXPECT_EQ(find("AgentInspectorModel")->property("currentIndex").toInt(), 0);
    EXPECT_EQ(find("AgentInspectorModel")->property("displayText").toString(), "Default");

    // Reviewer replaces a hand-written prompt whole; Custom afterwards keeps the template.
    typeInto("AgentInspectorSystemPrompt", "my own words");
    // Index 2 is the reviewer row and index 3 the custom one. Reordering the presets in the picker
    // means changing these.
    pick("AgentInspectorRolePreset", 2);
    const std::string reviewer = WorkflowRoleTemplates::prompt(WorkflowRolePreset::reviewer);
    EXPECT_EQ(agentInspector()->form().systemPrompt, reviewer);
    pick("AgentInspectorRolePreset", 3);
    EXPECT_EQ(agentInspector()->form().rolePreset, WorkflowRolePreset::custom);
    EXPECT_EQ(agentInspector()->form().systemPrompt, reviewer);
    click("AgentInspectorSave");
    const WorkflowBoard after = saved();
    const WorkflowAgentConfig& a = *after.nodes[0].agent;
    EXPECT_EQ(a.rolePreset, WorkflowRolePreset::custom);
    EXPECT_EQ(a.systemPrompt, reviewer);
    // The form's empty model is stored as absent, not as an empty string.
    EXPECT_EQ(a.model, std::nullopt);
    EXPECT_EQ(a.profileID, codex->id);
}

TEST_F(WorkflowInspectorsTest, TheRunPriorityStepperStaysWithinOneToNinetyNine) {
    WorkflowBoard board = agentBoard();
    // The two nodes sit at the edges: 1 cannot go down, and 98 goes up once to 99 and then stays.
    board.nodes[0].agent->runPriority = 1;
    board.nodes[1].agent->runPriority = 98;
    open(board);
    clickCanvas(gearOf(board.nodes[0]));
    EXPECT_FALSE(find("AgentInspectorPriorityDown")->isEnabled());
    // The button is disabled, so the click must change nothing; the value is checked as well as
    // the enabled state.
    click("AgentInspectorPriorityDown");
    EXPECT_EQ(agentInspector()->form().runPriority, 1);
    click("AgentInspectorCancel");
    clickCanvas(gearOf(board.nodes[1]));
    click("AgentInspectorPriorityUp");
    click("AgentInspectorPriorityUp");
    EXPECT_EQ(agentInspector()->form().runPriority, 99);
    EXPECT_EQ(find("AgentInspectorPriorityLabel")->property("text").toString(), "Run priority: 99");
    click("AgentInspectorSave");
    EXPECT_EQ(saved().nodes[1].agent->runPriority, 99);
}

TEST_F(WorkflowInspectorsTest, SaveOnANodeRemovedMeanwhileClosesWithoutSaving) {
    const WorkflowBoard board = agentBoard();
    open(board);
    const WorkflowBoard before = saved();
    clickCanvas(gearOf(board.nodes[0]));
    ASSERT_NE(agentInspector(), nullptr);
    // Changes the controller's board behind the open sheet by taking out the very node being
    // edited. The binding write itself stores nothing, which the count of 0 below relies on.
    WorkflowBoard without = controller->boardBindingRead();
    without.nodes.erase(without.nodes.begin());
    controller->boardBindingWrite(without);
    click("AgentInspectorSave");
    // With no node to write to, Save still closes the sheet and must neither bring the node back
    // nor save the board.
    EXPECT_EQ(controller->agentInspector(), nullptr);
    EXPECT_EQ(store->saves, 0);
    EXPECT_EQ(saved(), before);
}

TEST(WorkflowAgentInspectorTest, FallbackProfilesAndAnUnknownProfileShowTheFirstProfilesModels) {
    AgentLaunchProfile shell;
    shell.id = "zsh";
    shell.name = "Shell";
    shell.kind = AgentPane::Kind::terminal;
    WorkflowBoard b;
    b.id = "B";
    b.nodes = {agentNode("a", 0, 0)};
    b.nodes[0].agent->profileID = "gone";
    // The one profile given is a shell, not an agent, so the list falls back to the built-in agent
    // profiles. The lambda holds its own copy of the board, and the two other callbacks are null.
    WorkflowAgentInspector inspector("a", {shell}, {[b] { return b; }, nullptr, nullptr});
    EXPECT_EQ(inspector.profileNames(), (QStringList{"claude", "codex", "grok", "kimi", "opencode"}));
    // The stored id "gone" selects no row, so -1, while selectedProfile falls back to the first
    // profile to have models to offer. The node's own id is not altered by this.
    EXPECT_EQ(inspector.profileIndex(), -1);
    EXPECT_EQ(inspector.selectedProfile().id, "claude");
    // Compares addresses: the inspector hands out the shared preset list of the kind, not a copy.
    EXPECT_EQ(&inspector.modelOptions(), &AgentModels::presets(AgentPane::Kind::claude));
}

TEST(WorkflowAgentInspectorTest, TheCommittedConfigurationFollowsTheTrimmingRules) {
    // Pairs an edit of a fresh form with a check of the resulting configuration, so a case states
    // the fields it is about and nothing more.
    struct Case {
        const char* name;
        std::function<void(WorkflowAgentInspector::Form&)> edit;
        std::function<void(const WorkflowAgentConfig&)> expect;
    };
    const std::vector<Case> cases{
        {"blank persona", [](auto& f) { f.persona = " \n\t "; }, [](const auto& c) { EXPECT_EQ(c.persona, "Agent"); }},
        {"persona keeps its spaces", [](auto& f) { f.persona = "  Ada  "; }, [](const auto& c) { EXPECT_EQ(c.persona, "  Ada  "); }},
        {"blank model, effort and task go",
         [](auto& f) {
             f.model = "  ";
             f.effort = "\n";
             f.task = " \n ";
         },
         [](const auto& c) {
             EXPECT_EQ(c.model, std::nullopt);
             EXPECT_EQ(c.effort, std::nullopt);
             EXPECT_EQ(c.task, std::nullopt);
         }},
        {"system prompt as typed", [](auto& f) { f.systemPrompt = "  be kind \n"; },
         [](const auto& c) { EXPECT_EQ(c.systemPrompt, "  be kind \n"); }},
        {"values outside the choices stay",
         [](auto& f) {
             f.profileID = "nobody";
             f.effort = "extreme";
             f.runPriority = 250;
         },
         [](const auto& c) {
             EXPECT_EQ(c.profileID, "nobody");
             EXPECT_EQ(c.effort, "extreme");
             // The 1 to 99 range belongs to the stepper. A 250 already in the form passes through
             // unchanged, so saving does not rewrite values set elsewhere.
             EXPECT_EQ(c.runPriority, 250);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkflowAgentInspector::Form form;
        c.edit(form);
        // With null for the existing configuration, all values come from the form and its
        // defaults.
        c.expect(WorkflowAgentInspector::configuration(form, nullptr));
    }
    // A node without a configuration gets one from the form's first values.
    const WorkflowAgentConfig fresh = WorkflowAgentInspector::configuration({}, nullptr);
    EXPECT_EQ(fresh.profileID, "claude");
    EXPECT_EQ(fresh.persona, "Agent");
    EXPECT_EQ(fresh.rolePreset, WorkflowRolePreset::custom);
    EXPECT_EQ(fresh.runPriority, 1);
    EXPECT_TRUE(fresh.enabled);
    EXPECT_FALSE(fresh.isLead);
    // There was no earlier configuration to take gates from, so the field stays absent rather than
    // becoming an empty list.
    EXPECT_EQ(fresh.gates, std::nullopt);
}

// MARK: stage inspector

WorkflowBoard stageBoard() {
    WorkflowBoard b;
    b.id = "S";
    b.name = "Stages";
    // Node N has no source and tests the fallback name. The context nodes lie apart from the pill
    // so that their cards do not take its clicks.
    b.nodes = {agentNode("a", 200, 300), agentNode("b", 500, 300), contextNode("A", "Alpha"), contextNode("C", "Charlie", 820, 420),
               contextNode("N", std::nullopt, 700, 560)};
    // The label is padded and "stale" names no node of the board. Both have to come back from a
    // save as they are.
    b.stages = {WorkflowStage("st", WorkflowStageKind::delegate, "  Plan  ", {"a", "b"}, {"stale"}, "Brief", 350, 200)};
    return b;
}

TEST_F(WorkflowInspectorsTest, ADoubleClickOpensTheStageInspectorAndSaveWritesTheStageOnce) {
    const WorkflowBoard board = stageBoard();
    open(board);
    const WorkflowBoard before = saved();
    clickCanvas(pillOf(board.stages[0]), true);
    ASSERT_NE(stageInspector(), nullptr);
    EXPECT_EQ(find("StageInspectorLabel")->property("text").toString(), "  Plan  ");
    // A context node without a source is listed as "Context"; the stale id is not shown.
    ASSERT_NE(find("StageInspectorContext_N"), nullptr);
    EXPECT_EQ(find("StageInspectorContext_N")->property("text").toString(), "Context");
    EXPECT_EQ(find("StageInspectorNoContext"), nullptr);
    // C on, A on: in that order. Then C off and on again goes to the end.
    click("StageInspectorContext_C");
    click("StageInspectorContext_A");
    // Ticks are appended after what was stored. The stale id has no row to untick, so it keeps its
    // place at the front.
    EXPECT_EQ(stageInspector()->form().contextNodeIDs, (std::vector<std::string>{"stale", "C", "A"}));
    click("StageInspectorContext_C");
    click("StageInspectorContext_C");
    EXPECT_EQ(stageInspector()->form().contextNodeIDs, (std::vector<std::string>{"stale", "A", "C"}));
    typeInto("StageInspectorInstructions", "Keep it short");
    // Index 2 is review. The label is not blank, so changing the kind must leave it alone.
    pick("StageInspectorKind", 2);
    click("StageInspectorSave");
    EXPECT_EQ(controller->stageInspector(), nullptr);
    EXPECT_EQ(store->saves, 1);
    const WorkflowBoard after = saved();
    EXPECT_GT(after.updatedAt, before.updatedAt);
    const WorkflowStage& s = after.stages[0];
    EXPECT_EQ(s.label, "  Plan  ");
    EXPECT_EQ(s.kind, WorkflowStageKind::review);
    EXPECT_EQ(s.instructions, "Keep it short");
    EXPECT_EQ(s.contextNodeIDs, (std::vector<std::string>{"stale", "A", "C"}));
    EXPECT_EQ(s.id, before.stages[0].id);
    // Members and position are not part of the sheet. They have to come from the stored stage, or
    // saving would empty or move it.
    EXPECT_EQ(s.agentNodeIDs, before.stages[0].agentNodeIDs);
    EXPECT_EQ(s.x, before.stages[0].x);
    EXPECT_EQ(s.y, before.stages[0].y);
    EXPECT_EQ(after.nodes, before.nodes);
}

// Another writer (an agent over automation, the indexer, the command-line tool) changes the
// board's context nodes while the sheet is open: the list follows, the working copy stays.
TEST_F(WorkflowInspectorsTest, TheStageInspectorFollowsTheBoardsContextNodesWhileOpen) {
    const WorkflowBoard board = stageBoard();
    open(board);
    clickCanvas(pillOf(board.stages[0]), true);
    ASSERT_NE(stageInspector(), nullptr);
    typeInto("StageInspectorLabel", "Renamed");
    click("StageInspectorContext_A");
    // Writes to the folder past the counting store, as a separate process would, then waits for
    // the change to reach the open sheet.
    auto elsewhere = [&](const std::function<void(WorkflowBoard&)>& change) {
        WorkflowBoard b = saved();
        change(b);
        store->store.save(b, project);
        QTest::qWait(50);
    };

    // One write removes a ticked node, renames another and adds a third, so the rows must be
    // matched by id; by position the ticks would land on other nodes.
    elsewhere([](WorkflowBoard& b) {
        std::erase_if(b.nodes, [](const WorkflowNode& n) { return n.id == "A"; });
        for (auto& n : b.nodes)
            if (n.id == "C") n.context->title = "Charlie 2";
        b.nodes.push_back(contextNode("Z", "Zulu", 900, 600));
    });
    EXPECT_EQ(find("StageInspectorContext_A"), nullptr);
    ASSERT_NE(find("StageInspectorContext_C"), nullptr);
    EXPECT_EQ(find("StageInspectorContext_C")->property("text").toString(), "Charlie 2");
    ASSERT_NE(find("StageInspectorContext_Z"), nullptr);
    EXPECT_EQ(find("StageInspectorContext_Z")->property("text").toString(), "Zulu");
    EXPECT_FALSE(find("StageInspectorContext_Z")->property("checked").toBool());
    // The refresh rebuilds the list of nodes but must not reload the form, or the label typed
    // before it would be lost.
    EXPECT_EQ(find("StageInspectorLabel")->property("text").toString(), "Renamed");
    click("StageInspectorContext_Z");

    // Takes away the remaining context nodes, Z included, although it has just been ticked. The
    // sheet then shows its message for an empty list.
    elsewhere([](WorkflowBoard& b) { std::erase_if(b.nodes, [](const WorkflowNode& n) { return n.kind == WorkflowNodeKind::context; }); });
    ASSERT_NE(find("StageInspectorNoContext"), nullptr);
    EXPECT_EQ(find("StageInspectorContext_C"), nullptr);

    click("StageInspectorSave");
    const WorkflowBoard after = saved();
    EXPECT_EQ(after.stages[0].label, "Renamed");
    // Ids of nodes gone from the board are written back, never pruned; the writer's nodes stay.
    EXPECT_EQ(after.stages[0].contextNodeIDs, (std::vector<std::string>{"stale", "A", "Z"}));
    // The two agents are left. Saving the stage from an older copy of the board would have brought
    // the removed context nodes back.
    EXPECT_EQ(after.nodes.size(), 2u);
}

TEST_F(WorkflowInspectorsTest, TheStageMenuEditsAndCancelOrEscapeDiscardTheEdits) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        const WorkflowBoard board = stageBoard();
        open(board);
        const WorkflowBoard before = saved();
        // The right click has to land on the pill itself, as the edit command is in the menu of
        // the stage.
        QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, pillOf(board.stages[0]));
        QTest::qWait(50);
        click("WorkflowEditStage");
        ASSERT_NE(stageInspector(), nullptr);
        typeInto("StageInspectorLabel", "Renamed");
        click("StageInspectorContext_A");
        if (escape) key(Qt::Key_Escape);
        else click("StageInspectorCancel");
        QTest::qWait(30);
        EXPECT_EQ(controller->stageInspector(), nullptr);
        EXPECT_FALSE(controller->inspectStageID());
        EXPECT_EQ(store->saves, 0);
        EXPECT_EQ(saved(), before);
        TearDown();
        SetUp();
    }
}

TEST_F(WorkflowInspectorsTest, ABlankLabelBecomesTheKindAndABoardWithoutContextSaysSo) {
    WorkflowBoard board = stageBoard();
    // Keeps the first two nodes, the agents, and cuts off the three context nodes, so "stale" now
    // stands alone in the stage.
    board.nodes.resize(2);
    open(board);
    clickCanvas(pillOf(board.stages[0]), true);
    ASSERT_NE(stageInspector(), nullptr);
    ASSERT_NE(find("StageInspectorNoContext"), nullptr);
    EXPECT_EQ(find("StageInspectorNoContext")->property("text").toString(), "No context nodes on this board.");
    typeInto("StageInspectorLabel", "");
    pick("StageInspectorKind", 2);
    click("StageInspectorSave");
    const WorkflowBoard after = saved();
    const WorkflowStage& s = after.stages[0];
    // The fallback uses the kind at the time of saving: the label was emptied while the stage was
    // still delegate, yet it becomes "Review".
    EXPECT_EQ(s.label, "Review");
    // The stored ids go back as they were loaded.
    EXPECT_EQ(s.contextNodeIDs, std::vector<std::string>{"stale"});
}

TEST(WorkflowStageInspectorTest, LabelsFallBackToTheKindOnlyWhenBlank) {
    const WorkflowStage stored("s", WorkflowStageKind::debate, "Old", {"a", "b"}, {}, "", 1, 2);
    const std::vector<std::tuple<std::string, WorkflowStageKind, std::string>> cases{
        {" \n\t", WorkflowStageKind::debate, "Debate"},
        {"", WorkflowStageKind::delegate, "Delegate"},
        {"  two words ", WorkflowStageKind::review, "  two words "},
    };
    for (const auto& [label, kind, expected] : cases) {
        WorkflowStageInspector::Form form{label, kind, "", {}};
        // Works on values without a window or a store. The middle case turns a debate into a
        // delegate stage and must take its name from the new kind, not the stored one.
        EXPECT_EQ(WorkflowStageInspector::edited(stored, form).label, expected) << "label \"" << label << "\"";
    }
}

// MARK: create-stage sheet

TEST_F(WorkflowInspectorsTest, CreateStageCountsListedTicksAndMakesTheStageFromTheSheet) {
    WorkflowBoard board;
    board.id = "C";
    board.name = "Crew";
    board.nodes = {agentNode("x", 200, 200, "Xavier"), agentNode("y", 500, 260, "Yara"), agentNode("z", 350, 500, "Zed"),
                   agentNode("off", 650, 400, "Off")};
    // The lead is deliberately not the first node, so a lead mark tied to the list's order would
    // show up on the wrong row.
    board.nodes[1].agent->isLead = true;
    board.nodes[3].agent->enabled = false;
    // An agent node with no configuration at all. It counts as enabled and has to be listed, which
    // the disabled one is not.
    WorkflowNode bare;
    bare.id = "bare";
    bare.kind = WorkflowNodeKind::agent;
    bare.x = 800;
    bare.y = 200;
    board.nodes.push_back(bare);
    open(board);
    // The disabled agent is selected on the canvas: it is in the set but not listed or counted.
    clickCanvas(scene(controller->nodeCenter(650, 400, "off")));
    click("WorkflowCreateStage");
    ASSERT_NE(find("WorkflowCreateStageSheetView"), nullptr);
    // The sheet starts from the canvas selection, so the participants hold an agent without a row.
    // It can be neither seen nor unticked here.
    EXPECT_EQ(controller->stageParticipants(), std::set<std::string>{"off"});
    EXPECT_EQ(find("CreateStageAgent_off"), nullptr);
    // An agent node not configured yet is listed by its id.
    QQuickItem* bareRow = find("CreateStageAgent_bare");
    ASSERT_NE(bareRow, nullptr);
    EXPECT_EQ(testing::findVisibleItem(bareRow, "CreateStageAgentName")->property("text").toString(), "bare");
    QQuickItem* hint = find("CreateStageHint");
    QQuickItem* create = find("CreateStageCreate");
    EXPECT_FALSE(create->isEnabled());
    click("CreateStageAgent_x");
    EXPECT_FALSE(create->isEnabled());
    // The set already has two members, "off" and "x", but one of them is listed. The count that
    // unlocks the button goes by the listed ones, so it is still 1.
    EXPECT_EQ(hint->property("text").toString(), "Delegate needs two agents: a lead, and the worker it briefs.");
    click("CreateStageAgent_y");
    EXPECT_TRUE(create->isEnabled());
    EXPECT_EQ(hint->property("text").toString(), "The first is the lead and briefs the second.");
    click("CreateStageAgent_z");
    EXPECT_TRUE(create->isEnabled());
    // Yara's node is marked lead.
    int leads = 0;
    // Counts the marks over the three rows and then names the row, so neither a missing mark nor
    // an extra one gets through.
    for (QQuickItem* box : {find("CreateStageAgent_x"), find("CreateStageAgent_y"), find("CreateStageAgent_z")})
        if (testing::findVisibleItem(box, "CreateStageLead")) ++leads;
    EXPECT_EQ(leads, 1);
    EXPECT_NE(testing::findVisibleItem(find("CreateStageAgent_y"), "CreateStageLead"), nullptr);
    // Each tick box sits left of its agent's name, clear of it.
    for (const char* id : {"x", "y", "z"}) {
        QQuickItem* box = find(QString("CreateStageAgent_") + id);
        auto* indicator = box->property("indicator").value<QQuickItem*>();
        QQuickItem* name = testing::findVisibleItem(box, "CreateStageAgentName");
        ASSERT_TRUE(indicator && name) << id;
        // Compares the right edge of the box with the left edge of the name in scene coordinates,
        // so different parents do not matter.
        EXPECT_LE(indicator->mapToScene(QPointF(indicator->width(), 0)).x(), name->mapToScene(QPointF(0, 0)).x()) << id;
    }
    pick("CreateStageKind", 1);
    // The hint follows the chosen kind at once with the ticks kept, three of them here.
    EXPECT_EQ(hint->property("text").toString(), "Each writes a position, then answers the others.");
    typeInto("CreateStageLabel", "Argue");
    // Return does not create.
    key(Qt::Key_Return);
    EXPECT_EQ(saved().stages.size(), 0u);
    click("CreateStageCreate");
    EXPECT_EQ(find("WorkflowCreateStageSheetView"), nullptr);
    const WorkflowBoard after = saved();
    ASSERT_EQ(after.stages.size(), 1u);
    EXPECT_EQ(after.stages[0].label, "Argue");
    EXPECT_EQ(after.stages[0].kind, WorkflowStageKind::debate);
    // The canvas takes every ticked agent node of the board, the disabled one it kept too.
    EXPECT_EQ(after.stages[0].agentNodeIDs, (std::vector<std::string>{"x", "y", "z", "off"}));
    // The new stage becomes the whole selection, replacing the agent that was selected before the
    // sheet opened.
    EXPECT_EQ(controller->selectedIDs(), std::set<std::string>{after.stages[0].id});
}

TEST_F(WorkflowInspectorsTest, CreateStageWithoutAgentsExplainsAndEscapeCancels) {
    WorkflowBoard board;
    board.id = "E";
    board.name = "Empty";
    // One context node and no agent: the board is not empty, so the message must depend on agents
    // and not on nodes in general.
    board.nodes = {contextNode("ctx", "Notes")};
    open(board);
    click("WorkflowCreateStage");
    ASSERT_NE(find("WorkflowCreateStageSheetView"), nullptr);
    EXPECT_FALSE(find("CreateStageCreate")->isEnabled());
    EXPECT_EQ(find("CreateStageHint")->property("text").toString(), "Delegate needs two agents: a lead, and the worker it briefs.");
    bool saysSo = false;
    // Searches by text because the message is not looked up by an object name. Hidden items do not
    // count, though their children are still visited.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->isVisible() && item->property("text").toString() == "This board has no enabled agents yet. Add one first.") saysSo = true;
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(find("WorkflowCreateStageSheetView"));
    EXPECT_TRUE(saysSo);
    key(Qt::Key_Escape);
    EXPECT_EQ(find("WorkflowCreateStageSheetView"), nullptr);
    EXPECT_EQ(store->saves, 0);
}

TEST(WorkflowCreateStageRulesTest, HintsByKindAndCount) {
    using WorkflowCreateStageRules::hint;
    // The flag says whether the hint blocks creation. It flips between one and two agents for all
    // three kinds, and further agents change nothing.
    const std::vector<std::tuple<WorkflowStageKind, int, std::string, bool>> cases{
        {WorkflowStageKind::delegate, 1, "Delegate needs two agents: a lead, and the worker it briefs.", true},
        {WorkflowStageKind::delegate, 3, "The first is the lead and briefs the second.", false},
        {WorkflowStageKind::debate, 0, "Debate needs at least two agents to argue.", true},
        {WorkflowStageKind::debate, 2, "Each writes a position, then answers the others.", false},
        {WorkflowStageKind::review, 1, "Review needs at least two: one to produce, one to review.", true},
        {WorkflowStageKind::review, 5, "The first produces the work; the rest review it.", false},
    };
    for (const auto& [kind, count, text, blocked] : cases) {
        EXPECT_EQ(hint(kind, count), (WorkflowCreateStageRules::Hint{text, blocked})) << count;
        EXPECT_EQ(WorkflowCreateStageRules::canCreate(count), !blocked);
    }
    // The sets share one id, b, so the count is 1; ids found in just one of them are ignored.
    EXPECT_EQ(WorkflowCreateStageRules::chosenCount({"a", "b"}, {"b", "hidden", "other"}), 1);
}

// MARK: conversion sheet

WorkflowBoard convertibleBoard() {
    WorkflowBoard b;
    b.id = "V";
    b.name = "Legacy";
    b.nodes = {agentNode("a", 200, 300), agentNode("b", 500, 300), agentNode("c", 800, 300)};
    // The stages share agent b, which ties them together: a works with b first, then b with c.
    b.stages = {WorkflowStage("s1", WorkflowStageKind::delegate, "Plan", {"a", "b"}, {}, "Be brief", 350, 200),
                WorkflowStage("s2", WorkflowStageKind::review, "Check", {"b", "c"}, {}, "", 650, 200)};
    return b;
}

TEST_F(WorkflowInspectorsTest, ConvertShowsTheNotesInOrderAndReturnConvertsAsTheToolDoes) {
    const WorkflowBoard board = convertibleBoard();
    // The expected notes come from the same compiler the sheet is meant to use, so changed wording
    // does not break the test.
    const auto compiled = WorkflowStageCompiler::compile(board);
    ASSERT_FALSE(compiled.refusal);
    // With fewer than two notes the comparison below could not tell a wrong order from a right
    // one.
    ASSERT_GE(compiled.notes.size(), 2u);
    open(board);
    click("WorkflowClassicStages");
    ASSERT_NE(find("WorkflowConvertSheetView"), nullptr);
    EXPECT_NE(find("ConvertIntro"), nullptr);
    EXPECT_NE(find("ConvertFooter"), nullptr);
    QStringList shown;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // Looks at all items whether shown or not, so notes scrolled out of view are collected
        // too. The order is that of the child items.
        if (item->objectName() == "ConvertNoteText") shown << item->property("text").toString();
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(find("WorkflowConvertSheetView"));
    QStringList expected;
    for (const auto& n : compiled.notes) expected << QString::fromStdString(n);
    EXPECT_EQ(shown, expected);
    // Return confirms this sheet, unlike the one for creating a stage, and has to lead to a single
    // save.
    key(Qt::Key_Return);
    EXPECT_EQ(find("WorkflowConvertSheetView"), nullptr);
    EXPECT_EQ(store->saves, 1);
    const WorkflowBoard converted = saved();
    EXPECT_TRUE(converted.stages.empty());
    EXPECT_TRUE(controller->selectedIDs().empty());

    // The command-line tool makes the same board from the same stage board.
    const std::string other = testing::makeTempDir("tool").string();
    // A store with its default root and another project, so the tool's board does not mix with the
    // one converted on the canvas.
    WorkflowStore toolStore;
    toolStore.save(board, other);
    // The tool's output goes to temporary files that vanish when closed; its return value and the
    // saved board are what counts.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(StageBoardConversion::run(other, "Legacy", out, err), 0);
    std::fclose(out);
    std::fclose(err);
    WorkflowBoard byTool = WorkflowStore().boards(other).front();
    // The time of saving and the ids of links differ between two conversions, so they are copied
    // over before comparing. The loop stops at the shorter list, and a different number of links
    // still fails the equality below.
    byTool.updatedAt = converted.updatedAt;
    for (size_t i = 0; i < byTool.links.size() && i < converted.links.size(); ++i) byTool.links[i].id = converted.links[i].id;
    EXPECT_EQ(byTool, converted);
}

TEST_F(WorkflowInspectorsTest, ARefusalHidesTheChangesAndConvertAndOnlyCancelLeads) {
    WorkflowBoard board;
    board.id = "R";
    board.name = "Lonely";
    // b in no stage: converted, the board would have two agents and no order between them.
    board.nodes = {agentNode("a", 300, 300), agentNode("b", 500, 300)};
    board.stages = {WorkflowStage("s", WorkflowStageKind::delegate, "Solo", {"a"}, {}, "", 300, 200)};
    const auto compiled = WorkflowStageCompiler::compile(board);
    // Makes sure the compiler refuses this board; otherwise the checks on the sheet would be about
    // an ordinary conversion.
    ASSERT_TRUE(compiled.refusal);
    open(board);
    const WorkflowBoard before = saved();
    click("WorkflowClassicStages");
    ASSERT_NE(find("WorkflowConvertSheetView"), nullptr);
    ASSERT_NE(find("ConvertRefusal"), nullptr);
    EXPECT_EQ(find("ConvertRefusal")->property("text").toString(), QString::fromStdString(*compiled.refusal));
    for (const char* hidden : {"ConvertIntro", "ConvertNote", "ConvertFooter", "ConvertConfirm"})
        EXPECT_EQ(find(hidden), nullptr) << hidden;
    // With Convert hidden, its key must be dead as well. The sheet staying open and the unchanged
    // store show that Return did nothing.
    key(Qt::Key_Return);
    EXPECT_NE(find("WorkflowConvertSheetView"), nullptr);
    key(Qt::Key_Escape);
    EXPECT_EQ(find("WorkflowConvertSheetView"), nullptr);
    EXPECT_EQ(store->saves, 0);
    EXPECT_EQ(saved(), before);
}

TEST_F(WorkflowInspectorsTest, ALongNoteWrapsWithinTheSheet) {
    open(convertibleBoard());
    auto* engineView = new QQmlComponent(&engine, QUrl("qrc:/Kestrune/Inspectors/WorkflowConvertSheet.qml"), &engine);
    const QString note = QString("word ").repeated(120).trimmed();
    // Creates the sheet directly with one note of 120 words, since the compiler's own notes need
    // not be long enough to wrap.
    std::unique_ptr<QObject> sheet(engineView->createWithInitialProperties({{"notes", QStringList{note}}, {"refusal", ""}}));
    ASSERT_TRUE(sheet) << engineView->errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(sheet.get());
    item->setParentItem(window->contentItem());
    // Nothing lays this item out, so it is given its implicit width by hand. Without a width the
    // text would have nothing to wrap against.
    item->setWidth(item->implicitWidth());
    QTest::qWait(30);
    QQuickItem* text = testing::findItem(item, "ConvertNoteText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), note);
    // The text's right edge, measured within the sheet, may reach 388 at most.
    EXPECT_LE(text->mapToItem(item, QPointF(text->width(), 0)).x(), 420 - 32);
    // More than four line heights prove that the text wrapped. Together with truncated being
    // false, this rules out a single line cut short.
    EXPECT_GT(text->height(), 4 * QFontMetricsF(text->property("font").value<QFont>()).height());
    EXPECT_EQ(text->property("truncated").toBool(), false);
}

}  // namespace
}  // namespace kestrune
