/*
 * Runs the launch palette, where one text field serves both as search and as task. Typed text is
 * matched against the rows: while something matches, the list is filtered and the best row
 * selected; once nothing does, the text counts as the task and the full list is back. Agents,
 * shell, action rows and recent sessions share one line of indexes, which selection, keys and
 * launching go by. The row model keeps no data but reads the controller's, so a change of
 * selection, hover, model or comparison has to report the rows it touched. Launching and the other
 * actions end in the callbacks of inputs_.
 */
#include "TopBar/LaunchPaletteController.h"

#include <QQuickItem>
#include <algorithm>

#include "Agents/AgentModels.h"
#include "Agents/PaletteSearch.h"
#include "Platform/KeyEventStroke.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "PaneArea/LaunchDeckModel.h"
#include "TopBar/PaletteKeyMonitor.h"

namespace kestrune {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
bool isShell(const AgentLaunchProfile& p) { return p.kind == AgentPane::Kind::terminal; }
}  // namespace

// MARK: - Rows

LaunchPaletteRowModel::LaunchPaletteRowModel(LaunchPaletteController& owner) : owner_(owner) {}

// Only the agents and the shell are rows of this model. The action rows and the recent sessions
// have indexes past its end.
int LaunchPaletteRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(owner_.selectable_.size());
}

QVariant LaunchPaletteRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const AgentLaunchProfile& p = owner_.selectable_[size_t(index.row())];
    auto model = owner_.rowModels_.find(p.id);
    // An empty token means no model was chosen, whether the profile has no entry or its custom
    // name was cleared.
    std::string token = model == owner_.rowModels_.end() ? std::string() : model->second;
    bool picked = owner_.isPicked(p.id);
    switch (role) {
        case ProfileIDRole: return q(p.id);
        case Qt::DisplayRole:
        case NameRole: return isShell(p) ? QStringLiteral("plain shell here") : q(p.name);
        case KindRole: return q(std::string(wireName(p.kind)));
        case IsShellRole: return isShell(p);
        case SelectedRole: return index.row() == owner_.selectedIndex_;
        // With no row hovered the optional is empty and equals no row number.
        case HoveredRole: return owner_.hoveredIndex_ == index.row();
        case PickedRole: return picked;
        case ModelLabelRole:
            return token.empty() ? QString() : q(LaunchPaletteController::modelLabel(p.kind, token));
        case HasModelRole: return !token.empty();
        case SupportsModelRole: return AgentModels::supportsModel(p.kind);
        case ModelOptionsRole: {
            QStringList labels;
            if (AgentModels::supportsModel(p.kind))
                for (const auto& option : AgentModels::presets(p.kind)) labels << q(option.label);
            return labels;
        }
        case ToggleLabelRole:
            return picked ? q("Remove " + p.name + " from comparison") : q("Add " + p.name + " to comparison");
        case ModelMenuLabelRole: return q("Model for " + p.name);
        case ShownRole: return owner_.isShown(index.row());
        default: return {};
    }
}

QHash<int, QByteArray> LaunchPaletteRowModel::roleNames() const {
    return {{ProfileIDRole, "profileID"},       {NameRole, "name"},
            {KindRole, "kind"},                 {IsShellRole, "isShell"},
            {SelectedRole, "selected"},         {HoveredRole, "hovered"},
            {PickedRole, "picked"},             {ModelLabelRole, "modelLabel"},
            {HasModelRole, "hasModel"},         {SupportsModelRole, "supportsModel"},
            {ModelOptionsRole, "modelOptions"}, {ToggleLabelRole, "toggleLabel"},
            {ModelMenuLabelRole, "modelMenuLabel"}, {ShownRole, "shown"}};
}

void LaunchPaletteRowModel::rowChanged(int row) {
    // Callers pass selection indexes as they are, and these may belong to an action row, a recent
    // session or -1; such rows are not in this model and are passed over.
    if (row < 0 || row >= rowCount()) return;
    Q_EMIT dataChanged(index(row), index(row));
}

