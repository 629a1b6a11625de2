// The canvas's sheets: conversion, adding an agent or a context source, creating a stage, and the
// agent and stage inspectors with the board binding they edit through.
#include "Canvas/WorkflowCanvasController.h"

#include <algorithm>

#include "Canvas/WorkflowCanvasServices.h"
#include "Support/UUID.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

// MARK: - Convert

void WorkflowCanvasController::openConvert() {
    const WorkflowBoard* current = currentBoard();
    // Compiled once, when the sheet opens. Without a board the preview stays empty and the sheet
    // opens all the same.
    convertPreview_ = current ? std::optional(WorkflowStageCompiler::compile(*current)) : std::nullopt;
    showConvertBoard_ = true;
    refresh();
}

void WorkflowCanvasController::convertBoardToLinkFlow() {
    // With no preview, or one the compiler refused, confirming only closes the sheet and the board
    // stays as it was.
    if (!convertPreview_ || convertPreview_->refusal) {
        showConvertBoard_ = false;
        refresh();
        return;
    }
    // Takes the board compiled for the preview instead of compiling again, so what is committed is
    // what the sheet was given to show.
    WorkflowBoard b = convertPreview_->board;
    // The selection may name nodes or stages that the converted board no longer has.
    selectedIDs_.clear();
    showConvertBoard_ = false;
    commit(b);
}

// MARK: - Add-agent popover and add-context sheet

void WorkflowCanvasController::toggleAddAgent() {
    showAddAgent_ = !showAddAgent_;
    if (showAddAgent_) {
        // An earlier choice is kept while its profile is still offered; otherwise the first
        // profile takes its place. This relies on agentProfiles() returning at least one entry.
        auto profiles = agentProfiles();
        if (std::none_of(profiles.begin(), profiles.end(), [&](const AgentLaunchProfile& p) { return p.id == addAgentProfileID_; }))
            addAgentProfileID_ = profiles.front().id;
    }
    refresh();
}

void WorkflowCanvasController::setAddAgentProfile(const QString& id) {
    addAgentProfileID_ = id.toStdString();
    refresh();
}

void WorkflowCanvasController::setAddAgentModel(const QString& token) {
    addAgentModel_ = token.toStdString();
    refresh();
}

void WorkflowCanvasController::openAddContext() {
    showAddContext_ = true;
    refresh();
}

// MARK: - Create-stage sheet

void WorkflowCanvasController::openCreateStage() {
    // Each opening starts from a blank form, with the agents selected on the canvas already
    // ticked.
    newStageKind_ = WorkflowStageKind::delegate;
    newStageLabel_.clear();
    auto ids = selectedAgentNodeIDs();
    stageParticipants_ = std::set<std::string>(ids.begin(), ids.end());
    showCreateStage_ = true;
    refresh();
}

void WorkflowCanvasController::toggleStageParticipant(const QString& id) {
    const std::string key = id.toStdString();
    // erase() returns how many entries it removed, so a zero means the id was not ticked yet and
    // gets added.
    if (!stageParticipants_.erase(key)) stageParticipants_.insert(key);
    refresh();
}

void WorkflowCanvasController::setNewStageKind(int kind) {
    const auto& kinds = allWorkflowStageKinds();
    // The sign is tested before the cast, as a negative index would turn into a huge size_t. An
    // index out of range keeps the present kind.
    if (kind >= 0 && size_t(kind) < kinds.size()) newStageKind_ = kinds[size_t(kind)];
    refresh();
}

void WorkflowCanvasController::setNewStageLabel(const QString& label) {
    newStageLabel_ = label.toStdString();
    refresh();
}

