/*
 * Renders a two-node graph in a real window, wipes the drawing through the page's own script, then
 * tells the controller that its content process died and waits for the graph to return. No process
 * is killed: the handler is called directly. Since `render` is called just once, a second drawing
 * can come from nowhere but what the controller kept.
 */
#include "SelfTests/GraphReviveSelfTest.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>
#include <memory>

#include "MemoryGraph/GraphController.h"
#include "SelfTests/SelfTestSupport.h"

namespace kestrune::GraphReviveSelfTest {

namespace {

// Yields the class name of the element "empty". An empty string means the element exists and has
// no class, which the test takes as "graph drawn"; "missing" means the page has no such element
// yet.
constexpr const char* reviveProbe =
    "document.getElementById('empty') ? document.getElementById('empty').className : 'missing'";

// Asks at most every 0.4 s, each answer awaited at most 0.4 s.
bool waitForRendered(GraphController& controller, double seconds) {
    QElapsedTimer clock;
    clock.start();
    // Shared ownership, because an answer may arrive after its probe was given up or after this
    // function returned; the callback must not write to dead locals.
    auto rendered = std::make_shared<bool>(false);
    while (!*rendered && clock.elapsed() < seconds * 1000) {
        auto pending = std::make_shared<bool>(true);
        controller.evaluate(reviveProbe, [rendered, pending](QVariant v) {
            // The type check matters: an invalid or null result also converts to an empty string
            // and would pass for a drawn graph.
            if (v.metaType().id() == QMetaType::QString && v.toString().isEmpty()) *rendered = true;
            *pending = false;
        });
        QElapsedTimer probe;
        probe.start();
        SelfTestSupport::waitUntil(0.4, [&] { return !*pending || probe.elapsed() >= 400; });
    }
    return *rendered;
}

MemoryGraph fixtureGraph() {
    MemoryGraph g;
    g.nodes.push_back({"a", "Alpha", "knowledge", NodeSource::server, {}, std::nullopt});
    g.nodes.push_back({"b", "Beta", "note", NodeSource::imported, {}, std::nullopt});
    g.edges.push_back({"a", "b", "links", NodeSource::imported});
    return g;
}

}  // namespace

int32_t run() {
    GraphController controller;
    auto window = std::make_unique<QQuickWindow>();
    window->resize(400, 300);
    if (QQuickItem* view = controller.webView()) {
        view->setParentItem(window->contentItem());
        view->setSize(QSizeF(400, 300));
    }
    window->show();
    window->requestActivate();
    controller.render(fixtureGraph());
    if (!waitForRendered(controller, 10)) {
        std::fprintf(stderr, "graph-revive self-test failed; initial render never appeared\n");
        return 1;
    }
    // Without this wipe the old drawing would satisfy the second wait at once, and the test would
    // pass with no revival at all.
    auto blanked = std::make_shared<bool>(false);
    controller.evaluate("window.renderGraph({nodes:[],edges:[]}); 0", [blanked](QVariant) { *blanked = true; });
    SelfTestSupport::waitUntil(5, [&] { return *blanked; });
    controller.contentProcessDidTerminate();
    if (!waitForRendered(controller, 10)) {
        std::fprintf(stderr, "graph-revive self-test failed; graph did not come back after WebContent death\n");
        return 1;
    }
    window->close();
    std::printf("graph-revive self-test passed; star-map re-rendered after simulated WebContent death\n");
    return 0;
}

}  // namespace kestrune::GraphReviveSelfTest
