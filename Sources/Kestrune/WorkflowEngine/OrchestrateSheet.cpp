/*
 * Holds the settings of an orchestration while they are edited and hands them over as one request.
 * appeared loads skills and tools and seeds the fields from defaults or an earlier config; edits
 * to the settings then pass through update, which compares the generated prompt with the last one
 * and emits changed. A role is addressed by a string key, either one of three fixed keys or the id
 * of a worker row, and the key leads to that role's agent, model and skills. start resolves the
 * roles to profiles, calls the kickoff callback and dismisses the sheet.
 */
#include "WorkflowEngine/OrchestrateSheet.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>

#include "Agents/AgentModels.h"
#include "Memory/MemoryServerConfig.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"
#include "Workspace/AutomationMCP.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workspace/OrchestrationSkills.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The agent kinds that can take a role. agents() and profile() both filter by it, so an id of
// another kind counts as unknown wherever it is stored.
bool deliverable(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    return kind == K::claude || kind == K::codex || kind == K::opencode || kind == K::grok || kind == K::kimi;
}

}  // namespace

OrchestrateSheet::OrchestrateSheet(std::vector<AgentLaunchProfile> profiles, Kickoff onKickoff, std::string initialGoal,
                                   bool startPromptEditorExpanded, std::optional<OrchestrationConfig> initialConfig,
                                   QObject* parent)
    : QObject(parent),
      profiles_(std::move(profiles)),
      onKickoff_(std::move(onKickoff)),
      initialGoal_(std::move(initialGoal)),
      startPromptEditorExpanded_(startPromptEditorExpanded),
      initialConfig_(std::move(initialConfig)) {}

// The order matters: the generated prompt depends on skills, tools and the seeded fields, so the
// baseline in lastGenerated_ is taken after them. Only once appeared_ is set does update compare
// against it. Without a probe, tools keeps the value it had.
void OrchestrateSheet::appeared(std::optional<std::vector<Skill>> catalog) {
    skills = catalog ? std::move(*catalog) : OrchestrationSkills::catalog();
    if (probeTools) tools = probeTools();
    seedDefaults();
    lastGenerated_ = generatedPrompt();
    appeared_ = true;
    ++revision_;
    Q_EMIT changed();
}

OrchestrateSheet::Tools OrchestrateSheet::availableTools() {
    Tools out;
    out.automation = AutomationMCP::program().has_value();
    auto memory = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    // A missing config and a server that is not reachable now both count as no memory.
    out.memory = memory && memory->isReachable(dates::now());
    return out;
}

bool OrchestrateSheet::installedOnLoginPATH(const AgentLaunchProfile& profile) {
    // Until a PATH is resolved the answer is yes, so an agent is not ranked as missing just
    // because the check cannot be made yet.
    if (!WorkflowProviderReadiness::hasResolvedPATH()) {
        WorkflowProviderReadiness::warm();
        return true;
    }
    return WorkflowProviderReadiness::isProviderReady(std::string(wireName(profile.kind)));
}

// MARK: - Derived values

std::vector<AgentLaunchProfile> OrchestrateSheet::agents() const {
    std::vector<AgentLaunchProfile> out;
    for (const auto& p : profiles_)
        if (deliverable(p.kind)) out.push_back(p);
    return out;
}

std::optional<AgentLaunchProfile> OrchestrateSheet::profile(const std::string& id) const {
    // An empty id stands for no agent chosen, which is how the optional reviewers are left out.
    if (id.empty()) return std::nullopt;
    for (const auto& p : profiles_)
        if (deliverable(p.kind) && p.id == id) return p;
    return std::nullopt;
}

// Rows whose agent does not resolve are left out, so the result can be shorter than workers: three
// rows with one unknown id give two.
std::vector<OrchestrationWorker> OrchestrateSheet::currentWorkers() const {
    std::vector<OrchestrationWorker> out;
    for (const auto& r : workers)
        if (auto p = profile(r.profileID)) out.push_back({*p, r.model, r.skillIDs});
    return out;
}

std::optional<OrchestrationWorker> OrchestrateSheet::currentReviewer() const {
    // No value both when no reviewer is chosen and when the chosen profile is no longer offered.
    if (auto p = profile(reviewerID)) return OrchestrationWorker{*p, reviewerModel, reviewerSkillIDs};
    return std::nullopt;
}

