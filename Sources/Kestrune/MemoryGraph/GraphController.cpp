/*
 * Drives a web view, built from inline QML, by property names, text-based signals and invoked
 * functions. Graph, theme and filter are stored first and sent as JavaScript only once the page
 * has loaded; each finished load replays what is stored. Script values come back with the id their
 * callback was filed under, and selections come over the web channel. When the view cannot be
 * made, webView_ stays null and evaluate answers with an error text.
 */
#include "MemoryGraph/GraphController.h"

#include <QJSValue>
#include <QJsonObject>
#include <QJsonValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QtWebChannel/QQmlWebChannel>
#include <QGuiApplication>

#include "Platform/WebEngineStart.h"
#include "Support/JSON.h"
#include "Support/Paths.h"

namespace kestrune {

namespace {

// The graph's web views are made by an engine of their own: a controller exists before any view
// shows it, and the doctor shows one in a window of its own.
QQmlEngine& graphViewEngine() {
    static QQmlEngine* engine = new QQmlEngine(qApp);
    return *engine;
}

// The page talks back through one channel object named like the message it posts.
constexpr const char* graphWebViewSource = R"(
import QtQuick
import QtWebEngine
WebEngineView {
    id: view
    width: 800
    height: 600
    signal pageLoaded()
    signal contentEnded()
    signal scriptDone(int id, var result)
    onLoadingChanged: (info) => { if (info.status === WebEngineView.LoadSucceededStatus) view.pageLoaded() }
    onRenderProcessTerminated: view.contentEnded()
    function evaluate(id, script) { view.runJavaScript(script, function(r) { view.scriptDone(id, r) }) }
    function fire(script) { view.runJavaScript(script) }
}
)";

// What arrives over the channel may be a script value or a JSON value; make it plain.
QVariant graphPlainValue(QVariant v) {
    // Types are matched exactly and anything else passes unchanged. receive also calls this on
    // nodeId, since a map's entry may itself still be wrapped.
    if (v.metaType() == QMetaType::fromType<QJSValue>()) return v.value<QJSValue>().toVariant();
    if (v.metaType() == QMetaType::fromType<QJsonValue>()) return v.value<QJsonValue>().toVariant();
    if (v.metaType() == QMetaType::fromType<QJsonObject>()) return v.value<QJsonObject>().toVariantMap();
    return v;
}

}  // namespace

GraphController::GraphController() {
    platform::ensureWebEngine();
    QQmlComponent component(&graphViewEngine());
    component.setData(graphWebViewSource, QUrl());
    QObject* object = component.create();
    webView_ = qobject_cast<QQuickItem*>(object);
    if (!webView_) {
        // create may have returned nothing, which delete accepts, or an object that is not an
        // item.
        delete object;
        qWarning("cannot make the graph's web view: %s", qPrintable(component.errorString()));
        return;
    }
    // The destructor deletes the view, so the QML engine must not collect it while script code
    // still refers to it.
    QQmlEngine::setObjectOwnership(webView_, QQmlEngine::CppOwnership);
    // Signals declared in QML have no C++ member to point at, hence the text form; a var parameter
    // appears as QVariant.
    connect(webView_, SIGNAL(pageLoaded()), this, SLOT(onLoadEvent()));
    connect(webView_, SIGNAL(contentEnded()), this, SLOT(onContentEnded()));
    connect(webView_, SIGNAL(scriptDone(int, QVariant)), this, SLOT(onScriptDone(int, QVariant)));
    // The channel belongs to the controller and graphSelect to the channel. Both are in place
    // before loadPage, so the page finds the object when it connects.
    auto* channel = new QQmlWebChannel(this);
    auto* graphSelect = new GraphSelectChannelObject(channel);
    channel->registerObject(QStringLiteral("graphSelect"), graphSelect);
    connect(graphSelect, &GraphSelectChannelObject::posted, this,
            [this](const QVariant& body) { receive(QStringLiteral("graphSelect"), body); });
    webView_->setProperty("webChannel", QVariant::fromValue(channel));
    loadPage();
}

GraphController::~GraphController() {
    // Cut first, so that nothing the view emits while being deleted reaches a controller already
    // in destruction.
    if (webView_) disconnect(webView_, nullptr, this, nullptr);
    delete webView_;
}

GraphController& GraphController::sidebarShared() {
    static auto* controller = new GraphController;
    return *controller;
}

