/*
 * Backs the editing form for one agent node on a workflow board. The constructor loads the node's
 * configuration into the form, the choose and set methods change that form and emit formChanged,
 * and save() puts it back on the board. save() reads the board again and replaces just this node's
 * configuration, so what the board then holds for other nodes is kept. Pickers work by index, so
 * each list of labels must keep the order of the values behind it.
 */
#include "Inspectors/WorkflowAgentInspector.h"

#include <algorithm>

#include "Support/Dates.h"
#include "Workflow/WorkflowAgentProfiles.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

const std::vector<std::string>& agentInspectorEfforts() {
    // The empty first entry means that no effort is set: effortChoices() shows it as Default, and
    // configuration() stores it as no value. Both lists must keep the same order and length.
    static const std::vector<std::string> efforts{"", "low", "medium", "high", "xhigh"};
    return efforts;
}

std::optional<std::string> agentInspectorTrimmedOrNone(const std::string& text) {
    // Text of nothing but whitespace counts as no value; otherwise the surrounding whitespace is
    // dropped before the text is stored.
    std::string t = unicode::trimmed(text);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

WorkflowAgentInspector::WorkflowAgentInspector(std::string nodeID, std::vector<AgentLaunchProfile> profiles,
                                               WorkflowBoardBinding board, QObject* parent)
    : QObject(parent), nodeID_(std::move(nodeID)), profiles_(agentProfiles(profiles)), board_(std::move(board)) {
    // Comes last because load() needs the node ID and the board binding to be in place.
    load();
}

std::vector<AgentLaunchProfile> WorkflowAgentInspector::agentProfiles(const std::vector<AgentLaunchProfile>& profiles) {
    return workflowAgentProfiles(profiles);
}

void WorkflowAgentInspector::load() {
    if (!board_.read) return;
    const WorkflowBoard board = board_.read();
    const WorkflowNode* node = board.node(nodeID_);
    // With no such node, or a node that has no agent, the form keeps its initial values.
    if (!node || !node->agent) return;
    const WorkflowAgentConfig& a = *node->agent;
    // Straight into the form: loading is no pick, so neither the profile's nor the preset's
    // reaction runs.
    form_.profileID = a.profileID;
    // A missing value becomes empty text, and configuration() turns empty text back into a missing
    // value, so a field nobody edits does not gain an empty string on saving.
    form_.model = a.model.value_or("");
    form_.effort = a.effort.value_or("");
    form_.persona = a.persona;
    form_.rolePreset = a.rolePreset;
    form_.systemPrompt = a.systemPrompt;
    form_.task = a.task.value_or("");
    form_.runPriority = a.runPriority;
    form_.enabled = a.enabled;
    form_.isLead = a.isLead;
}

WorkflowAgentConfig WorkflowAgentInspector::configuration(const Form& form, const WorkflowAgentConfig* current) {
    WorkflowAgentConfig c;
    c.profileID = form.profileID;
    c.model = agentInspectorTrimmedOrNone(form.model);
    c.effort = agentInspectorTrimmedOrNone(form.effort);
    // A blank persona is saved as Agent. Any other is stored exactly as typed, unlike the model,
    // effort and task, which are trimmed.
    c.persona = unicode::isBlank(form.persona) ? "Agent" : form.persona;
    c.rolePreset = form.rolePreset;
    c.systemPrompt = form.systemPrompt;
    c.task = agentInspectorTrimmedOrNone(form.task);
    c.runPriority = form.runPriority;
    c.enabled = form.enabled;
    c.isLead = form.isLead;
    // Gates are not loaded into the form, so they are carried over from the node's present
    // configuration; without this, saving would reset them.
    if (current) c.gates = current->gates;
    return c;
}

void WorkflowAgentInspector::save() {
    if (!board_.read || !board_.write) return;
    WorkflowBoard board = board_.read();
    auto it = std::find_if(board.nodes.begin(), board.nodes.end(), [&](const WorkflowNode& n) { return n.id == nodeID_; });
    if (it == board.nodes.end()) return;
    // The pointer refers to the configuration about to be replaced. This works because
    // configuration() copies the gates into a complete new value before the assignment takes
    // place.
    it->agent = configuration(form_, it->agent ? &*it->agent : nullptr);
    // Stamped before the write so that the board handed over carries the new time.
    board.updatedAt = dates::now();
    board_.write(board);
    // Optional, and called after the write so that it follows the updated board.
    if (board_.save) board_.save();
}

const AgentLaunchProfile& WorkflowAgentInspector::selectedProfile() const {
    for (const auto& p : profiles_)
        if (p.id == form_.profileID) return p;
    // An unknown profile ID falls back to the first profile, so model choices can still be
    // offered. The profile list must not be empty, since front() needs an element.
    return profiles_.front();
}

const std::vector<AgentModels::Option>& WorkflowAgentInspector::modelOptions() const {
    return AgentModels::presets(selectedProfile().kind);
}

QStringList WorkflowAgentInspector::profileNames() const {
    QStringList out;
    for (const auto& p : profiles_) out << QString::fromStdString(p.name);
    return out;
}

QStringList WorkflowAgentInspector::effortChoices() const { return {"Default", "low", "medium", "high", "xhigh"}; }

// The order must match allWorkflowRolePresets(), because rolePresetIndex() and chooseRolePreset()
// use positions in that list.
QStringList WorkflowAgentInspector::rolePresetChoices() const { return {"Lead", "Builder", "Reviewer", "Custom"}; }

int WorkflowAgentInspector::profileIndex() const {
    for (size_t i = 0; i < profiles_.size(); ++i)
        if (profiles_[i].id == form_.profileID) return int(i);
    // An unknown ID gives -1 here, while selectedProfile() falls back to the first profile, so the
    // model list can be filled although no profile is marked as chosen.
    return -1;
}

QStringList WorkflowAgentInspector::modelChoices() const {
    QStringList out;
    for (const auto& o : modelOptions()) out << QString::fromStdString(o.label);
    // Has to stay last: chooseModel() recognises this entry by an index equal to the number of
    // presets.
    out << QString::fromUtf8("Custom\u2026");
    return out;
}

int WorkflowAgentInspector::modelIndex() const {
    const auto& options = modelOptions();
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].token == form_.model) return int(i);
    // A custom model that matches no preset token gives -1, not the index of the Custom entry.
    return -1;
}