std::optional<OrchestrationWorker> OrchestrateSheet::currentPRReviewer() const {
    if (auto p = profile(prReviewerID)) return OrchestrationWorker{*p, prReviewerModel, prReviewerSkillIDs};
    return std::nullopt;
}

std::string OrchestrateSheet::generatedPrompt() const {
    // Neither the name nor the orchestrator's agent and model go in, so changing those leaves the
    // text as it is. Any new input here makes update notice changes to it.
    return OrchestrationPrompt::preview(goal, currentWorkers(), maxRework, currentReviewer(), currentPRReviewer(),
                                        autoCloseWorkers, orchestratorSkillIDs, skills, tools.memory);
}

bool OrchestrateSheet::canKickoff() const {
    // The same trim as the goal handed over: a goal of only line breaks is no goal.
    if (unicode::trimmed(goal).empty()) return false;
    // An id that no longer resolves counts as no orchestrator, even though the field is not empty.
    if (!profile(orchestratorID)) return false;
    // Without its tools an orchestrator can neither launch nor merge anything.
    if (!tools.automation) return false;
    return OrchestrationRoster::isValidCount(int64_t(workers.size()));
}

QString OrchestrateSheet::missingToolsText() const {
    QStringList lines;
    // The two notes about the orchestrator exclude each other, since the choice of agent matters
    // only once the program exists. The memory note is independent, so there are at most two
    // lines, and an empty text when nothing is missing.
    if (!tools.automation) {
        lines << "kestrune-mcp was not found beside Kestrune or in ~/.local/bin, so the orchestrator could not "
                 "launch, review or merge workers. Reinstall Kestrune to start an orchestration.";
    } else if (auto p = profile(orchestratorID); p && p->kind != AgentPane::Kind::claude && p->kind != AgentPane::Kind::codex) {
        lines << q(p->name + " is started without the Kestrune tools; it has them only when its own MCP settings "
                             "name kestrune-mcp. Choose claude or codex to orchestrate with them.");
    }
    if (!tools.memory)
        // Says how one comes to run, and where its own output goes.
        lines << q("No memory server is running: the orchestrator starts without shared memory, and its prompt "
                   "leaves the memory tools out. Kestrune starts one when it finds its Node.js runtime (scripts/setup "
                   "installs it into a build); the server's output goes to " +
                   MemoryServerConfig::logURL(MemoryServerConfig::defaultURL()).string() + ".");
    return lines.join("\n");
}

std::vector<AgentLaunchProfile> OrchestrateSheet::installedFirst() const {
    std::vector<AgentLaunchProfile> installed, missing;
    // Splits the agents while keeping their order within each group: with A missing and B and C
    // installed the result is B, C, A. Without a check everything counts as installed. The moves
    // take from the copy that agents() returned, not from profiles_.
    for (auto& p : agents()) (!isInstalled || isInstalled(p) ? installed : missing).push_back(std::move(p));
    installed.insert(installed.end(), missing.begin(), missing.end());
    return installed;
}

// Claude, else Codex (the two given the Kestrune tools at launch), installed ones first.
std::string OrchestrateSheet::defaultOrchestratorID() const {
    auto list = installedFirst();
    auto installed = [&](const AgentLaunchProfile& p) { return !isInstalled || isInstalled(p); };
    // Tries installed claude, installed codex, then any claude, then any codex. So an installed
    // codex beats a missing claude, but a missing claude still beats an installed agent of another
    // kind.
    for (bool wantInstalled : {true, false})
        for (auto kind : {AgentPane::Kind::claude, AgentPane::Kind::codex})
            for (const auto& p : list)
                if (p.kind == kind && (!wantInstalled || installed(p))) return p.id;
    // Reached when there is neither claude nor codex; the id is empty when there are no agents at
    // all.
    return list.empty() ? std::string() : list.front().id;
}

std::vector<OrchestrateSheet::WorkerRow> OrchestrateSheet::defaultWorkerRows() const {
    auto list = installedFirst();
    std::string first = list.empty() ? "" : list[0].id;
    // With a single agent both rows use it, and with none both ids are empty. The rows stay
    // distinct through their own ids.
    std::string second = list.size() >= 2 ? list[1].id : first;
    return {{uuid::make(), first, "", {}}, {uuid::make(), second, "", {}}};
}

