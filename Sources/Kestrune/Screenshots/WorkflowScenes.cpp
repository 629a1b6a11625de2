// The workflow canvas over fixture boards and runs: nothing is saved, no runner is asked.
#include <QQuickItem>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "Canvas/WorkflowCanvasController.h"
#include "DesignSystem/ThemeModel.h"
#include "Screenshots/ShotScenes.h"
#include "Support/Dates.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowRun.h"
#include "Workflow/WorkflowStageCompiler.h"

namespace kestrune::UIPolishScreenshot {

namespace {

// Builds workflow boards and runs in memory and draws them on the canvas or in a sheet. A table of
// ShotAgent rows becomes a board through shotBoard, shotLink joins its nodes, and shotRun starts a
// run whose node histories the scenes then fill with times counted back from now. shotCanvas hands
// board, run and selection to a controller as preview values, while shotSheet puts an inspector
// view into a card. Node, link and loop ids are fixed strings wherever something else refers to
// them, so renaming one means changing its links, stages, run entries and selection too.
struct ShotAgent {
    const char* id;
    const char* profile;
    const char* persona;
    WorkflowRolePreset preset;
    int priority;
    bool lead;
    double x, y;
    // Null leaves the node's own task unset; the paused scene is the one that fills it.
    const char* task = nullptr;
};

// Makes agent nodes only, each enabled and placed at the row's coordinates. The board gets a fresh
// id, but the nodes keep the ids of the table, because links and runs name them.
WorkflowBoard shotBoard(const char* name, const char* task, const std::vector<ShotAgent>& agents) {
    WorkflowBoard b;
    b.id = uuid::make();
    b.name = name;
    b.task = task;
    b.createdAt = dates::now();
    b.updatedAt = b.createdAt;
    for (const auto& a : agents) {
        WorkflowNode n;
        n.id = a.id;
        n.kind = WorkflowNodeKind::agent;
        n.x = a.x;
        n.y = a.y;
        WorkflowAgentConfig c;
        c.profileID = a.profile;
        c.persona = a.persona;
        c.rolePreset = a.preset;
        c.runPriority = a.priority;
        c.isLead = a.lead;
        c.enabled = true;
        // The test is needed because a std::string cannot be built from a null pointer.
        if (a.task) c.task = std::string(a.task);
        n.agent = c;
        b.nodes.push_back(n);
    }
    return b;
}

// The default id is made anew on every call, so unnamed links never share one. Pass an id when a
// selection or a loop has to name the link. The two ends are not checked against the board's
// nodes.
void shotLink(WorkflowBoard& b, const char* from, const char* to, WorkflowLinkKind kind = WorkflowLinkKind::then,
              std::string id = uuid::make()) {
    b.links.push_back(WorkflowLink{std::move(id), from, to, kind});
}

// Copies nothing from the board but its id, so nodes or links added to the board later do not make
// the run stale.
WorkflowRun shotRun(const WorkflowBoard& b) {
    WorkflowRun r;
    r.id = uuid::make();
    r.boardID = b.id;
    r.state = WorkflowRunState::running;
    r.trigger = "manual";
    r.startedAt = dates::now();
    return r;
}

// Reads the clock on each call. A node begun at ago(95) and ended at ago(60) therefore lasted 35
// seconds plus the tiny gap between the two calls.
Date ago(int seconds) { return dates::now() - std::chrono::seconds(seconds); }

// A run of nullopt shows the board without any run. The selection may hold node ids or link ids:
// the stage board selects two nodes, the edge inspector one link.
bool shotCanvas(ThemeModel& model, WorkflowBoard board, std::optional<WorkflowRun> run, std::set<std::string> selection,
                QSizeF size, const std::string& to) {
    auto* controller = new WorkflowCanvasController(paths::temporaryDirectory().string(),
                                                    AgentLaunchProfile::defaultProfiles());
    // The preview values are set before the view is created, so its first bindings already read
    // the fixture.
    controller->previewBoard = std::move(board);
    controller->previewRun = std::move(run);
    controller->previewSelection = std::move(selection);
    auto view = makeView("Canvas/WorkflowCanvasView.qml", {{"controller", QVariant::fromValue(controller)}});
    if (view) controller->setParent(view.get());
    else delete controller;
    return render(std::move(view), model, size, to);
}

// A sheet's view centred on the theme's backdrop, in the card the board editor shows it in.
bool shotSheet(ThemeModel& model, std::unique_ptr<QQuickItem> view, double padding, QSizeF size, const std::string& to) {
    std::unique_ptr<QQuickItem> card;
    // The card is made only when there is a view to put in it. If the card fails, the view stays
    // with its unique_ptr and is freed on return, and the null card passes through layered to
    // render.
    if (view) card = makeView("Screenshots/ShotSheet.qml", {{"padding", padding}});
    if (card) {
        card->setProperty("content", QVariant::fromValue(static_cast<QObject*>(view.get())));
        view->setParent(card.get());  // the card deletes it with itself
        view.release();
    }
    return render(layered(std::move(card), backdropOf(model), backdropOf(model), "centre"), model, size, to);
}

}  // namespace

bool renderWorkflow(ThemeModel& model, const std::string& to) {
    using P = WorkflowRolePreset;
    auto b = shotBoard("Ship a feature", "",
                       {{"lead", "claude", "Orchestrator", P::lead, 1, true, 450, 90},
                        {"w1", "codex", "Worker", P::builder, 1, false, 190, 260},
                        {"w2", "kimi", "Worker", P::builder, 1, false, 450, 260},
                        {"w3", "grok", "Worker", P::builder, 1, false, 710, 260},
                        {"rev", "opencode", "Reviewer", P::reviewer, 1, false, 450, 430}});
    // shotBoard knows only agents, so the cron and context nodes are filled in by hand and
    // appended. They must carry the ids that the link list below uses.
    WorkflowNode cron;
    cron.id = "cron";
    cron.kind = WorkflowNodeKind::cron;
    cron.x = 190;
    cron.y = 90;
    cron.cron = WorkflowCron{9, 0, true};
    b.nodes.push_back(cron);
    WorkflowNode ctx;
    ctx.id = "ctx";
    ctx.kind = WorkflowNodeKind::context;
    ctx.x = 745;
    ctx.y = 110;
    ctx.context = WorkflowContextSource{"API docs", "docs/api.md", 1.0, {}};
    b.nodes.push_back(ctx);
    // The lead fans out to three workers, which all lead into the reviewer. The cron node feeds
    // the lead, while the context node feeds w3 alone.
    for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{{"cron", "lead"}, {"ctx", "w3"}, {"lead", "w1"},
                                                                           {"lead", "w2"}, {"lead", "w3"}, {"w1", "rev"},
                                                                           {"w2", "rev"}, {"w3", "rev"}})
        shotLink(b, from, to);
    auto run = shotRun(b);
    // The times give every node a different history: lead took 35 s and w1 38 s, both with a text;
    // w2 ended after 28 s with the flag set and no text; w3 began 15 s ago and is still open; rev
    // has no entry. Each begin comes before its end.
    run.beginNodeRun("lead", ago(95));
    run.endNodeRun("lead", false, std::string("Plan: split the feature into 3 tasks\u2026"), std::nullopt, ago(60));
    run.beginNodeRun("w1", ago(58));
    run.endNodeRun("w1", false, std::string("Task 1 done."), std::nullopt, ago(20));
    run.beginNodeRun("w2", ago(58));
    run.endNodeRun("w2", true, std::nullopt, std::nullopt, ago(30));
    run.beginNodeRun("w3", ago(15));
    return shotCanvas(model, std::move(b), std::move(run), {}, {900, 560}, to);
}

