/*
 * Keeps a memory-graph view's state and moves each load from the GUI thread to a pool and back.
 * reload collects the inputs, numbers the load and starts it; apply takes the result only if its
 * number is still the newest, then passes graph, filter and colours to the page. Selections come
 * from the page or from the connected list, and setSelected rebuilds that list for both. The page
 * controller may be missing at any moment, so every use of it is checked first.
 */
#include "MemoryGraph/MemoryGraphViewController.h"

#include <QColor>
#include <unordered_set>

#include "Platform/PoolWork.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Themes/PreferenceStores.h"

namespace kestrune {

namespace {

QString graphDetailText(const std::optional<std::string>& text) { return QString::fromStdString(text.value_or("")); }

// A missing or invalid colour becomes black, and alpha is dropped: red 18, green 52, blue 171
// gives "#1234AB".
std::string pageColor(const QVariant& value) {
    QColor c = value.value<QColor>();
    if (!c.isValid()) c = QColor(QStringLiteral("#000000"));
    return QString::asprintf("#%02X%02X%02X", c.red(), c.green(), c.blue()).toStdString();
}

// The database's problem, then the notes left out: a few named, the rest counted.
std::string noticeText(const MemoryGraphAssembler::Assembled& result) {
    // With five skipped notes the first three get a line each and the last line counts the other
    // 2.
    constexpr size_t named = 3;
    std::vector<std::string> lines;
    if (!result.problem.empty()) lines.push_back(result.problem);
    const auto& skipped = result.skippedNotes;
    for (size_t i = 0; i < skipped.size() && i < named; ++i) lines.push_back(skipped[i]);
    if (skipped.size() > named)
        lines.push_back(std::to_string(skipped.size() - named) + " more notes were skipped; the log names them.");
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

MemoryGraphViewController::MemoryGraphViewController(QObject* parent) : QObject(parent) {
    // Two threads let a newer load start while an older one is still reading.
    pool_.setMaxThreadCount(2);
    sources_.dbPath = [] { return MemoryGraphAssembler::defaultDBPath(); };
    sources_.notesFolderSetting = [] { return MemoryNotesFolderStore::load(); };
    sources_.assemble = [](std::string db, std::string notes, std::optional<std::string> workspace) {
        return MemoryGraphAssembler::assemble(db, notes, workspace);
    };
    // A notes folder set or changed in Settings shows in a graph already loaded, without ⟳.
    QPointer<MemoryGraphViewController> self(this);
    // The queued call runs reload from the event loop, not inside the defaults notification. A
    // graph not loaded yet needs nothing, because its first load reads the setting itself.
    defaultsObserver_ = UserDefaults::standard().addObserver([self](const std::string& key) {
        if (key != MemoryNotesFolderStore::key) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self && self->didLoad_) self->reload();
            },
            Qt::QueuedConnection);
    });
}

MemoryGraphViewController::~MemoryGraphViewController() {
    // The observer goes first so that no further change is reported, then the wait blocks until
    // running loads end. Those loads work on copies of their inputs, and their handlers check the
    // QPointer before they touch this object.
    UserDefaults::standard().removeObserver(defaultsObserver_);
    pool_.waitForDone();
}

// Stores the pointer and tells QML, no more: appear installs the selection callback, and apply
// sends the graph.
void MemoryGraphViewController::setGraphController(GraphController* controller) {
    if (controller_ == controller) return;
    controller_ = controller;
    Q_EMIT graphControllerChanged();
}

void MemoryGraphViewController::setWorkspacePath(const QString& path) {
    if (workspacePath_ == path) return;
    workspacePath_ = path;
    Q_EMIT workspacePathChanged();
    // The first value comes with the view; later ones are a workspace change.
    if (didLoad_) reload();
}

void MemoryGraphViewController::setFilter(const QString& filter) {
    if (filter_ == filter) return;
    filter_ = filter;
    Q_EMIT filterChanged();
    // Needs no reload: the graph holds both sources, and the page does the filtering.
    if (controller_) controller_->setFilter(filter_.toStdString());
}