std::string OrchestrateSheet::modelLabel(AgentPane::Kind kind, const std::string& token, bool editing) {
    // Checked first, because a custom model starts out as an empty token, which would otherwise
    // read as Default.
    if (editing) return "Custom";
    if (token.empty()) return "Default";
    for (const auto& option : AgentModels::presets(kind))
        if (option.token == token) return option.label;
    // A token that is not among the presets, for instance one taken from an earlier config, was
    // typed by hand.
    return "Custom";
}

void OrchestrateSheet::toggleSkill(const std::string& skillID, std::vector<std::string>& selection) {
    // The selection keeps the order of picking, so a skill taken out and put back moves to the
    // end.
    auto it = std::find(selection.begin(), selection.end(), skillID);
    if (it != selection.end()) selection.erase(it);
    else selection.push_back(skillID);
}

std::string OrchestrateSheet::skillsLabel(const std::vector<std::string>& selection) {
    if (selection.empty()) return "Skills";
    return std::to_string(selection.size()) + " skill" + (selection.size() == 1 ? "" : "s");
}

// MARK: - Seeding

void OrchestrateSheet::seedDefaults() {
    // An earlier config overwrites the fields; the defaults below fill only a goal, orchestrator
    // or worker list that is still empty.
    if (initialConfig_) {
        seedFromConfig(*initialConfig_);
        return;
    }
    if (goal.empty()) goal = initialGoal_;
    showPromptEditor = startPromptEditorExpanded_;
    if (orchestratorID.empty()) orchestratorID = defaultOrchestratorID();
    if (workers.empty()) workers = defaultWorkerRows();
    // Comes last, since the text is built from the fields filled above.
    promptEditor = OrchestrationPromptEditor::generated(generatedPrompt());
}

void OrchestrateSheet::seedFromConfig(const OrchestrationConfig& c) {
    goal = c.goal;
    name = c.name.value_or("");
    // A model token is kept only together with its agent; when the profile is gone, the fallback
    // agent starts with its default model.
    if (profile(c.orchestrator.profileID)) {
        orchestratorID = c.orchestrator.profileID;
        orchestratorModel = c.orchestrator.model;
    } else {
        orchestratorID = defaultOrchestratorID();
        orchestratorModel.clear();
    }
    // Running again keeps every role's skills, not only the workers'.
    orchestratorSkillIDs = c.orchestrator.skillIDs;
    workers.clear();
    for (const auto& m : c.workers) {
        // Rows get new ids. One whose profile is gone keeps its place and skills with a fallback
        // agent, so the number of workers stays that of the config.
        if (profile(m.profileID)) workers.push_back({uuid::make(), m.profileID, m.model, m.skillIDs});
        else workers.push_back({uuid::make(), defaultOrchestratorID(), "", m.skillIDs});
    }
    if (workers.empty()) workers = defaultWorkerRows();
    // Reviewers are optional, so one whose profile is gone becomes no reviewer instead of falling
    // back to a default agent.
    auto seedRole = [&](const std::optional<OrchestrationConfig::Member>& m, std::string& id, std::string& model,
                        std::vector<std::string>& skillIDs) {
        if (m && profile(m->profileID)) {
            id = m->profileID;
            model = m->model;
            skillIDs = m->skillIDs;
        } else {
            id.clear();
            model.clear();
        }
    };
    seedRole(c.reviewer, reviewerID, reviewerModel, reviewerSkillIDs);
    seedRole(c.prReviewer, prReviewerID, prReviewerModel, prReviewerSkillIDs);
    maxRework = c.maxRework;
    autoCloseWorkers = c.autoCloseWorkers;
    // A saved prompt opens the editor whatever the start setting says, so the override is not in
    // force unseen.
    if (c.promptOverride) {
        showPromptEditor = true;
        promptEditor = OrchestrationPromptEditor::userOverride(*c.promptOverride);
    } else {
        showPromptEditor = startPromptEditorExpanded_;
        promptEditor = OrchestrationPromptEditor::generated(generatedPrompt());
    }
}

// The common end of edits to the settings. Before appeared it only signals, as there is no
// baseline yet. Afterwards the editor hears of a change only when the generated text differs, so a
// new name alone does not touch it.
void OrchestrateSheet::update() {
    if (appeared_) {
        std::string now = generatedPrompt();
        if (now != lastGenerated_) {
            promptEditor.settingsChanged(now);
            lastGenerated_ = now;
        }
    }
    // Raised even when the prompt is unchanged, because the view also shows values that are not
    // part of it.
    ++revision_;
    Q_EMIT changed();
}