bool renderWorkflowPaused(ThemeModel& model, const std::string& to) {
    using P = WorkflowRolePreset;
    auto b = shotBoard("CSV import", "Add CSV import",
                       {{"plan", "claude", "Planner", P::builder, 1, false, 170, 110, "Split the CSV import into tasks"},
                        {"build", "codex", "Builder", P::builder, 1, false, 450, 110, "Implement the CSV parser"},
                        {"ship", "grok", "Shipper", P::builder, 1, false, 730, 110, "Open the PR"}});
    shotLink(b, "plan", "build");
    shotLink(b, "build", "ship");
    auto run = shotRun(b);
    // One stage per node, in the order of the chain: the first succeeded, the second failed and
    // the third has not started. The node ids must be those of the board.
    for (auto [stage, state, node] : std::vector<std::tuple<const char*, WorkflowRunState, const char*>>{
             {"wave-1", WorkflowRunState::succeeded, "plan"},
             {"wave-2", WorkflowRunState::failed, "build"},
             {"wave-3", WorkflowRunState::pending, "ship"}}) {
        WorkflowStageRun s;
        s.id = uuid::make();
        s.stageID = stage;
        s.state = state;
        s.nodeIDs = {node};
        run.stageRuns.push_back(s);
    }
    run.beginNodeRun("plan", ago(320));
    run.endNodeRun("plan", false, std::string("Three tasks, parser first."), std::nullopt, ago(260));
    run.beginNodeRun("build", ago(255));
    // The builder's own run ends normally after 215 s, with the flag false; what stops the
    // workflow is the gate failure set on the same node next. The std::string conversion makes the
    // first + a string join, as two C strings cannot be added.
    run.endNodeRun("build", false, "Added Sources/CSV/Parser." + std::string(fixtureExt) + ".", std::nullopt, ago(40));
    run.setGateFailure("build", "command failed (exit 1): " + std::string(fixtureTestCommand) +
                                    "\n\u2718 Test parserRejectsRaggedRows() recorded an issue at CSVParserTests." +
                                    fixtureExt + ":42\n  \u2192 expected .failure, got .success");
    // Replaces the running state that shotRun set. State, reason and node belong together: the
    // paused node is build, the one with the gate failure and the failed stage.
    run.state = WorkflowRunState::paused;
    run.pauseReason = WorkflowRun::PauseReason::gateFailed;
    run.pausedNodeID = "build";
    return shotCanvas(model, std::move(b), std::move(run), {}, {900, 560}, to);
}