int WorkflowAgentInspector::effortIndex() const {
    const auto& efforts = agentInspectorEfforts();
    auto it = std::find(efforts.begin(), efforts.end(), form_.effort);
    return it == efforts.end() ? -1 : int(it - efforts.begin());
}

int WorkflowAgentInspector::rolePresetIndex() const {
    const auto& presets = allWorkflowRolePresets();
    auto it = std::find(presets.begin(), presets.end(), form_.rolePreset);
    return it == presets.end() ? -1 : int(it - presets.begin());
}

QString WorkflowAgentInspector::runPriorityLabel() const {
    return QString("Run priority: %1").arg(static_cast<qlonglong>(form_.runPriority));
}

void WorkflowAgentInspector::changed() { Q_EMIT formChanged(); }

void WorkflowAgentInspector::chooseProfile(int index) {
    if (index < 0 || size_t(index) >= profiles_.size()) return;
    form_.profileID = profiles_[size_t(index)].id;
    // Another agent program: its own models, starting from its default.
    form_.model.clear();
    form_.customModelEditing = false;
    changed();
}

void WorkflowAgentInspector::chooseModel(int index) {
    const auto& options = modelOptions();
    // One past the presets is allowed, hence the test for greater and not for equal: with three
    // presets, 3 is the Custom entry and 4 is ignored.
    if (index < 0 || size_t(index) > options.size()) return;
    if (size_t(index) == options.size()) {
        form_.model.clear();
        form_.customModelEditing = true;
    } else {
        form_.model = options[size_t(index)].token;
    }
    changed();
}

void WorkflowAgentInspector::showPresets() {
    // Just the flag changes. A custom model name stays in the form, and would still be saved,
    // until something else replaces it.
    form_.customModelEditing = false;
    changed();
}

void WorkflowAgentInspector::chooseEffort(int index) {
    const auto& efforts = agentInspectorEfforts();
    if (index < 0 || size_t(index) >= efforts.size()) return;
    form_.effort = efforts[size_t(index)];
    changed();
}

void WorkflowAgentInspector::chooseRolePreset(int index) {
    const auto& presets = allWorkflowRolePresets();
    if (index < 0 || size_t(index) >= presets.size()) return;
    form_.rolePreset = presets[size_t(index)];
    // A preset's template replaces the prompt whole; Custom keeps whatever is there.
    std::string text = WorkflowRoleTemplates::prompt(form_.rolePreset);
    if (!text.empty()) form_.systemPrompt = std::move(text);
    changed();
}

void WorkflowAgentInspector::stepRunPriority(int delta) {
    // At either limit a further step clamps back to the present value, so the method returns below
    // without a signal.
    const int64_t next = std::clamp<int64_t>(form_.runPriority + delta, minPriority, maxPriority);
    if (next == form_.runPriority) return;
    form_.runPriority = next;
    changed();
}

void WorkflowAgentInspector::setModel(const QString& text) {
    std::string t = text.toStdString();
    // Stops the echo when a view that listens to formChanged writes the same text back. The
    // setters that follow make the same check for the same reason.
    if (t == form_.model) return;
    form_.model = std::move(t);
    changed();
}

void WorkflowAgentInspector::setPersona(const QString& text) {
    std::string t = text.toStdString();
    if (t == form_.persona) return;
    form_.persona = std::move(t);
    changed();
}

void WorkflowAgentInspector::setSystemPrompt(const QString& text) {
    std::string t = text.toStdString();
    if (t == form_.systemPrompt) return;
    form_.systemPrompt = std::move(t);
    changed();
}

void WorkflowAgentInspector::setTask(const QString& text) {
    std::string t = text.toStdString();
    if (t == form_.task) return;
    form_.task = std::move(t);
    changed();
}

void WorkflowAgentInspector::setEnabled(bool on) {
    if (on == form_.enabled) return;
    form_.enabled = on;
    changed();
}

void WorkflowAgentInspector::setLead(bool on) {
    if (on == form_.isLead) return;
    // Changes this node's flag alone; neither this method nor save() clears the lead flag on other
    // nodes.
    form_.isLead = on;
    changed();
}

}  // namespace kestrune
