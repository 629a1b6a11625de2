#pragma once
// The one way the application talks to the graph page: it owns the page's web view, pushes the
// graph, theme and filter into it (keeping each so that a reloaded page gets them again), asks it
// to focus a node, and hands the page's "graphSelect" messages to onSelectNode. When the page's
// content process dies the page is loaded again and replayed. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Memory/MemoryGraph.h"

class QQuickItem;

namespace kestrune {

// The one object the page sees over its web channel, as "graphSelect": it only passes messages on.
class GraphSelectChannelObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QVariant& body) { Q_EMIT posted(body); }
Q_SIGNALS:
    void posted(const QVariant& body);
};

class GraphController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a graph controller comes from the graph store or the sidebar")
    Q_MOC_INCLUDE(<QQuickItem>)
    Q_PROPERTY(QQuickItem* webView READ webView CONSTANT)
public:
    GraphController();
    ~GraphController() override;

    // The controller of the right sidebar's graph tab: made on first use, never released.
    static GraphController& sidebarShared();
    // graph.html among the application's resources, if it is there.
    static std::optional<std::filesystem::path> graphPageURL();

    QQuickItem* webView() const { return webView_; }
    bool didLoadPage() const { return didLoadPage_; }
    const std::optional<std::string>& lastGraphJSON() const { return lastGraphJSON_; }
    const std::optional<std::string>& lastThemeJSON() const { return lastThemeJSON_; }
    const std::optional<std::string>& lastFilter() const { return lastFilter_; }

    void render(const MemoryGraph& graph);
    void setTheme(const std::map<std::string, std::string>& theme);
    void setFilter(const std::string& filter);
    // Lost when the page has not loaded yet; never replayed.
    void focusNode(const std::string& text);

    std::function<void(const std::string& nodeID)> onSelectNode;

    // What the page posts; anything but {"nodeId": <string>} under "graphSelect" is ignored.
    void receive(const QString& name, const QVariant& body);
    // The page's content process ended: load the page again and replay on its finished load.
    void contentProcessDidTerminate();
    // After this the controller hears no more selections (a store dropping it for good).
    void removeAllMessageHandlers() { handlersRemoved_ = true; }

    // Runs a script and hands its value to the callback on a later turn of the loop; a failed
    // evaluation gives "eval error: …". For the doctor and the self-tests.
    void evaluate(const std::string& script, std::function<void(QVariant)> done);

    // A JSON string literal of the text, or "\"\"".
    static std::string jsString(const std::string& text);

Q_SIGNALS:
    // The page finished loading and got its replay.
    void pageLoaded();

private Q_SLOTS:
    void onLoadEvent();
    void onContentEnded();
    void onScriptDone(int id, const QVariant& result);

private:
    void loadPage();
    void run(const std::string& script);

    QQuickItem* webView_ = nullptr;
    bool didLoadPage_ = false;
    bool handlersRemoved_ = false;
    std::optional<std::string> lastGraphJSON_;
    std::optional<std::string> lastThemeJSON_;
    std::optional<std::string> lastFilter_;
    int nextScript_ = 0;
    std::map<int, std::function<void(QVariant)>> scripts_;
};

}  // namespace kestrune