void LaunchPaletteRowModel::rowsChanged(std::initializer_list<int> rows) {
    for (int row : rows) rowChanged(row);
}

// MARK: - Palette

LaunchPaletteController::LaunchPaletteController(Inputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), rowModel_(std::make_unique<LaunchPaletteRowModel>(*this)) {
    rows_ = paletteRows(inputs_.profiles, inputs_.recents);
    // The shell comes last, after the agents, and the rest of the class relies on these positions
    // staying as they are.
    selectable_ = rows_.agents;
    if (rows_.shell) selectable_.push_back(*rows_.shell);
    task_ = inputs_.prefill.value_or("");
    // Return launches what is there to run: a missing agent is never preselected.
    if (inputs_.isInstalled)
        for (size_t i = 0; i < selectable_.size(); ++i)
            if (selectable_[i].kind == AgentPane::Kind::terminal || inputs_.isInstalled(selectable_[i])) {
                // The first installed agent wins, and the shell counts as installed. With agents A
                // (missing) and B (installed) index 1 is selected; with neither installed it is
                // the shell at 2.
                selectedIndex_ = static_cast<int>(i);
                break;
            }
    // Two copies with different uses: initialIndex_ is where the selection returns after a recent
    // session was taken, chosenIndex_ where it returns when a search ends.
    initialIndex_ = selectedIndex_;
    chosenIndex_ = selectedIndex_;
    // The order is agents and shell, Orchestrate, Add Hermes, recent sessions. With four agents, a
    // shell and both action rows, 0 to 4 are the profiles, 5 and 6 the actions, and the recent
    // sessions start at 7.
    firstRecentIndex_ = static_cast<int>(selectable_.size()) + (showsOrchestrate() ? 1 : 0) + (showsAddHermes() ? 1 : 0);
    // Shown with the keyboard in the task field.
    fieldFocused_ = true;
}

LaunchPaletteController::~LaunchPaletteController() = default;

// The result follows the order of the rows, not the order in which they were picked.
std::vector<AgentLaunchProfile> LaunchPaletteController::comparedProfiles() const {
    std::vector<AgentLaunchProfile> picked;
    for (const auto& p : selectable_)
        if (isPicked(p.id)) picked.push_back(p);
    return picked;
}

// Sets the text without searching. pickRecent() needs this, as a past title is a task and must not
// filter the list; typed text comes in through type().
void LaunchPaletteController::setTask(std::string task) {
    if (task == task_) return;
    task_ = std::move(task);
    Q_EMIT taskChanged();
}

void LaunchPaletteController::type(std::string text) {
    setTask(std::move(text));
    updateSearch();
}

bool LaunchPaletteController::isShown(int index) const {
    // Action rows and recent sessions fall outside this range and count as not shown here;
    // shownRows() adds them by their own rules.
    if (index < 0 || index >= static_cast<int>(selectable_.size())) return false;
    return !searching_ || (size_t(index) < profileMatches_.size() && profileMatches_[size_t(index)]);
}