// MARK: - Roles and rows

OrchestrateSheet::WorkerRow* OrchestrateSheet::row(const std::string& id) {
    for (auto& r : workers)
        if (r.id == id) return &r;
    return nullptr;
}
const OrchestrateSheet::WorkerRow* OrchestrateSheet::row(const std::string& id) const {
    for (const auto& r : workers)
        if (r.id == id) return &r;
    return nullptr;
}

// Looks at the fixed keys first and then at the row ids. Null means the key names no role, for
// instance a row already removed, and callers take that as nothing to do.
std::string* OrchestrateSheet::roleID(const std::string& key) {
    if (key == orchestratorKey) return &orchestratorID;
    if (key == reviewerKey) return &reviewerID;
    if (key == prReviewerKey) return &prReviewerID;
    if (auto* r = row(key)) return &r->profileID;
    return nullptr;
}
// Must accept exactly the keys that roleID accepts: chooseAgent checks only the id pointer and
// then writes through this one.
std::string* OrchestrateSheet::roleModel(const std::string& key) {
    if (key == orchestratorKey) return &orchestratorModel;
    if (key == reviewerKey) return &reviewerModel;
    if (key == prReviewerKey) return &prReviewerModel;
    if (auto* r = row(key)) return &r->model;
    return nullptr;
}
std::vector<std::string>* OrchestrateSheet::roleSkills(const std::string& key) {
    if (key == orchestratorKey) return &orchestratorSkillIDs;
    if (key == reviewerKey) return &reviewerSkillIDs;
    if (key == prReviewerKey) return &prReviewerSkillIDs;
    if (auto* r = row(key)) return &r->skillIDs;
    return nullptr;
}
const std::vector<std::string>* OrchestrateSheet::roleSkills(const std::string& key) const {
    // The lookup itself changes nothing, so casting const away is sound here and keeps the list of
    // keys in one place.
    return const_cast<OrchestrateSheet*>(this)->roleSkills(key);
}
std::optional<AgentLaunchProfile> OrchestrateSheet::roleProfile(const std::string& key) const {
    auto* id = const_cast<OrchestrateSheet*>(this)->roleID(key);
    // No value for an unknown key as well as for a role without an agent.
    return id ? profile(*id) : std::nullopt;
}

void OrchestrateSheet::chooseAgent(const QString& keyText, const QString& profileID) {
    std::string key = keyText.toStdString();
    auto* id = roleID(key);
    if (!id) return;
    *id = profileID.toStdString();
    *roleModel(key) = "";
    // Model tokens belong to a kind of agent, so a new agent starts with the default model and
    // with custom entry ended. The profile id is stored as given; profile() decides later whether
    // it resolves.
    customEditing.erase(key);
    update();
}

void OrchestrateSheet::chooseNoAgent(const QString& keyText) {
    std::string key = keyText.toStdString();
    // Only the two reviewers may be left empty. The check also guarantees that the two lookups
    // below are not null.
    if (key != reviewerKey && key != prReviewerKey) return;
    *roleID(key) = "";
    *roleModel(key) = "";
    customEditing.erase(key);
    update();
}

void OrchestrateSheet::chooseModel(const QString& keyText, const QString& token) {
    std::string key = keyText.toStdString();
    if (auto* model = roleModel(key)) {
        *model = token.toStdString();
        // Picking from the list ends custom entry; otherwise the title would go on reading Custom.
        customEditing.erase(key);
        update();
    }
}

void OrchestrateSheet::beginCustomModel(const QString& keyText) {
    std::string key = keyText.toStdString();
    if (auto* model = roleModel(key)) {
        // The old token is dropped so that typing starts from an empty field, while the entry in
        // customEditing tells this empty token from the default model.
        model->clear();
        customEditing.insert(key);
        update();
    }
}

// Leaves customEditing alone, so the field stays in custom entry while its text changes, even when
// it becomes empty.
void OrchestrateSheet::setCustomModel(const QString& keyText, const QString& token) {
    if (auto* model = roleModel(keyText.toStdString())) {
        *model = token.toStdString();
        update();
    }
}

