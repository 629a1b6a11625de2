// Frames per second of the workflow board editor on the software renderer while it pans and
// while it zooms, for a board of 100 agent nodes and 150 links beside the same pane showing an
// empty board, in one run. Each frame moves the viewport one step and waits for the frame to be
// drawn; the medians of several runs are reported with the 30 fps floor.
//
//   AppWorkflowCanvasBench [--runs N] [--frames N]
#include <QGuiApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Canvas/WorkflowCanvasController.h"
#include "DesignSystem/ThemeModel.h"
#include "Support/Dates.h"

#include "BenchSupport.h"

using namespace kestrune;
using SteadyClock = std::chrono::steady_clock;
using bench::median;

namespace {

WorkflowBoard board(int nodes, int links) {
    WorkflowBoard b;
    b.id = "bench";
    b.name = "Bench";
    for (int i = 0; i < nodes; ++i) {
        WorkflowNode n;
        n.id = "n" + std::to_string(i);
        n.kind = WorkflowNodeKind::agent;
        n.x = 80 + (i % 10) * 150;
        n.y = 80 + (i / 10) * 140;
        WorkflowAgentConfig a;
        a.profileID = i % 2 ? "codex" : "claude";
        a.persona = "Agent " + std::to_string(i);
        n.agent = a;
        b.nodes.push_back(n);
    }
    // Forward links only: to the next node in the row and to the node below, then skips.
    for (int i = 0; int(b.links.size()) < links && i < nodes; ++i)
        for (int step : {1, 10, 11}) {
            if (i + step >= nodes || int(b.links.size()) >= links) continue;
            b.links.push_back({"l" + std::to_string(b.links.size()), b.nodes[size_t(i)].id, b.nodes[size_t(i + step)].id,
                               WorkflowLinkKind::then});
        }
    return b;
}

struct Pane {
    ThemeModel theme{ThemeModel::Values{}, false};
    WorkflowCanvasController controller{"/tmp", AgentLaunchProfile::defaultProfiles()};
    QQuickView view;
    int swapped = 0;

    explicit Pane(const WorkflowBoard& b) {
        controller.previewBoard = b;
        view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl("qrc:/Kestrune/Canvas/WorkflowCanvasView.qml"));
        if (view.status() != QQuickView::Ready) {
            std::fprintf(stderr, "the board editor did not load\n");
            std::exit(1);
        }
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { ++swapped; });
        view.resize(1000, 800);
        view.show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        frame();
    }
    // Waits for the next drawn frame.
    void frame() {
        int before = swapped;
        view.update();
        auto deadline = SteadyClock::now() + std::chrono::seconds(5);
        while (swapped == before && SteadyClock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    double fps(bool zooming, int frames) {
        controller.setViewport({0, 0}, 1.0);
        frame();
        auto start = SteadyClock::now();
        for (int i = 0; i < frames; ++i) {
            if (zooming) controller.wheel(i % 20 < 10 ? 120 : -120, 0);
            else controller.setViewport({controller.panX() + (i % 40 < 20 ? 6 : -6), controller.panY() + 3 * (i % 2 ? 1 : -1)}, controller.zoom());
            frame();
        }
        double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        return frames / seconds;
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    int runs = 5, frames = 120;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    }
    QGuiApplication app(argc, argv);
    Pane empty(board(0, 0));
    Pane full(board(100, 150));
    std::vector<double> emptyPan, fullPan, emptyZoom, fullZoom;
    for (int r = 0; r < runs; ++r) {
        emptyPan.push_back(empty.fps(false, frames));
        fullPan.push_back(full.fps(false, frames));
        emptyZoom.push_back(empty.fps(true, frames));
        fullZoom.push_back(full.fps(true, frames));
    }
    std::printf("workflow canvas, software renderer, 1000 x 800, %d runs of %d frames (medians)\n", runs, frames);
    std::printf("  pan:  empty board %7.1f fps   100 nodes / 150 links %7.1f fps   ratio %.2f\n", median(emptyPan), median(fullPan),
                median(fullPan) / median(emptyPan));
    std::printf("  zoom: empty board %7.1f fps   100 nodes / 150 links %7.1f fps   ratio %.2f\n", median(emptyZoom), median(fullZoom),
                median(fullZoom) / median(emptyZoom));
    bool ok = median(fullPan) >= 30 && median(fullZoom) >= 30;
    std::printf("  floor 30 fps: %s\n", ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