void LaunchPaletteController::updateSearch() {
    std::vector<PaletteMatch> matches;
    PaletteMatch best = PaletteMatch::none;
    for (const auto& p : selectable_) {
        std::vector<std::string> names{p.name, std::string(wireName(p.kind))};
        // The shell row is displayed under another name than its profile's, so it can be found by
        // the words on screen too.
        if (isShell(p)) names.insert(names.end(), {"plain shell here", "terminal"});
        matches.push_back(paletteMatch(task_, names));
        best = std::max(best, matches.back());
    }
    // An action row that is not offered counts as no match, so it can neither keep a search alive
    // nor be selected.
    PaletteMatch orchestrateMatch = showsOrchestrate() ? paletteMatch(task_, {"Orchestrate\u2026"}) : PaletteMatch::none;
    PaletteMatch hermesMatch = showsAddHermes() ? paletteMatch(task_, {"Add Hermes agent\u2026"}) : PaletteMatch::none;
    // Taking the maximum relies on PaletteMatch being ordered from none upwards to the best match.
    best = std::max({best, orchestrateMatch, hermesMatch});
    // No row fits, so the text is a task and not a search.
    if (best == PaletteMatch::none) return endSearch();

    std::vector<bool> shown;
    for (auto m : matches) shown.push_back(m != PaletteMatch::none);
    // Compared before the members are overwritten, so that a keystroke which leaves the same rows
    // visible does not refresh the list.
    bool changed = !searching_ || shown != profileMatches_ || orchestrateMatches_ != (orchestrateMatch != PaletteMatch::none) ||
                   addHermesMatches_ != (hermesMatch != PaletteMatch::none);
    searching_ = true;
    profileMatches_ = std::move(shown);
    orchestrateMatches_ = orchestrateMatch != PaletteMatch::none;
    addHermesMatches_ = hermesMatch != PaletteMatch::none;
    if (changed) {
        // Without rows the last index would be -1, for which there is no range to report.
        if (!selectable_.empty())
            Q_EMIT rowModel_->dataChanged(rowModel_->index(0), rowModel_->index(int(selectable_.size()) - 1),
                                          {LaunchPaletteRowModel::ShownRole});
        Q_EMIT searchChanged();
    }
    // The best match, the first in row order of those as good.
    int target = -1;
    for (size_t i = 0; i < matches.size() && target < 0; ++i)
        if (matches[i] == best) target = static_cast<int>(i);
    // Reached only when no profile has the best match: on a tie profiles go before the action
    // rows, and Orchestrate before Add Hermes.
    if (target < 0) target = orchestrateMatch == best ? orchestrateIndex() : addHermesIndex();
    // chosenIndex_ is left alone on purpose: it still holds the row from before the search, and
    // endSearch() goes back to it.
    setSelectedIndex(target);
}

void LaunchPaletteController::endSearch() {
    if (!searching_) return;
    searching_ = false;
    profileMatches_.clear();
    // These flags and the matches mean something only during a search, so they are dropped with
    // it.
    orchestrateMatches_ = addHermesMatches_ = false;
    if (!selectable_.empty())
        Q_EMIT rowModel_->dataChanged(rowModel_->index(0), rowModel_->index(int(selectable_.size()) - 1),
                                      {LaunchPaletteRowModel::ShownRole});
    Q_EMIT searchChanged();
    setSelectedIndex(chosenIndex_);
}

// The indexes that the arrow keys can reach, in ascending order. Recent sessions are among them
// only while no search is on.
std::vector<int> LaunchPaletteController::shownRows() const {
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(selectable_.size()); ++i)
        if (isShown(i)) rows.push_back(i);
    if (orchestrateShown()) rows.push_back(orchestrateIndex());
    if (addHermesShown()) rows.push_back(addHermesIndex());
    if (!searching_)
        for (int i = firstRecentIndex_; i < rowCount(); ++i) rows.push_back(i);
    return rows;
}

// Text that is searching for a row is no task: typing part of an agent's name and pressing Return
// launches that agent with an empty task.
std::string LaunchPaletteController::launchTask() const { return searching_ ? std::string() : unicode::trimmed(task_); }

int LaunchPaletteController::indexOf(const std::string& profileID) const {
    for (size_t i = 0; i < selectable_.size(); ++i)
        if (selectable_[i].id == profileID) return static_cast<int>(i);
    return -1;
}

void LaunchPaletteController::setSelectedIndex(int index) {
    if (index == selectedIndex_) return;
    int previous = selectedIndex_;
    selectedIndex_ = index;
    // Both rows are refreshed, since the one left behind has to lose its highlight as well. The
    // new index is already stored, because the model reads it back from here.
    rowModel_->rowsChanged({previous, index});
    Q_EMIT selectedIndexChanged();
}

void LaunchPaletteController::setHoveredIndex(std::optional<int> index) {
    if (index == hoveredIndex_) return;
    auto previous = hoveredIndex_;
    hoveredIndex_ = index;
    if (previous) rowModel_->rowChanged(*previous);
    if (index) rowModel_->rowChanged(*index);
    Q_EMIT hoveredIndexChanged();
}