// Builds a stage from the ticked agents and commits it. The sheet closes first, whatever comes of
// the rest.
void WorkflowCanvasController::createStage() {
    showCreateStage_ = false;
    if (!currentBoard()) createBoard();
    // Read again because createBoard() may just have supplied the board.
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    // The pointers refer into b.nodes, so that vector must not change while they are in use; only
    // b.stages grows below.
    std::vector<const WorkflowNode*> members;
    // Ticked ids that are gone or belong to another node kind drop out here. The participants
    // follow the board's node order, not the order of ticking.
    for (const auto& n : b.nodes)
        if (n.kind == WorkflowNodeKind::agent && stageParticipants_.count(n.id)) members.push_back(&n);
    // A stage needs two agents; with fewer the board is left unchanged.
    if (members.size() < 2) {
        refresh();
        return;
    }
    double minX = members[0]->x, maxX = minX, minY = members[0]->y, maxY = minY;
    std::vector<std::string> ids;
    for (const auto* n : members) {
        minX = std::min(minX, n->x);
        maxX = std::max(maxX, n->x);
        minY = std::min(minY, n->y);
        maxY = std::max(maxY, n->y);
        ids.push_back(n->id);
    }
    const std::string& label = newStageLabel_;
    // The stage sits over the middle of its members, 60 above the centre of their positions:
    // agents at (100, 200) and (300, 400) put it at (200, 240). An empty label is stored as none.
    WorkflowStage stage(uuid::make(), newStageKind_, label.empty() ? std::nullopt : std::optional(label), ids, {}, "",
                        (minX + maxX) / 2, (minY + maxY) / 2 - 60);
    b.stages.push_back(stage);
    // Selected before the commit, so the new stage is already the selection when the changed board
    // is shown.
    selectedIDs_ = {stage.id};
    commit(b);
}

// MARK: - Inspectors

WorkflowBoardBinding WorkflowCanvasController::inspectorBinding() {
    // The inspector models keep these callbacks and may outlive the controller. The guarded
    // pointer then turns a read into an empty board and makes a write or save do nothing.
    QPointer<WorkflowCanvasController> self(this);
    return {[self] { return self ? self->boardBindingRead() : WorkflowBoard{}; },
            [self](const WorkflowBoard& b) {
                if (self) self->boardBindingWrite(b);
            },
            [self] {
                if (self) self->inspectorSave();
            }};
}

void WorkflowCanvasController::dropRetiredInspectors() {
    // The list holds guarded pointers, so a model already destroyed by its owner reads as null,
    // and deleting null does nothing.
    for (auto& model : retiredInspectors_) delete model.data();
    retiredInspectors_.clear();
}

void WorkflowCanvasController::openAgentInspector(const std::string& nodeID) {
    closeInspector();
    dropRetiredInspectors();
    inspectAgentID_ = nodeID;
    // Without the hook only the id is set and the model stays null.
    if (auto& make = WorkflowCanvasServices::shared().agentInspector)
        agentInspector_ = make(nodeID, agentProfiles(), inspectorBinding(), this);
    Q_EMIT inspectorChanged();
    refresh();
}

void WorkflowCanvasController::editStage(const QString& stageID) {
    closeInspector();
    dropRetiredInspectors();
    inspectStageID_ = stageID.toStdString();
    if (auto& make = WorkflowCanvasServices::shared().stageInspector)
        stageInspector_ = make(*inspectStageID_, inspectorBinding(), this);
    Q_EMIT inspectorChanged();
    refresh();
}

void WorkflowCanvasController::closeInspector() {
    // Taken before the resets below, which would otherwise hide that something was open. Closing
    // with nothing open sends no signal.
    const bool open = inspectAgentID_ || inspectStageID_ || agentInspector_ || stageInspector_;
    inspectAgentID_.reset();
    inspectStageID_.reset();
    // The members must be empty when inspectorChanged() goes out, so that the view lets go of the
    // models; these copies keep hold of them for the retired list.
    QPointer<QObject> models[] = {agentInspector_, stageInspector_};
    agentInspector_.clear();
    stageInspector_.clear();
    if (!open) return;
    Q_EMIT inspectorChanged();
    refresh();
    // The sheet's view is destroyed on the change above but may still draw this turn: the models
    // go when the next inspector opens (or with the canvas).
    for (auto& model : models)
        if (model) retiredInspectors_.push_back(model);
}

void WorkflowCanvasController::inspectorSave() {
    // The inspector already wrote its edit, stamped, through the binding: store it as it stands.
    if (auto store = WorkflowServices::shared().store)
        if (const WorkflowBoard* b = currentBoard()) store->save(*b, projectPath_);
}

}  // namespace kestrune