bool renderStageBoard(ThemeModel& model, const std::string& dir) {
    using P = WorkflowRolePreset;
    bool ok = true;
    auto stageBoard = shotBoard("Draft the RFC", "Draft and pressure-test the sync RFC",
                                {{"w", "claude", "Writer", P::lead, 1, true, 220, 140},
                                 {"r1", "codex", "Reviewer", P::builder, 2, false, 480, 140},
                                 {"d1", "grok", "Debater", P::builder, 1, false, 220, 340},
                                 {"d2", "kimi", "Debater", P::builder, 2, false, 480, 340}});
    // Stages list their members by node id, and between them the two stages cover all four agents
    // of the board.
    stageBoard.stages = {WorkflowStage("s1", WorkflowStageKind::review, std::string("Draft"), {"w", "r1"}, {},
                                       "Draft the RFC and review it", 350, 80),
                         WorkflowStage("s2", WorkflowStageKind::debate, std::string("Debate"), {"d1", "d2"}, {},
                                       "Argue the trade-offs", 350, 280)};
    // The board is passed as a copy here, not moved as in the other canvas shots, because the two
    // sheet pictures at the end read it again.
    ok = shotCanvas(model, stageBoard, std::nullopt, {"d1", "d2"}, {900, 560}, joined(dir, "stage-board.png")) && ok;
    {
        auto b = shotBoard("Ship it", "Ship the sync fix",
                           {{"w", "claude", "Writer", P::lead, 1, true, 240, 220},
                            {"r", "codex", "Reviewer", P::builder, 2, false, 560, 220}});
        shotLink(b, "w", "r", WorkflowLinkKind::review, "e1");
        ok = shotCanvas(model, std::move(b), std::nullopt, {"e1"}, {900, 460}, joined(dir, "edge-inspector.png")) && ok;
    }
    {
        auto b = shotBoard("Writer / reviewer", "Draft the migration note",
                           {{"w", "claude", "Writer", P::lead, 1, true, 260, 200},
                            {"r", "codex", "Reviewer", P::builder, 2, false, 580, 200}});
        shotLink(b, "w", "r", WorkflowLinkKind::review, "wr");
        shotLink(b, "r", "w", WorkflowLinkKind::revise, "rw");
        // The loop hangs on the link called rw, the one leading back from reviewer to writer, and
        // stops on a score from r of 80.
        b.loops = {WorkflowLoop{"loop", "rw", 3, WorkflowLoop::Stop::score("r", 80)}};
        auto run = shotRun(b);
        run.beginNodeRun("w", ago(180));
        run.endNodeRun("w", false, std::string("First draft."), std::nullopt, ago(140));
        run.beginNodeRun("r", ago(138));
        run.endNodeRun("r", false, std::string("REWORK: thin on rollback."), std::nullopt, ago(100));
        // The 55 stays below the 80 of the stop rule, so the fixture goes into another round. The
        // order matters: the score is set and the finished round archived first, and only then
        // does w begin again, so that the new attempt is not archived with the old one.
        run.setScore("r", 55);
        run.archiveRound({"w", "r"}, 1);
        // The key is the id of the loop, not of its link, and the 1 agrees with the round archived
        // just above.
        run.loopRounds = std::map<std::string, int64_t>{{"loop", 1}};
        run.beginNodeRun("w", ago(42));
        ok = shotCanvas(model, std::move(b), std::move(run), {}, {900, 420}, joined(dir, "loop-attempt.png")) && ok;
    }
    {
        // The writer and the first reviewer ticked, the review pattern, no label yet.
        const std::set<std::string> picked = {"w", "r1"};
        QVariantList agents;
        // Reads n.agent without a check, which holds because every node of this board came from
        // shotBoard. A cron or context node added to it would have no agent to read.
        for (const auto& n : stageBoard.nodes)
            agents.push_back(QVariantMap{{"id", QString::fromStdString(n.id)},
                                         {"persona", QString::fromStdString(n.agent->persona)},
                                         {"profileID", QString::fromStdString(n.agent->profileID)},
                                         {"isLead", n.agent->isLead},
                                         {"hasAgent", true},
                                         {"picked", picked.count(n.id) > 0}});
        auto view = makeView("Inspectors/WorkflowCreateStageSheet.qml",
                             {{"agents", agents}, {"kind", int(WorkflowStageKind::review)}, {"label", QString()}});
        ok = shotSheet(model, std::move(view), 24, {420, 480}, joined(dir, "create-stage.png")) && ok;
    }
    {
        // Compiles the same stage board that the first picture shows, so the notes listed in the
        // sheet describe that board. A missing refusal becomes a null QString, since the QML
        // property takes a string and not an optional.
        const auto compiled = WorkflowStageCompiler::compile(stageBoard);
        QStringList notes;
        for (const auto& n : compiled.notes) notes << QString::fromStdString(n);
        auto view = makeView("Inspectors/WorkflowConvertSheet.qml",
                             {{"notes", notes},
                              {"refusal", compiled.refusal ? QString::fromStdString(*compiled.refusal) : QString()}});
        ok = shotSheet(model, std::move(view), 16, {460, 340}, joined(dir, "stage-convert.png")) && ok;
    }
    return ok;
}

}  // namespace kestrune::UIPolishScreenshot