int LaunchPaletteController::recentCount() const { return static_cast<int>(std::min<size_t>(rows_.recents.size(), 5)); }

int LaunchPaletteController::orchestrateIndex() const {
    return showsOrchestrate() ? static_cast<int>(selectable_.size()) : -1;
}

// Add Hermes is the last row before the recent sessions, so its place holds with or without the
// Orchestrate row.
int LaunchPaletteController::addHermesIndex() const { return showsAddHermes() ? firstRecentIndex_ - 1 : -1; }

// -1 tells the view that there are no recent sessions. The member itself keeps the position where
// they would start, which addHermesIndex() and launch() count from.
int LaunchPaletteController::firstRecentIndex() const { return recentCount() > 0 ? firstRecentIndex_ : -1; }

void LaunchPaletteController::move(int step) {
    std::vector<int> rows = shownRows();
    if (rows.empty()) return;
    auto at = std::find(rows.begin(), rows.end(), selectedIndex_);
    // A selection that is not among the visible rows is treated as standing on the first of them.
    int pos = at == rows.end() ? 0 : static_cast<int>(at - rows.begin());
    const int before = selectedIndex_;
    // Steps through the visible rows and stops at both ends. With rows 0, 2 and 5 visible and 2
    // selected, one step down gives 5, and a further one stays there.
    setSelectedIndex(rows[size_t(std::max(std::min(pos + step, static_cast<int>(rows.size()) - 1), 0))]);
    // Moves made during a search are not remembered, so the end of the search brings back the
    // earlier choice.
    if (!searching_) chosenIndex_ = selectedIndex_;
    if (selectedIndex_ != before) Q_EMIT selectionMoved();
}

void LaunchPaletteController::launch(bool inWorktree) {
    // Return on an action row runs it; on a recent session it takes that task, and the
    // selection goes back to the agents so that the next Return launches one.
    if (selectedIndex_ == orchestrateIndex()) return orchestrate();
    if (selectedIndex_ == addHermesIndex()) return addHermes();
    if (selectedIndex_ >= firstRecentIndex_ && selectedIndex_ < rowCount()) {
        pickRecent(selectedIndex_ - firstRecentIndex_);
        setSelectedIndex(initialIndex_);
        return;
    }
    if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(selectable_.size())) return;
    const AgentLaunchProfile& profile = selectable_[size_t(selectedIndex_)];
    auto model = rowModels_.find(profile.id);
    TaskLaunchRequest request{profile, launchTask(), inWorktree, std::nullopt,
                              model == rowModels_.end() ? std::string() : model->second, uuid::make()};
    if (inputs_.onLaunch) inputs_.onLaunch(request);
}

// Does nothing when an action row or a recent session is selected, as those cannot be compared.
void LaunchPaletteController::toggleCompareSelection() {
    if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(selectable_.size())) return;
    toggleCompare(selectable_[size_t(selectedIndex_)]);
}

void LaunchPaletteController::toggleCompareAt(int index) {
    if (index < 0 || index >= static_cast<int>(selectable_.size())) return;
    toggleCompare(selectable_[size_t(index)]);
}

void LaunchPaletteController::toggleCompare(const AgentLaunchProfile& profile) {
    if (isShell(profile)) return;
    // erase() returns 0 if the id was not in the set, and then it is added: one call serves for
    // both directions.
    if (!comparedProfileIDs_.erase(profile.id)) comparedProfileIDs_.insert(profile.id);
    rowModel_->rowChanged(indexOf(profile.id));
    Q_EMIT comparedChanged();
}

void LaunchPaletteController::launchCompare() {
    auto list = comparedProfiles();
    // At most four agents are compared, the first in row order, and it takes at least two. With
    // five picked, the lowest of them in the list is left out.
    if (list.size() > 4) list.resize(4);
    if (list.size() < 2) return;
    // Each agent runs the model its row shows.
    std::vector<std::string> models;
    for (const auto& p : list) {
        auto model = rowModels_.find(p.id);
        models.push_back(model == rowModels_.end() ? std::string() : model->second);
    }
    // models holds one entry per profile in the same order, empty where no model was chosen. It
    // has to be complete before the list is moved into the request.
    ComparisonLaunchRequest request{std::move(list), launchTask(), uuid::make(), std::move(models)};
    if (inputs_.onCompare) inputs_.onCompare(request);
}

