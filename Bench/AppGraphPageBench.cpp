// The graph page's layout and drawing: settle time after renderGraph (as the page counts it, and
// from the application's push to its first answer that it settled) and frames per second while
// the view is zoomed or panned every frame (and zoomed close in, where labels are drawn), for
// 2,000 nodes / 5,000 edges against 200 nodes / 500 edges in the same run. Medians of several
// runs. Run on a real X server (Xvfb) for meaningful frames:
//   xvfb-run -s "-screen 0 1280x800x24" build/bench/AppGraphPageBench [runs]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "Browser/BrowserController.h"
#include "MemoryGraph/GraphController.h"

using namespace kestrune;

namespace {

MemoryGraph benchGraph(int nodes, int edges) {
    std::mt19937 rng(7);
    MemoryGraph g;
    for (int i = 0; i < nodes; ++i)
        g.nodes.push_back({"n" + std::to_string(i), "memory " + std::to_string(i), i % 3 ? "knowledge" : "module",
                           i % 4 ? NodeSource::server : NodeSource::imported, {}, std::nullopt});
    std::uniform_int_distribution<int> pick(0, nodes - 1);
    for (int i = 0; i < edges; ++i) {
        // Mostly local links, as memories of one topic cluster.
        int a = pick(rng), b = i % 3 ? (a + 1 + pick(rng) % 20) % nodes : pick(rng);
        g.edges.push_back({"n" + std::to_string(a), "n" + std::to_string(b), "rel", NodeSource::server});
    }
    return g;
}

QVariant benchEval(GraphController& c, const std::string& script) {
    std::optional<QVariant> out;
    c.evaluate(script, [&](QVariant v) { out = std::move(v); });
    QElapsedTimer t;
    t.start();
    while (!out && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return out.value_or(QVariant());
}

void benchWait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    double settleMs = 0, settleWallMs = 0;
    double zoomFps = 0, panFps = 0, labelledFps = 0;
};

// Sends one gesture event a frame for two seconds and gives the frames per second the page drew.
double gestureFps(GraphController& c, const char* eventPerFrame) {
    benchEval(c, std::string("window.__bench={frames:0,start:performance.now()};(function step(){"
                             "var c=document.getElementById('cy');var b=window.__bench;") +
                     eventPerFrame +
                     "b.frames++;if(performance.now()-b.start<2000)requestAnimationFrame(step);"
                     "else{b.elapsed=performance.now()-b.start;}})();0");
    benchWait(2300);
    return benchEval(c, "window.__bench.frames*1000/window.__bench.elapsed").toDouble();
}

Figures once(QQuickWindow& window, const MemoryGraph& graph) {
    GraphController c;
    c.webView()->setParentItem(window.contentItem());
    c.webView()->setSize(window.size());
    QElapsedTimer t;
    t.start();
    while (!c.didLoadPage() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    c.render(graph);
    t.restart();
    while (t.elapsed() < 20000) {
        if (benchEval(c, "window.graphDebug().settled").toBool()) break;
        benchWait(20);
    }
    Figures f;
    f.settleWallMs = double(t.elapsed());
    f.settleMs = benchEval(c, "window.graphDebug().settleMs").toDouble();
    // Wheel in and out around the whole graph.
    f.zoomFps = gestureFps(c, "c.dispatchEvent(new WheelEvent('wheel',{deltaY:(b.frames%60<30?-6:6),clientX:400,"
                              "clientY:300,bubbles:true,cancelable:true}));");
    // A drag that pans back and forth.
    benchEval(c, "document.getElementById('cy').dispatchEvent(new MouseEvent('mousedown',{button:0,clientX:400,"
                 "clientY:300,bubbles:true}));0");
    f.panFps = gestureFps(c, "var dx=(b.frames%80<40?b.frames%40:40-b.frames%40)*8;window.dispatchEvent(new "
                             "MouseEvent('mousemove',{clientX:400+dx,clientY:300+dx/2,bubbles:true}));");
    benchEval(c, "window.dispatchEvent(new MouseEvent('mouseup',{button:0,clientX:400,clientY:300,bubbles:true}));0");
    // Close enough in that every node on screen has its label drawn.
    benchEval(c, "var c=document.getElementById('cy');for(var i=0;i<40;i++)c.dispatchEvent(new WheelEvent('wheel',"
                 "{deltaY:-60,clientX:400,clientY:300,bubbles:true,cancelable:true}));0");
    f.labelledFps = gestureFps(c, "c.dispatchEvent(new WheelEvent('wheel',{deltaY:(b.frames%60<30?-4:4),clientX:400,"
                                  "clientY:300,bubbles:true,cancelable:true}));");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    BrowserController::initializeEngine();
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(1000, 700);
    window.show();
    struct Size {
        const char* name;
        int nodes, edges;
    };
    for (Size s : {Size{"reference 200/500", 200, 500}, Size{"2000/5000", 2000, 5000}}) {
        MemoryGraph g = benchGraph(s.nodes, s.edges);
        std::vector<double> settle, settleWall, zoom, pan, labelled;
        for (int i = 0; i < runs; ++i) {
            Figures f = once(window, g);
            settle.push_back(f.settleMs);
            settleWall.push_back(f.settleWallMs);
            zoom.push_back(f.zoomFps);
            pan.push_back(f.panFps);
            labelled.push_back(f.labelledFps);
        }
        std::printf("%-18s settle %5.0f ms (%5.0f ms seen)   zoom %5.1f fps   pan %5.1f fps   zoomed-in zoom %5.1f fps   (medians of %d)\n",
                    s.name, median(settle), median(settleWall), median(zoom), median(pan), median(labelled), runs);
    }
    return 0;
}
