#pragma once
// The state of one memory-graph view (a graph pane or the sidebar's graph tab): the graph it last
// loaded, the source filter, the search text, the selected node with its connected nodes, and
// the loading flag. It assembles the graph off the GUI thread and drives the page through its
// GraphController. Loads are numbered: only the newest one's graph is ever applied. GUI thread.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Memory/MemoryGraph.h"
#include "MemoryGraph/GraphController.h"
#include "MemoryGraph/MemoryGraphAssembler.h"
#include "Platform/IdListModel.h"

namespace kestrune {

class MemoryGraphViewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::GraphController* graphController READ graphController WRITE setGraphController NOTIFY graphControllerChanged)
    Q_PROPERTY(QString workspacePath READ workspacePath WRITE setWorkspacePath NOTIFY workspacePathChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(int loadCount READ loadCount NOTIFY loadingChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY loadingChanged)
    Q_PROPERTY(int nodeCount READ nodeCount NOTIFY graphChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedLabel READ selectedLabel NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedSource READ selectedSource NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedSourceLine READ selectedSourceLine NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedBody READ selectedBody NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedProject READ selectedProject NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedStatus READ selectedStatus NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedPath READ selectedPath NOTIFY selectionChanged)
    Q_PROPERTY(kestrune::IdListModel* connected READ connected CONSTANT)
    // The palette colours a load pushes to the page; setting them pushes nothing.
    Q_PROPERTY(QVariantMap themeColors READ themeColors WRITE setThemeColors NOTIFY themeColorsChanged)
public:
    explicit MemoryGraphViewController(QObject* parent = nullptr);
    ~MemoryGraphViewController() override;

    // Where a load reads from; the defaults are the real database and notes folder.
    struct Sources {
        std::function<std::string()> dbPath;
        std::function<std::string()> notesFolderSetting;
        std::function<MemoryGraphAssembler::Assembled(std::string db, std::string notes,
                                                      std::optional<std::string> workspace)> assemble;
    };
    void setSources(Sources sources) { sources_ = std::move(sources); }

    GraphController* graphController() const { return controller_; }
    void setGraphController(GraphController* controller);
    QString workspacePath() const { return workspacePath_; }
    void setWorkspacePath(const QString& path);
    QString filter() const { return filter_; }
    void setFilter(const QString& filter);
    QString search() const { return search_; }
    void setSearch(const QString& text);
    bool isLoading() const { return isLoading_; }
    int loadCount() const { return loadCount_; }
    QString notice() const { return notice_; }
    int nodeCount() const { return int(graph_.nodes.size()); }
    const MemoryGraph& graph() const { return graph_; }

    bool hasSelection() const { return selected_.has_value(); }
    QString selectedID() const;
    QString selectedLabel() const;
    QString selectedSource() const;
    // "Note · <kind>" or "Server · <kind>".
    QString selectedSourceLine() const;
    QString selectedBody() const;
    QString selectedProject() const;
    QString selectedStatus() const;
    QString selectedPath() const;
    IdListModel* connected() { return &connected_; }
    QVariantMap themeColors() const { return lastPalette_; }
    void setThemeColors(const QVariantMap& colors);

    // The nodes linked to the id either way, once each, in the graph's order.
    std::vector<GraphNode> connectedNodes(const std::string& id) const;

    // The view appeared: take the page's selections, and load the first time.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void reload();
    // Return in the search field: the page focuses what the text names, even when it is empty.
    Q_INVOKABLE void submitSearch();
    // A node picked on the page; an id not in the graph clears the selection.
    Q_INVOKABLE void selectFromPage(const QString& nodeID);
    Q_INVOKABLE void closeDetails();
    // A row of the connected list: show that node and let the page focus it.
    Q_INVOKABLE void selectConnected(const QString& nodeID);
    // The seven page colours, from the palette's backdrop, accent, hazeCyan, star, border,
    // textSecondary and textPrimary.
    Q_INVOKABLE void pushTheme(const QVariantMap& palette);
    static std::map<std::string, std::string> pageTheme(const QVariantMap& palette);

Q_SIGNALS:
    void graphControllerChanged();
    void workspacePathChanged();
    void filterChanged();
    void searchChanged();
    void themeColorsChanged();
    void loadingChanged();
    void graphChanged();
    void selectionChanged();
    // A page selection: the view animates the panel for these (and for closeDetails).
    void pageSelection();

private:
    void setSelected(std::optional<GraphNode> node);
    void apply(uint64_t generation, MemoryGraphAssembler::Assembled result, std::string filter);

    QPointer<GraphController> controller_;
    QString workspacePath_;
    QString filter_ = QStringLiteral("both");
    QString search_;
    bool isLoading_ = false;
    bool didLoad_ = false;
    int loadCount_ = 0;
    uint64_t generation_ = 0;
    QString notice_;
    std::set<std::string> loggedSkips_;  // each skipped note told in the log once
    MemoryGraph graph_;
    std::optional<GraphNode> selected_;
    IdListModel connected_;
    Sources sources_;
    QVariantMap lastPalette_;
    QThreadPool pool_;
    size_t defaultsObserver_ = 0;
};

}  // namespace kestrune