void OrchestrateSheet::toggleSkill(const QString& keyText, const QString& skillID) {
    if (auto* selection = roleSkills(keyText.toStdString())) {
        // Edits the role's list in place through the pointer; update then rebuilds the prompt,
        // which names the skills' holders.
        toggleSkill(skillID.toStdString(), *selection);
        update();
    }
}

void OrchestrateSheet::addWorker() {
    if (!canAddWorker()) return;
    // A new row takes the orchestrator's agent, else the first one offered. With no agents the id
    // stays empty and currentWorkers skips the row.
    std::string profileID = orchestratorID;
    if (profileID.empty()) {
        auto list = agents();
        if (!list.empty()) profileID = list.front().id;
    }
    workers.push_back({uuid::make(), profileID, "", {}});
    update();
}

void OrchestrateSheet::removeWorker(const QString& rowID) {
    if (!canRemoveWorker()) return;
    std::string id = rowID.toStdString();
    std::erase_if(workers, [&](const WorkerRow& r) { return r.id == id; });
    // Custom entry is keyed by row id, so the mark has to go along with its row.
    customEditing.erase(id);
    update();
}

void OrchestrateSheet::regenerate() {
    // Hands the editor fresh text even when no setting changed, a case in which update would not
    // pass it on.
    promptEditor.regenerate(generatedPrompt());
    update();
}

void OrchestrateSheet::togglePromptEditor() { setShowPromptEditor(!showPromptEditor); }

bool OrchestrateSheet::start() {
    auto orchestrator = profile(orchestratorID);
    // Checks just what the request cannot be built or run without. Goal and worker count are left
    // to canKickoff, which the caller has to ask first. On false nothing is sent and the sheet
    // stays.
    if (!orchestrator || !tools.automation) return false;
    OrchestrationKickoff request;
    request.orchestrator = *orchestrator;
    request.orchestratorModel = orchestratorModel;
    request.orchestratorSkillIDs = orchestratorSkillIDs;
    request.name = unicode::trimmed(name);
    request.goal = unicode::trimmed(goal);
    // Roles are resolved to full profiles at this moment, so later edits to the sheet do not reach
    // the request.
    request.workers = currentWorkers();
    request.maxRework = maxRework;
    request.autoCloseWorkers = autoCloseWorkers;
    request.reviewer = currentReviewer();
    request.prReviewer = currentPRReviewer();
    request.promptOverride = promptEditor.promptOverride();
    request.skillCatalog = skills;
    request.sharedMemory = tools.memory;
    // The request goes out before dismissed is emitted, and no member is used after that signal,
    // whose receivers may let go of the sheet.
    if (onKickoff_) onKickoff_(request);
    Q_EMIT dismissed();
    return true;
}

void OrchestrateSheet::cancel() { Q_EMIT dismissed(); }

// MARK: - What the view shows

QString OrchestrateSheet::selectedID(const QString& key, int) const {
    // The trailing int is not read, here or in the getters below that take one; the result depends
    // on the key and the current fields.
    auto* id = const_cast<OrchestrateSheet*>(this)->roleID(key.toStdString());
    return id ? q(*id) : QString();
}

QString OrchestrateSheet::kindOf(const QString& key, int) const {
    auto p = roleProfile(key.toStdString());
    // A role without an agent is shown as claude. modelTitle and modelOptions fall back the same
    // way, so title and list agree.
    return q(std::string(wireName(p ? p->kind : AgentPane::Kind::claude)));
}

QString OrchestrateSheet::modelOf(const QString& key, int) const {
    auto* model = const_cast<OrchestrateSheet*>(this)->roleModel(key.toStdString());
    return model ? q(*model) : QString();
}

bool OrchestrateSheet::editingModel(const QString& key, int) const { return customEditing.count(key.toStdString()) > 0; }

QString OrchestrateSheet::modelTitle(const QString& key, int) const {
    auto p = roleProfile(key.toStdString());
    // Asks the sibling getters with the same key, so the title follows the same model and custom
    // entry state they report.
    return q(modelLabel(p ? p->kind : AgentPane::Kind::claude, modelOf(key).toStdString(), editingModel(key)));
}