// Only keeps the text; the page hears of it when submitSearch runs.
void MemoryGraphViewController::setSearch(const QString& text) {
    if (search_ == text) return;
    search_ = text;
    Q_EMIT searchChanged();
}

void MemoryGraphViewController::setThemeColors(const QVariantMap& colors) {
    if (lastPalette_ == colors) return;
    lastPalette_ = colors;
    Q_EMIT themeColorsChanged();
}

void MemoryGraphViewController::appear() {
    // Comes before the didLoad_ check so that a view that appears again connects its current
    // controller without loading again.
    if (controller_) {
        QPointer<MemoryGraphViewController> self(this);
        controller_->onSelectNode = [self](const std::string& id) {
            if (self) self->selectFromPage(QString::fromStdString(id));
        };
    }
    if (didLoad_) return;
    didLoad_ = true;
    reload();
}

void MemoryGraphViewController::reload() {
    // Set here as well as in appear, because a refresh may be the first load; appear then starts
    // no second one.
    didLoad_ = true;
    isLoading_ = true;
    ++loadCount_;
    Q_EMIT loadingChanged();
    // The selected node belongs to the graph about to be replaced, so the details close as the
    // load starts.
    setSelected(std::nullopt);
    // The paths are worked out on the calling thread and copied into the job, which therefore
    // never reads this object's members.
    std::string db = sources_.dbPath();
    std::optional<std::string> workspace;
    if (!workspacePath_.isEmpty()) workspace = workspacePath_.toStdString();
    std::string notes = MemoryGraphAssembler::notesFolder(workspace, sources_.notesFolderSetting());
    std::string filter = filter_.toStdString();
    // If load 1 is still running when load 2 starts, generation_ is 2, and load 1's result arrives
    // with 1 and is dropped.
    uint64_t generation = ++generation_;
    auto assemble = sources_.assemble;
    QPointer<MemoryGraphViewController> self(this);
    // Passing this as context brings both handlers back to this object's thread. The failure
    // handler goes through apply too, since otherwise a load that throws would leave isLoading_
    // set.
    onPool([=] { return assemble(db, notes, workspace); }, pool_, "MemoryGraphLoad")
        .then(this, [self, generation, filter](MemoryGraphAssembler::Assembled result) {
            if (self) self->apply(generation, std::move(result), filter);
        })
        .onFailed(this, [self, generation, filter] {
            if (self) self->apply(generation, {{}, "The memory graph could not be read.", {}}, filter);
        });
}

void MemoryGraphViewController::apply(uint64_t generation, MemoryGraphAssembler::Assembled result, std::string filter) {
    // An older load (another workspace, an earlier refresh) finishing late changes nothing.
    if (generation != generation_) return;
    // Moving the graph out leaves the problem and the skipped notes in result, and those are all
    // that noticeText reads.
    graph_ = std::move(result.graph);
    notice_ = QString::fromStdString(noticeText(result));
    for (const auto& line : result.skippedNotes)
        if (loggedSkips_.insert(line).second) log::error("MemoryGraph", line);
    Q_EMIT graphChanged();
    if (controller_) {
        controller_->render(graph_);
        controller_->setFilter(filter);
        controller_->setTheme(pageTheme(lastPalette_));
    }
    isLoading_ = false;
    // Also announces notice_, which has no signal of its own.
    Q_EMIT loadingChanged();
}

void MemoryGraphViewController::submitSearch() {
    if (controller_) controller_->focusNode(search_.toStdString());
}

void MemoryGraphViewController::selectFromPage(const QString& nodeID) {
    std::optional<GraphNode> found;
    for (const auto& n : graph_.nodes)
        if (n.id == nodeID.toStdString()) {
            found = n;
            break;
        }
    // Sent before the selection changes, so the view already knows it was a page selection when
    // selectionChanged arrives.
    Q_EMIT pageSelection();
    setSelected(std::move(found));
}

