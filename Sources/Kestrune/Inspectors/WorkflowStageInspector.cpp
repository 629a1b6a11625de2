/*
 * Edits a private copy of one stage and hands it back to the board only on save. The constructor
 * fills the form and the context titles from the board; the setters change the form alone and
 * announce it. The context rows are rebuilt from two sources, the titles last read from the board
 * and the ids attached in the form, so a change to either has to go through refreshContext.
 */
#include "Inspectors/WorkflowStageInspector.h"

#include <algorithm>

#include "Support/Dates.h"
#include "Support/Unicode.h"

namespace kestrune {

int WorkflowStageContextModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is one of its rows, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant WorkflowStageContextModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
        case IDRole: return r.id;
        case TitleRole: return r.title;
        case AttachedRole: return r.attached;
        default: return {};
    }
}

QHash<int, QByteArray> WorkflowStageContextModel::roleNames() const {
    return {{IDRole, "nodeID"}, {TitleRole, "title"}, {AttachedRole, "attached"}};
}

void WorkflowStageContextModel::setRows(std::vector<Row> rows) { replaceRows(rows_, std::move(rows)); }

WorkflowStageInspector::WorkflowStageInspector(std::string stageID, WorkflowBoardBinding board, QObject* parent)
    : QObject(parent), stageID_(std::move(stageID)), board_(std::move(board)) {
    load();
}

// When the board has no stage with this id, the form keeps its defaults, a blank label and kind
// delegate, but the context nodes are still offered.
void WorkflowStageInspector::load() {
    if (!board_.read) return;
    const WorkflowBoard board = board_.read();
    for (const auto& s : board.stages)
        if (s.id == stageID_) {
            form_ = Form{s.label, s.kind, s.instructions, s.contextNodeIDs};
            break;
        }
    readContextNodes(board);
}

// Leaves form_ alone, so an attached id whose node has left the board loses its row but stays
// attached, and shows as attached again should the node come back.
void WorkflowStageInspector::followBoard() {
    if (board_.read) readContextNodes(board_.read());
}

void WorkflowStageInspector::readContextNodes(const WorkflowBoard& board) {
    std::vector<std::pair<std::string, std::string>> titles;
    for (const auto& n : board.nodes)
        if (n.kind == WorkflowNodeKind::context) titles.emplace_back(n.id, n.context ? n.context->title : "Context");
    // Taken before the refresh, because hasContextNodes looks at the model's rows. The signal is
    // sent only when the list turns empty or stops being empty: going from 0 to 1 node sends it,
    // from 2 to 3 does not.
    const bool had = hasContextNodes();
    contextTitles_ = std::move(titles);
    refreshContext();
    if (had != hasContextNodes()) Q_EMIT contextNodesChanged();
}

void WorkflowStageInspector::refreshContext() {
    std::vector<WorkflowStageContextModel::Row> rows;
    // Rows follow the board's order, not the order of attaching, and an attached id without a
    // context node on the board gets no row.
    for (const auto& [id, title] : contextTitles_) {
        const bool on = std::find(form_.contextNodeIDs.begin(), form_.contextNodeIDs.end(), id) != form_.contextNodeIDs.end();
        rows.push_back({QString::fromStdString(id), QString::fromStdString(title), on});
    }
    contextNodes_.setRows(std::move(rows));
}

WorkflowStage WorkflowStageInspector::edited(const WorkflowStage& stored, const Form& form) {
    // Starting from the stored stage carries over whatever the form does not hold, such as its id.
    WorkflowStage s = stored;
    if (unicode::isBlank(form.label)) {
        s.label = std::string(workflowStageKindNames().name(form.kind));
        // Capitalises by ASCII arithmetic, so the kind's name must be non-empty and start with a
        // lowercase letter: 'd' is 100, and 100 - 97 + 65 gives 68, 'D'.
        s.label[0] = static_cast<char>(s.label[0] - 'a' + 'A');
    } else {
        s.label = form.label;
    }
    s.kind = form.kind;
    s.instructions = form.instructions;
    // Ids of nodes no longer on the board stay: the inspector never prunes them.
    s.contextNodeIDs = form.contextNodeIDs;
    return s;
}

void WorkflowStageInspector::save() {
    if (!board_.read || !board_.write) return;
    // The board is read afresh, so changes made to its other parts while the inspector was open
    // survive; only this stage is replaced.
    WorkflowBoard board = board_.read();
    auto it = std::find_if(board.stages.begin(), board.stages.end(), [&](const WorkflowStage& s) { return s.id == stageID_; });
    if (it == board.stages.end()) return;
    *it = edited(*it, form_);
    board.updatedAt = dates::now();
    board_.write(board);
    if (board_.save) board_.save();
}

int WorkflowStageInspector::kindIndex() const {
    const auto& kinds = allWorkflowStageKinds();
    auto it = std::find(kinds.begin(), kinds.end(), form_.kind);
    // The index also selects from the fixed texts of kindChoices, so allWorkflowStageKinds must
    // keep the same order: delegate, debate, review.
    return it == kinds.end() ? 0 : int(it - kinds.begin());
}

void WorkflowStageInspector::setLabel(const QString& text) {
    std::string t = text.toStdString();
    if (t == form_.label) return;
    form_.label = std::move(t);
    Q_EMIT formChanged();
}

void WorkflowStageInspector::setInstructions(const QString& text) {
    std::string t = text.toStdString();
    if (t == form_.instructions) return;
    form_.instructions = std::move(t);
    Q_EMIT formChanged();
}

void WorkflowStageInspector::chooseKind(int index) {
    const auto& kinds = allWorkflowStageKinds();
    if (index < 0 || size_t(index) >= kinds.size()) return;
    form_.kind = kinds[size_t(index)];
    Q_EMIT formChanged();
}

void WorkflowStageInspector::setContextAttached(const QString& nodeID, bool on) {
    const std::string id = nodeID.toStdString();
    auto& ids = form_.contextNodeIDs;
    const bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
    // Covers both repeats, attaching an attached id and detaching an absent one; without it a
    // second attach would append a duplicate.
    if (on == present) return;
    if (on) ids.push_back(id);
    else ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    refreshContext();
    Q_EMIT formChanged();
}

}  // namespace kestrune