QVariantList OrchestrateSheet::modelOptions(const QString& key, int) const {
    auto p = roleProfile(key.toStdString());
    QVariantList out;
    for (const auto& option : AgentModels::presets(p ? p->kind : AgentPane::Kind::claude))
        out.push_back(QVariantMap{{"label", q(option.label)}, {"token", q(option.token)}});
    return out;
}

QString OrchestrateSheet::skillsTitle(const QString& key, int) const {
    // An unknown key reads like an empty selection and gives the plain title.
    auto* selection = roleSkills(key.toStdString());
    return q(skillsLabel(selection ? *selection : std::vector<std::string>{}));
}

bool OrchestrateSheet::hasSkill(const QString& key, const QString& skillID, int) const {
    auto* selection = roleSkills(key.toStdString());
    return selection && std::find(selection->begin(), selection->end(), skillID.toStdString()) != selection->end();
}

void OrchestrateSheet::setGoalText(const QString& text) {
    // Setting the same text emits nothing, so a view that writes its text back on changed does not
    // go round in a loop.
    if (text.toStdString() == goal) return;
    goal = text.toStdString();
    update();
}

void OrchestrateSheet::setNameText(const QString& text) {
    if (text.toStdString() == name) return;
    // The name is not part of the generated prompt, so the update here amounts to the signal.
    name = text.toStdString();
    update();
}

// Only a hint drawn from the goal; the request still carries the name as typed, which may be
// empty.
QString OrchestrateSheet::namePlaceholder() const { return q(AgentPane::nameFromTask(goal, 24).value_or("orchestrator")); }

QVariantList OrchestrateSheet::agentItems() const {
    QVariantList out;
    for (const auto& p : agents())
        out.push_back(QVariantMap{{"id", q(p.id)}, {"name", q(p.name)}, {"kind", q(std::string(wireName(p.kind)))}});
    return out;
}

QVariantList OrchestrateSheet::workerItems() const {
    QVariantList out;
    for (const auto& r : workers) {
        // A row whose agent does not resolve is still listed, under a general label, so that it
        // can be given another agent or removed.
        auto p = profile(r.profileID);
        out.push_back(QVariantMap{{"id", q(r.id)},
                                  {"profileID", q(r.profileID)},
                                  {"agentLabel", q(p ? p->name : "agent")},
                                  {"kind", q(std::string(wireName(p ? p->kind : AgentPane::Kind::claude)))}});
    }
    return out;
}

// Three rows read as 3 of 2–6. The bounds are written out here, while the check below asks
// OrchestrationRoster, so a change to them concerns both.
QString OrchestrateSheet::workerCountText() const { return QString("%1 of 2\u20136").arg(workers.size()); }

bool OrchestrateSheet::workerCountOutOfBounds() const { return !OrchestrationRoster::isValidCount(int64_t(workers.size())); }

void OrchestrateSheet::setMaxRework(int value) {
    // Clamped before the comparison: a 9 becomes 5, and when 5 is already set nothing is emitted.
    int64_t clamped = std::clamp<int64_t>(value, 1, 5);
    if (clamped == maxRework) return;
    maxRework = clamped;
    update();
}

QString OrchestrateSheet::guardrailsText() const {
    // The plural follows the number: 1 gives "1 time", 3 gives "3 times".
    return QString("Send a worker back up to %1 time%2 before escalating to you.").arg(maxRework).arg(maxRework == 1 ? "" : "s");
}

void OrchestrateSheet::setAutoCloseWorkers(bool value) {
    if (value == autoCloseWorkers) return;
    autoCloseWorkers = value;
    update();
}

void OrchestrateSheet::setShowPromptEditor(bool value) {
    if (value == showPromptEditor) return;
    showPromptEditor = value;
    // Signals directly instead of through update, because showing the editor does not alter the
    // prompt.
    ++revision_;
    Q_EMIT changed();
}

void OrchestrateSheet::editPrompt(const QString& text) {
    // Only the editor takes the text. lastGenerated_ stays the text made from the settings, so the
    // next update still compares generated with generated.
    promptEditor.userEdited(text.toStdString());
    ++revision_;
    Q_EMIT changed();
}

QVariantList OrchestrateSheet::skillItems() const {
    QVariantList out;
    // Keeps the order of the catalog; the id is what toggleSkill and hasSkill expect back.
    for (const auto& s : skills) out.push_back(QVariantMap{{"id", q(s.id)}, {"name", q(s.name)}});
    return out;
}

}  // namespace kestrune