std::optional<std::filesystem::path> GraphController::graphPageURL() {
    std::error_code ec;
    auto page = paths::resourcesDirectory() / "graph.html";
    if (std::filesystem::is_regular_file(page, ec)) return page;
    return std::nullopt;
}

// Without graph.html nothing loads, didLoadPage_ stays false and pushes are only stored.
void GraphController::loadPage() {
    if (!webView_) return;
    auto page = graphPageURL();
    if (!page) return;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page->string()));
    // Setting the address it already shows would not load it again.
    if (webView_->property("url").toUrl() == url) QMetaObject::invokeMethod(webView_, "reload");
    else webView_->setProperty("url", url);
}

void GraphController::run(const std::string& script) {
    if (!webView_) return;
    QMetaObject::invokeMethod(webView_, "fire", Q_ARG(QVariant, QString::fromStdString(script)));
}

std::string GraphController::jsString(const std::string& text) {
    try {
        // Quotes and line breaks are escaped, so the text cannot end the literal early: a"b
        // becomes "a\"b". Text that is not UTF-8 throws and gives the empty literal.
        return Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return "\"\"";
    }
}

void GraphController::render(const MemoryGraph& graph) {
    std::string text;
    try {
        text = toJSON(graph).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return;  // text that is not UTF-8 does not encode; the graph pushed before stays
    }
    lastGraphJSON_ = text;
    if (didLoadPage_) run("window.renderGraph(" + text + ");");
}

void GraphController::setTheme(const std::map<std::string, std::string>& theme) {
    std::string text;
    try {
        // Starting from an object makes an empty theme encode as {} rather than null.
        Json object = Json::object();
        for (const auto& [key, value] : theme) object[key] = value;
        text = object.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return;
    }
    lastThemeJSON_ = text;
    if (didLoadPage_) run("window.setTheme(" + text + ");");
}

void GraphController::setFilter(const std::string& filter) {
    // Kept unquoted, unlike the graph and theme, and quoted at each sending.
    lastFilter_ = filter;
    if (didLoadPage_) run("window.setFilter(" + jsString(filter) + ");");
}

void GraphController::focusNode(const std::string& text) {
    if (didLoadPage_) run("window.focusNode(" + jsString(text) + ");");
}

void GraphController::onLoadEvent() {
    didLoadPage_ = true;
    if (lastThemeJSON_) run("window.setTheme(" + *lastThemeJSON_ + ");");
    if (lastGraphJSON_) run("window.renderGraph(" + *lastGraphJSON_ + ");");
    if (lastFilter_) run("window.setFilter(" + jsString(*lastFilter_) + ");");
    // Emitted after the replay, so a listener's own scripts are sent behind it.
    Q_EMIT pageLoaded();
}

void GraphController::onContentEnded() { contentProcessDidTerminate(); }

void GraphController::contentProcessDidTerminate() {
    // Cleared before loading, so pushes made in between are stored for the replay instead of sent
    // to a page that is gone.
    didLoadPage_ = false;
    loadPage();
}

void GraphController::receive(const QString& name, const QVariant& body) {
    if (handlersRemoved_ || name != QLatin1String("graphSelect")) return;
    QVariant plain = graphPlainValue(body);
    if (plain.metaType().id() != QMetaType::QVariantMap) return;
    QVariant id = graphPlainValue(plain.toMap().value(QStringLiteral("nodeId")));
    // {"nodeId": "a1"} selects a1, while {"nodeId": 7} is dropped because a number is not turned
    // into text.
    if (id.metaType().id() != QMetaType::QString) return;
    if (onSelectNode) onSelectNode(id.toString().toStdString());
}

void GraphController::evaluate(const std::string& script, std::function<void(QVariant)> done) {
    if (!webView_) {
        // Deferred so the callback does not run inside evaluate; it is dropped if the controller
        // goes first.
        QTimer::singleShot(0, this, [done] { done(QStringLiteral("eval error: no web view")); });
        return;
    }
    int id = ++nextScript_;
    // Filed before the script starts, so its answer finds the entry.
    scripts_.emplace(id, std::move(done));
    QMetaObject::invokeMethod(webView_, "evaluate", Q_ARG(QVariant, id), Q_ARG(QVariant, QString::fromStdString(script)));
}

void GraphController::onScriptDone(int id, const QVariant& result) {
    auto it = scripts_.find(id);
    if (it == scripts_.end()) return;
    // Taken out of the map before the call, since the callback may itself call evaluate and change
    // the map.
    auto done = std::move(it->second);
    scripts_.erase(it);
    done(graphPlainValue(result));
}

}  // namespace kestrune