void LaunchPaletteController::cancel() {
    if (inputs_.onCancel) inputs_.onCancel();
}

void LaunchPaletteController::orchestrate() {
    // If the row was found by typing its name, launchTask() is empty and that name is not handed
    // over as a task.
    if (inputs_.onOrchestrate) inputs_.onOrchestrate(launchTask());
}

void LaunchPaletteController::addHermes() {
    if (inputs_.onAddHermes) inputs_.onAddHermes();
}

void LaunchPaletteController::clickRow(int index) {
    if (!isShown(index)) return;
    // The launch takes no row but works on the selection, so the clicked row has to be selected
    // first.
    setSelectedIndex(index);
    if (!searching_) chosenIndex_ = index;
    launchDefault();
}

void LaunchPaletteController::hoverEntered(int index) { setHoveredIndex(index); }

// When the pointer goes from row 2 to row 3 and the enter comes first, hoveredIndex_ is already 3,
// and leaving 2 must not clear it.
void LaunchPaletteController::hoverLeft(int index) {
    // Enter and leave may arrive in either order when the pointer crosses between rows.
    if (hoveredIndex_ == index) setHoveredIndex(std::nullopt);
}

std::string LaunchPaletteController::footerHint() const {
    auto key = [](const char* binding) { return platformShortcutText(std::string_view(binding)).toStdString(); };
    // Return does what is set as the default and the shortcut with cmd the opposite, so the two
    // descriptions trade places with the setting.
    std::string base = inputs_.defaultInWorktree
                           ? key("return") + " in worktree · " + key("cmd+return") + " in current tab · " + key("escape") + " cancel"
                           : key("return") + " launch · " + key("cmd+return") + " in worktree · " + key("escape") + " cancel";
    size_t n = comparedProfiles().size();
    // One picked agent makes no comparison yet, so the hint goes on asking for more until there
    // are two.
    if (n < 2) return base + " · " + key("tab") + " pick agents to compare";
    return base + " · " + key("opt+return") + " compare (" + std::to_string(n) + ")";
}

QString LaunchPaletteController::selectedRowHint() const {
    const QString enter = platformShortcutText(std::string_view("return"));
    const QString superEnter = platformShortcutText(std::string_view("cmd+return"));
    return inputs_.defaultInWorktree ? enter + QStringLiteral(" worktree · ") + superEnter + QStringLiteral(" tab")
                                     : enter + QStringLiteral(" tab · ") + superEnter + QStringLiteral(" worktree");
}

// A custom model name is not among the presets and is shown as it was entered.
std::string LaunchPaletteController::modelLabel(AgentPane::Kind kind, const std::string& token) {
    for (const auto& option : AgentModels::presets(kind))
        if (option.token == token) return option.label;
    return token;
}

void LaunchPaletteController::chooseModel(int index, int option) {
    if (index < 0 || index >= static_cast<int>(selectable_.size())) return;
    const AgentLaunchProfile& p = selectable_[size_t(index)];
    if (!AgentModels::supportsModel(p.kind)) return;
    const auto& options = AgentModels::presets(p.kind);
    // option is a position in the presets, the order in which ModelOptionsRole lists their labels.
    if (option < 0 || option >= static_cast<int>(options.size())) return;
    rowModels_[p.id] = options[size_t(option)].token;
    rowModel_->rowChanged(index);
}

void LaunchPaletteController::openCustomModel(int index) {
    if (index < 0 || index >= static_cast<int>(selectable_.size())) return;
    const AgentLaunchProfile& p = selectable_[size_t(index)];
    auto current = rowModels_.find(p.id);
    // The model the row runs, never an effort preset's word.
    customModelText_ = current == rowModels_.end() ? std::string() : AgentModels::modelName(p.kind, current->second);
    // The profile is remembered by id, and indexOf() finds its row again when the name is
    // confirmed.
    customModelTarget_ = p.id;
    // While the name is being typed, Return and the arrows belong to that field and not to the
    // palette.
    if (keyMonitor_) keyMonitor_->setSuspended(true);
    Q_EMIT customModelChanged();
}