void MemoryGraphViewController::closeDetails() {
    Q_EMIT pageSelection();
    setSelected(std::nullopt);
}

// An unknown id leaves the selection as it is, unlike in selectFromPage, and no pageSelection is
// sent.
void MemoryGraphViewController::selectConnected(const QString& nodeID) {
    for (const auto& n : graph_.nodes)
        if (n.id == nodeID.toStdString()) {
            setSelected(n);
            if (controller_) controller_->focusNode(n.id);
            return;
        }
}

void MemoryGraphViewController::pushTheme(const QVariantMap& palette) {
    setThemeColors(palette);
    // Sent even when the palette equals the stored one, where setThemeColors returns early.
    if (controller_) controller_->setTheme(pageTheme(palette));
}

std::map<std::string, std::string> MemoryGraphViewController::pageTheme(const QVariantMap& palette) {
    // A key the palette lacks gives an invalid value, which pageColor turns into black.
    auto c = [&](const char* key) { return pageColor(palette.value(QString::fromLatin1(key))); };
    return {{"background", c("backdrop")}, {"server", c("accent")},  {"notes", c("hazeCyan")},
            {"glow", c("star")},           {"edge", c("border")},    {"label", c("textSecondary")},
            {"star", c("textPrimary")}};
}

std::vector<GraphNode> MemoryGraphViewController::connectedNodes(const std::string& id) const {
    // The set merges double links: with edges a-b, b-a and c-a, node a has the neighbours b and c.
    // The walk over the nodes below then restores the graph's order.
    std::unordered_set<std::string> linked;
    for (const auto& e : graph_.edges) {
        if (e.from == id) linked.insert(e.to);
        if (e.to == id) linked.insert(e.from);
    }
    std::vector<GraphNode> out;
    for (const auto& n : graph_.nodes)
        if (linked.count(n.id)) out.push_back(n);
    return out;
}

void MemoryGraphViewController::setSelected(std::optional<GraphNode> node) {
    if (selected_ == node) return;
    // A copy, not a pointer into graph_, so it stays valid when apply replaces the graph.
    selected_ = std::move(node);
    std::vector<IdListModel::Row> rows;
    if (selected_)
        for (const auto& n : connectedNodes(selected_->id))
            rows.push_back({QString::fromStdString(n.id), QString::fromStdString(n.label),
                            n.source == NodeSource::imported ? QStringLiteral("imported") : QStringLiteral("server"), false});
    // The rows change before the signal, so a handler finds the list that matches the new
    // selection; with nothing selected the list is emptied.
    connected_.setRows(std::move(rows));
    Q_EMIT selectionChanged();
}

QString MemoryGraphViewController::selectedID() const { return selected_ ? QString::fromStdString(selected_->id) : QString(); }
QString MemoryGraphViewController::selectedLabel() const { return selected_ ? QString::fromStdString(selected_->label) : QString(); }
QString MemoryGraphViewController::selectedSource() const {
    if (!selected_) return {};
    return selected_->source == NodeSource::imported ? QStringLiteral("imported") : QStringLiteral("server");
}
QString MemoryGraphViewController::selectedSourceLine() const {
    if (!selected_) return {};
    QString word = selected_->source == NodeSource::imported ? QStringLiteral("Note") : QStringLiteral("Server");
    return word + QString::fromUtf8(" \u00B7 ") + QString::fromStdString(selected_->kind);
}
QString MemoryGraphViewController::selectedBody() const { return selected_ ? graphDetailText(selected_->detail.body) : QString(); }
QString MemoryGraphViewController::selectedProject() const { return selected_ ? graphDetailText(selected_->detail.project) : QString(); }
QString MemoryGraphViewController::selectedStatus() const { return selected_ ? graphDetailText(selected_->detail.status) : QString(); }
QString MemoryGraphViewController::selectedPath() const { return selected_ ? graphDetailText(selected_->detail.path) : QString(); }

}  // namespace kestrune
