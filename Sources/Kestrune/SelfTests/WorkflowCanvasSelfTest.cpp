#include "SelfTests/WorkflowCanvasSelfTest.h"

#include <QImage>
#include <QQuickView>
#include <QQuickWindow>
#include <cstdio>
#include <map>
#include <memory>

#include "Canvas/WorkflowCanvasController.h"
#include "DesignSystem/ThemeModel.h"
#include "SelfTests/SelfTestSupport.h"
#include "SelfTests/WorkflowRunnerSelfTest.h"
#include "Support/Dates.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Workflow/WorkflowLinkGeometry.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune::WorkflowCanvasSelfTest {

namespace {

namespace G = WorkflowLinkGeometry;

struct Failure {
    std::string message;
};

WorkflowBoard fixtureBoard() {
    WorkflowBoard b;
    b.id = uuid::make();
    b.name = "SelfTest";
    b.createdAt = dates::now();
    b.updatedAt = b.createdAt;
    struct Spec {
        const char* id;
        double x, y;
        const char* profile;
    };
    for (Spec s : {Spec{"lead", 450, 90, "claude"}, Spec{"w1", 190, 260, "codex"}, Spec{"w2", 450, 260, "kimi"},
                   Spec{"w3", 710, 260, "grok"}, Spec{"rev", 450, 430, "opencode"}}) {
        WorkflowNode n;
        n.id = s.id;
        n.kind = WorkflowNodeKind::agent;
        n.x = s.x;
        n.y = s.y;
        WorkflowAgentConfig a;
        a.profileID = s.profile;
        a.persona = s.id;
        a.rolePreset = WorkflowRolePreset::builder;
        a.runPriority = 1;
        n.agent = a;
        b.nodes.push_back(n);
    }
    for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"lead", "w1"}, {"lead", "w2"}, {"lead", "w3"}, {"w1", "rev"}, {"w2", "rev"}, {"w3", "rev"}})
        b.links.push_back(WorkflowLink{uuid::make(), from, to, WorkflowLinkKind::then});
    return b;
}

double luminance(const QImage& image, double sx, double sy, double x, double y) {
    int px = int(sx * x), py = int(sy * y);
    if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) return 0;
    QColor c = image.pixelColor(px, py);
    return (c.redF() + c.greenF() + c.blueF()) / 3;
}

std::string pointText(G::Point p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.2f, %.2f)", p.x, p.y);
    return text;
}

void checkCanvas() {
    const WorkflowBoard board = fixtureBoard();
    ThemeModel::Values values;
    values.appearanceMode = AppearanceMode::dark;
    ThemeModel theme(std::move(values), false);
    WorkflowCanvasController controller(paths::temporaryDirectory().string(), AgentLaunchProfile::defaultProfiles());
    controller.previewBoard = board;
    QQuickView view;
    view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl("qrc:/Kestrune/Canvas/WorkflowCanvasView.qml"));
    if (view.status() != QQuickView::Ready)
        throw Failure{"the board editor did not load: " + view.errors().value(0).toString().toStdString()};
    view.resize(900, 560);
    view.show();
    view.requestActivate();
    for (int i = 0; i < 10; ++i) SelfTestSupport::runFor(0.05);
    QImage image = view.grabWindow();
    view.close();
    if (image.isNull()) throw Failure{"could not create bitmap rep"};
    const double sx = image.width() / 900.0, sy = image.height() / 560.0;

    std::map<std::string, const WorkflowNode*> byID;
    for (const auto& n : board.nodes) byID[n.id] = &n;
    for (const auto& l : board.links) {
        auto from = byID.find(l.fromID), to = byID.find(l.toID);
        if (from == byID.end() || to == byID.end()) continue;
        auto [s, e] = G::anchors({from->second->x, from->second->y + 37}, {to->second->x, to->second->y + 37}, 32, 32);
        G::Point c = G::bowControl(s, e);
        G::Point m{0.25 * s.x + 0.5 * c.x + 0.25 * e.x, 0.25 * s.y + 0.5 * c.y + 0.25 * e.y};
        double peak = 0;
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -4; dy <= 4; ++dy) peak = std::max(peak, luminance(image, sx, sy, m.x + dx, m.y + dy));
        if (peak <= 0.15) {
            char p[32];
            std::snprintf(p, sizeof p, "%.3f", peak);
            throw Failure{"edge " + l.fromID + "->" + l.toID + " missing at curve midpoint " + pointText(m) + " (peak luminance " + p + ")"};
        }
    }
    int stray = 0;
    for (int y = 535; y <= 559; y += 2)
        for (int x = 0; x <= 898; x += 2)
            if (luminance(image, sx, sy, x, y) > 0.15) ++stray;
    if (stray > 4) throw Failure{std::to_string(stray) + " stray edge pixels in the bottom strip \u2014 the connectors-at-the-bottom regression"};
}

void checkBriefs() {
    WorkflowAgentConfig agent;
    agent.profileID = "claude";
    agent.persona = "Dot";
    agent.rolePreset = WorkflowRolePreset::custom;
    agent.runPriority = 1;
    auto brief = [&](const std::string& task, std::vector<WorkflowRunner::Upstream> upstream, const WorkflowAgentConfig& a) {
        return WorkflowRunner::composeLinkBrief(a, "/tmp/p", task, {}, upstream, std::nullopt);
    };
    const std::string task = "## Task\nShip the widget";
    std::string root = brief("Ship the widget", {}, agent);
    if (root.find(task) == std::string::npos) throw Failure{"link-flow root brief dropped the board task:\n" + root};
    std::string downstream = brief("Ship the widget", {{"Lead", "did the thing", WorkflowLinkKind::then}}, agent);
    if (downstream.find(task) == std::string::npos || downstream.find("### From Lead") == std::string::npos)
        throw Failure{"link-flow downstream brief dropped task or upstream:\n" + downstream};
    std::string empty = brief("", {}, agent);
    if (empty.find("## Task") != std::string::npos) throw Failure{"empty board task emitted a Task section:\n" + empty};
    WorkflowAgentConfig own = agent;
    own.task = "Sweep the changelog";
    std::string both = brief("Ship the widget", {}, own);
    if (both.find(task) == std::string::npos || both.find("## Your task\nSweep the changelog") == std::string::npos)
        throw Failure{"board and per-agent tasks did not compose:\n" + both};
}

}  // namespace

int32_t run() {
    if (int32_t status = WorkflowRunnerSelfTest::run(); status != 0) return status;
    try {
        checkCanvas();
        checkBriefs();
    } catch (const Failure& f) {
        std::fprintf(stderr, "workflow-canvas self-test failed; %s\n", f.message.c_str());
        return 1;
    }
    std::printf("workflow-canvas self-test passed; 6 edges at their midpoints, bottom strip clean, board task rides the link briefs\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::WorkflowCanvasSelfTest