void LaunchPaletteController::useCustomModel() {
    if (customModelTarget_) {
        // A name of nothing but blanks is stored as an empty token, which puts the row back to
        // having no model chosen.
        rowModels_[*customModelTarget_] = unicode::trimmed(customModelText_);
        rowModel_->rowChanged(indexOf(*customModelTarget_));
    }
    dismissCustomModel();
}

void LaunchPaletteController::dismissCustomModel() {
    if (!customModelTarget_) return;
    customModelTarget_.reset();
    // The model menu may still be open, in which case the keys have to stay with it.
    if (keyMonitor_) keyMonitor_->setSuspended(menuOpen_);
    Q_EMIT customModelChanged();
}

void LaunchPaletteController::setCustomModelQText(const QString& text) {
    std::string value = text.toStdString();
    if (value == customModelText_) return;
    customModelText_ = std::move(value);
    Q_EMIT customModelChanged();
}

void LaunchPaletteController::pickRecent(int index) {
    if (index < 0 || index >= recentCount()) return;
    setTask(rows_.recents[size_t(index)].title);
    // The title replaces whatever was searched for. Unless the search ended here, launchTask()
    // would return nothing and the title taken over would be lost.
    endSearch();
    setFieldFocused(true);
}

QStringList LaunchPaletteController::recentTitles() const {
    QStringList titles;
    // Stops at five like recentCount(), so a position in this list fits pickRecent(). The title is
    // cut to one line for display only; pickRecent() takes it whole.
    for (size_t i = 0; i < rows_.recents.size() && i < 5; ++i) titles << q(LaunchDeckModel::oneLine(rows_.recents[i].title));
    return titles;
}

void LaunchPaletteController::setFieldFocused(bool focused) {
    if (focused == fieldFocused_) return;
    fieldFocused_ = focused;
    Q_EMIT fieldFocusedChanged();
}

void LaunchPaletteController::attachKeyMonitor(QQuickItem* anchor) {
    // The callbacks are matched by position with the members of Actions. Several have the same
    // signature, so swapping two would compile and quietly exchange their keys.
    PaletteKeyMonitor::Actions actions{[this](int step) { move(step); },
                                       [this] { launchDefault(); },
                                       [this] { launchOther(); },
                                       [this] { toggleCompareSelection(); },
                                       [this] { launchCompare(); },
                                       [this] { cancel(); },
                                       [this] { requestModelMenu(); }};
    keyMonitor_ = std::make_unique<PaletteKeyMonitor>(anchor, std::move(actions));
    // A dialog or menu may have been opened before the monitor existed, so it takes over the
    // present state.
    keyMonitor_->setSuspended(customModelOpen() || menuOpen_);
}

void LaunchPaletteController::requestModelMenu() {
    // Action rows and recent sessions have no model, so the menu key does nothing on them; the
    // same goes for agents that support no choice.
    if (selectedIndex_ < 0 || size_t(selectedIndex_) >= selectable_.size()) return;
    if (!AgentModels::supportsModel(selectable_[size_t(selectedIndex_)].kind)) return;
    Q_EMIT modelMenuRequested(selectedIndex_);
}

void LaunchPaletteController::setMenuOpen(bool open) {
    menuOpen_ = open;
    // Closing the menu gives the keys back only if the custom model field is not open, the
    // counterpart of the check in dismissCustomModel().
    if (keyMonitor_) keyMonitor_->setSuspended(customModelOpen() || menuOpen_);
}

// A name that is no known kind gives an empty string instead of a symbol.
QString LaunchPaletteController::kindSymbol(const QString& kind) const {
    auto parsed = agentPaneKindNames().value(kind.toStdString());
    return parsed ? q(std::string(symbolName(*parsed))) : QString();
}

}  // namespace kestrune
