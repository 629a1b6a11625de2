/*
 * Follows the graph from its sources to the screen and prints each stage as it is reached. It
 * assembles and encodes the data, shows a GraphController in a window, waits for the page, hooks
 * script errors, renders and then polls the canvas. The page answers asynchronously, so the
 * helpers turn the event loop until a value or a time limit comes. The verdict rests on the
 * encoding and on the onScreen count from graphDebug; paint, frame ticks and script errors are
 * only reported.
 */
#include "MemoryGraph/GraphDoctor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "MemoryGraph/GraphController.h"
#include "MemoryGraph/MemoryGraphAssembler.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Themes/PreferenceStores.h"

namespace kestrune {

namespace {

void doctorLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so progress shows at once even through a pipe and keeps its order with
    // what goes to stderr.
    std::fflush(stdout);
}

void doctorRunFor(double seconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // No outer loop is running, so processEvents alone would leave objects given to
        // deleteLater alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The script's value, "eval error: …" when it failed, or nothing when no answer came in time.
std::optional<QVariant> doctorEvaluate(GraphController& controller, const std::string& script, double timeout) {
    // Shared with the callback, because an answer may arrive after the time limit, when this
    // function has already returned.
    auto result = std::make_shared<std::optional<QVariant>>();
    controller.evaluate(script, [result](QVariant v) { *result = std::move(v); });
    QElapsedTimer clock;
    clock.start();
    while (!result->has_value() && clock.elapsed() < timeout * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return *result;
}

std::optional<std::string> asString(const std::optional<QVariant>& v) {
    // The type is checked first because toString would also turn a number into text.
    if (!v || v->metaType().id() != QMetaType::QString) return std::nullopt;
    return v->toString().toStdString();
}

// Numbers come back from the page as doubles; only whole ones count.
std::optional<int64_t> asInteger(const std::optional<QVariant>& v) {
    if (!v) return std::nullopt;
    bool ok = false;
    double d = v->toDouble(&ok);
    int id = v->metaType().id();
    bool numeric = id == QMetaType::Double || id == QMetaType::Int || id == QMetaType::LongLong ||
                   id == QMetaType::UInt || id == QMetaType::ULongLong || id == QMetaType::Float;
    if (!numeric || !ok || d != double(int64_t(d))) return std::nullopt;
    return int64_t(d);
}

// Counts the canvas pixels whose alpha is not zero. Each pixel takes four bytes with alpha last,
// so a canvas of two pixels is tested at bytes 3 and 7. The result is a number when the canvas
// could be read and a text otherwise, and the caller tells the cases apart by that type.
const char* const canvasProbe =
    "(function(){var c=document.getElementById('cy');if(!c)return 'no-canvas-yet';"
    "try{var d=c.getContext('2d').getImageData(0,0,c.width,c.height).data;var n=0;"
    "for(var i=3;i<d.length;i+=4)if(d[i]!==0)n++;return n;}catch(e){return 'probe-failed: '+e.message;}})()";

}  // namespace

int32_t GraphDoctor::run(const std::optional<std::string>& workspacePath) {
    std::string db = MemoryGraphAssembler::defaultDBPath();
    std::string notes = MemoryGraphAssembler::notesFolder(workspacePath, MemoryNotesFolderStore::load());
    std::error_code ec;
    doctorLine("workspace: " + (workspacePath ? *workspacePath : std::string("(none — unscoped)")));
    // A missing database or notes folder is only reported; assembling is still tried.
    doctorLine("db:        " + db + " " + (std::filesystem::is_regular_file(db, ec) ? "" : "  ← MISSING"));
    doctorLine("notes:     " + notes + " " + (std::filesystem::exists(notes, ec) ? "" : "  ← MISSING"));
    auto assembled = MemoryGraphAssembler::assemble(db, notes, workspacePath);
    const MemoryGraph& graph = assembled.graph;
    if (!assembled.problem.empty()) doctorLine("db problem: " + assembled.problem);
    for (const auto& skipped : assembled.skippedNotes) doctorLine("note:      " + skipped);
    doctorLine("nodes:     " + std::to_string(graph.nodes.size()) + "  edges: " + std::to_string(graph.edges.size()));

    std::map<std::string, int> bySource;
    std::map<std::string, int> byKind;
    size_t longest = 0;
    for (const auto& n : graph.nodes) {
        bySource[n.source == NodeSource::imported ? "imported" : "server"]++;
        byKind[n.kind]++;
        // Counted in graphemes, so a letter with a combining accent counts once.
        longest = std::max(longest, unicode::graphemeCount(n.label));
    }
    std::string line = "by source:";
    for (const auto& [source, count] : bySource) line += " " + source + "=" + std::to_string(count);
    doctorLine(line);
    std::vector<std::pair<std::string, int>> kinds(byKind.begin(), byKind.end());
    // The pairs come from the map in name order and the stable sort keeps that order among equal
    // counts: a=2, b=5, c=2 prints as b=5 a=2 c=2.
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    line = "by kind:  ";
    for (size_t i = 0; i < kinds.size() && i < 6; ++i) line += " " + kinds[i].first + "=" + std::to_string(kinds[i].second);
    doctorLine(line);

    std::string json;
    try {
        // The same strict encoding as GraphController::render, which returns without a message
        // when it throws. Trying it here gives that failure a message and ends the run before a
        // window opens.
        json = toJSON(graph).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        std::fputs("graph-doctor: the graph does not even encode to JSON — render() would bail silently\n", stderr);
        return 1;
    }
    doctorLine("json:      " + std::to_string(json.size()) + " bytes");
    if (std::string dump = paths::environment("GRAPH_DOCTOR_DUMP"); !dump.empty()) {
        std::ofstream(dump, std::ios::binary) << json;
        doctorLine("dumped:    " + dump);
    }
    doctorLine("longest label: " + std::to_string(longest) + " chars");
    // An empty graph does not end the run: the page is still probed, and zero nodes on screen is
    // then an accepted result.
    if (graph.nodes.empty()) {
        doctorLine("\ngraph-doctor: ZERO nodes — the page would show its \"No memory nodes\" text, not black.");
        doctorLine("If the pane is black, the problem is the page/render, not the data.");
    }

    GraphController controller;
    // Declared after the controller, so the window is destroyed first. The view is only its visual
    // child, and the controller deletes it.
    auto window = std::make_unique<QQuickWindow>();
    window->setTitle(QStringLiteral("graph doctor"));
    window->resize(600, 400);
    if (QQuickItem* view = controller.webView()) {
        view->setParentItem(window->contentItem());
        view->setSize(QSizeF(600, 400));
    }
    window->show();
    window->requestActivate();
    // Scripts run before the page has loaded land in the blank page that precedes it.
    QElapsedTimer loading;
    loading.start();
    while (!controller.didLoadPage() && loading.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!controller.didLoadPage()) doctorLine("page: not loaded after 15 s");

    // Installed after the load, which would have replaced the window object, and before render, so
    // that errors from drawing the graph are caught.
    doctorEvaluate(controller,
                   "window.__doctorErrors = []; window.onerror = function(m, s, l, c) {"
                   " window.__doctorErrors.push(String(m) + ' @' + l + ':' + c); };",
                   5);
    controller.render(graph);

    // Stays -1 when no probe returned a number; 0 means the canvas was read and found fully
    // transparent.
    int64_t lit = -1;
    std::string emptyClass = "?";
    std::vector<std::string> problems;
    bool painted = false;
    QElapsedTimer polling;
    polling.start();
    // Probes at least once and stops at the first painted pixel. The limit is checked between
    // passes, and one pass may take about 2 + 6 + 0.4 seconds, so the loop can end some 8 seconds
    // past the 15.
    do {
        emptyClass = asString(doctorEvaluate(controller, "document.getElementById('empty').className", 2)).value_or("?");
        auto probe = doctorEvaluate(controller, canvasProbe, 6);
        // A number is a pixel count. A canvas that does not exist yet just means another pass,
        // while any other text is recorded, once for each pass that returns it.
        if (auto count = asInteger(probe)) {
            lit = *count;
            painted = lit > 0;
        } else if (auto text = asString(probe); text && *text != "no-canvas-yet") {
            problems.push_back(*text);
        }
        if (painted) break;
        doctorRunFor(0.4);
    } while (polling.elapsed() < 15000);

    // All caught errors arrive as one JSON array and are added as a single entry; "[]" means there
    // were none.
    if (auto errors = asString(doctorEvaluate(controller, "JSON.stringify(window.__doctorErrors || [])", 3));
        errors && *errors != "[]")
        problems.push_back(*errors);
    // The function schedules itself again on each animation frame, so the counter shows whether
    // the page is being given frames: about 90 in 1.5 seconds at 60 Hz, and -1 below when no
    // answer came.
    doctorEvaluate(controller, "window.__ticks = 0; (function t(){ window.__ticks++; requestAnimationFrame(t); })();", 3);
    doctorRunFor(1.5);
    int64_t ticks = asInteger(doctorEvaluate(controller, "window.__ticks", 3)).value_or(-1);
    doctorLine("rAF ticks in 1.5s: " + std::to_string(ticks));
    std::string viewport =
        asString(doctorEvaluate(controller,
                                "JSON.stringify([innerWidth, innerHeight, document.getElementById('cy') ? "
                                "document.getElementById('cy').width : -1, document.getElementById('cy') ? "
                                "document.getElementById('cy').height : -1])",
                                3))
            .value_or("?");
    // A page without graphDebug and one that does not answer both end up as "null", which the
    // verdict treats as unable to judge.
    std::string state =
        asString(doctorEvaluate(controller, "JSON.stringify(window.graphDebug ? window.graphDebug() : null)", 4))
            .value_or("null");

    doctorLine("\n--- what the page did ---");
    doctorLine("page state: " + state);
    doctorLine("viewport [w,h,canvasW,canvasH]: " + viewport);
    doctorLine("#empty class: " + (emptyClass.empty() ? std::string("(hidden — nodes were accepted)") : emptyClass));
    doctorLine(std::string("canvas painted: ") + (painted ? "true" : "false") + "  (lit pixels: " + std::to_string(lit) + ")");
    if (problems.empty()) {
        doctorLine("js errors: none");
    } else {
        doctorLine("js errors:");
        for (const auto& p : problems) doctorLine("  " + p);
    }
    window->close();

    // Text that is not a JSON object gives an empty one here, so onScreen is then undefined and
    // fails the check below.
    QJsonObject page = QJsonDocument::fromJson(QByteArray::fromStdString(state)).object();
    QJsonValue onScreen = page.value(QStringLiteral("onScreen"));
    double count = onScreen.toDouble(-1);
    // Only a whole number from zero up counts as an answer: 3 passes, while 2.5, -1, "3" and a
    // missing value end with 1.
    if (!onScreen.isDouble() || count < 0 || count != double(int64_t(count))) {
        std::fputs("\ngraph-doctor: page did not answer graphDebug() — cannot judge.\n", stderr);
        return 1;
    }
    if (count == 0 && !graph.nodes.empty()) {
        std::fprintf(stderr, "\ngraph-doctor: 0 of %zu nodes land inside the viewport — this is the blank star-map.\n",
                     graph.nodes.size());
        return 1;
    }
    // One visible node is enough for success, so 3/40 also returns 0; the ratio is left for the
    // reader to weigh.
    doctorLine("\ngraph-doctor: " + std::to_string(int64_t(count)) + "/" + std::to_string(graph.nodes.size()) +
               " nodes visible (rAF ticks " + std::to_string(ticks) +
               "; painting is not measurable in an occluded window).");
    return 0;
}

}  // namespace kestrune
