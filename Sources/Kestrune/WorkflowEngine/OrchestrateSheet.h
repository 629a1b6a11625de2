#pragma once
// The orchestration sheet's state and logic: the goal, one orchestrator, an optional reviewer
// and pull-request reviewer and two to six workers, each with a model and skills, the guardrails
// and the orchestrator prompt that follows the settings until the user edits it. The Qt Quick
// view binds to it; the start hands the values to the presenter's kickoff.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Orchestration/OrchestrationKickoff.h"
#include "Orchestration/OrchestrationPrompt.h"
#include "Workspace/OrchestrationConfig.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/Skill.h"

namespace kestrune {

class OrchestrateSheet : public QObject {
    Q_OBJECT
    // Its view, OrchestrateSheet.qml, takes the plain name in QML.
    QML_NAMED_ELEMENT(OrchestrateSheetState)
    QML_UNCREATABLE("made by the window that presents it")
    Q_PROPERTY(QString goal READ goalText WRITE setGoalText NOTIFY changed)
    Q_PROPERTY(QString name READ nameText WRITE setNameText NOTIFY changed)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY changed)
    Q_PROPERTY(QVariantList agents READ agentItems NOTIFY changed)
    Q_PROPERTY(QVariantList workerRows READ workerItems NOTIFY changed)
    Q_PROPERTY(QString workerCountText READ workerCountText NOTIFY changed)
    Q_PROPERTY(bool workerCountOutOfBounds READ workerCountOutOfBounds NOTIFY changed)
    Q_PROPERTY(bool canAddWorker READ canAddWorker NOTIFY changed)
    Q_PROPERTY(bool canRemoveWorker READ canRemoveWorker NOTIFY changed)
    Q_PROPERTY(int maxRework READ maxReworkValue WRITE setMaxRework NOTIFY changed)
    Q_PROPERTY(QString guardrailsText READ guardrailsText NOTIFY changed)
    Q_PROPERTY(bool autoCloseWorkers READ autoCloseWorkersValue WRITE setAutoCloseWorkers NOTIFY changed)
    Q_PROPERTY(bool showPromptEditor READ showPromptEditorValue WRITE setShowPromptEditor NOTIFY changed)
    Q_PROPERTY(QString promptText READ promptText WRITE editPrompt NOTIFY changed)
    Q_PROPERTY(bool promptDirty READ promptDirty NOTIFY changed)
    Q_PROPERTY(bool canKickoff READ canKickoff NOTIFY changed)
    // What the orchestrator would lack, one sentence per line; empty when nothing.
    Q_PROPERTY(QString missingToolsText READ missingToolsText NOTIFY changed)
    Q_PROPERTY(QVariantList skillCatalog READ skillItems NOTIFY changed)
    // Bumped on every change, so bindings that call the readers below re-evaluate.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    struct WorkerRow {
        std::string id;
        std::string profileID;
        std::string model;
        std::vector<std::string> skillIDs;
        bool operator==(const WorkerRow&) const = default;
    };
    // The eleven values the start hands over.
    using Kickoff = std::function<void(const OrchestrationKickoff&)>;

    // The MCP servers an orchestrator started now would be given.
    struct Tools {
        bool automation = true;  // kestrune-mcp
        bool memory = true;      // a memory server answers
    };

    static constexpr const char* orchestratorKey = "orch";
    static constexpr const char* reviewerKey = "reviewer";
    static constexpr const char* prReviewerKey = "prreviewer";

    OrchestrateSheet(std::vector<AgentLaunchProfile> profiles, Kickoff onKickoff, std::string initialGoal = "",
                     bool startPromptEditorExpanded = false, std::optional<OrchestrationConfig> initialConfig = std::nullopt,
                     QObject* parent = nullptr);

    // On appearance: loads the skill catalog (the given one, else the built-in and user skills)
    // and seeds the state.
    void appeared(std::optional<std::vector<Skill>> catalog = std::nullopt);

    // Asked once on appearance; unset, every server counts as available.
    std::function<Tools()> probeTools;
    // Whether a profile's program is installed; unset, every one is. Defaults prefer installed ones.
    std::function<bool(const AgentLaunchProfile&)> isInstalled;
    Tools tools;
    // The probes the window gives its sheets: the program beside the application or linked into
    // ~/.local/bin, a memory server answering on its port, the program on the login PATH once
    // that is known (never waited for here).
    static Tools availableTools();
    static bool installedOnLoginPATH(const AgentLaunchProfile& profile);

    // State.
    std::string goal, name, orchestratorID, orchestratorModel, reviewerID, reviewerModel, prReviewerID, prReviewerModel;
    std::vector<std::string> orchestratorSkillIDs, reviewerSkillIDs, prReviewerSkillIDs;
    std::vector<WorkerRow> workers;
    int64_t maxRework = 3;
    bool autoCloseWorkers = true;
    std::set<std::string> customEditing;
    bool showPromptEditor = false;
    OrchestrationPromptEditor promptEditor;
    std::vector<Skill> skills;

    // Derived values.
    std::vector<AgentLaunchProfile> agents() const;
    std::optional<AgentLaunchProfile> profile(const std::string& id) const;
    std::vector<OrchestrationWorker> currentWorkers() const;
    std::optional<OrchestrationWorker> currentReviewer() const;
    std::optional<OrchestrationWorker> currentPRReviewer() const;
    std::string generatedPrompt() const;
    bool canKickoff() const;
    QString missingToolsText() const;
    std::string defaultOrchestratorID() const;
    std::vector<WorkerRow> defaultWorkerRows() const;
    static std::string modelLabel(AgentPane::Kind kind, const std::string& token, bool editing);
    static void toggleSkill(const std::string& skillID, std::vector<std::string>& selection);
    static std::string skillsLabel(const std::vector<std::string>& selection);

    // Actions, by role or row key ("orch", "reviewer", "prreviewer" or a worker row's id).
    Q_INVOKABLE void chooseAgent(const QString& key, const QString& profileID);
    Q_INVOKABLE void chooseNoAgent(const QString& key);
    Q_INVOKABLE void chooseModel(const QString& key, const QString& token);
    Q_INVOKABLE void beginCustomModel(const QString& key);
    Q_INVOKABLE void setCustomModel(const QString& key, const QString& token);
    Q_INVOKABLE void toggleSkill(const QString& key, const QString& skillID);
    Q_INVOKABLE void addWorker();
    Q_INVOKABLE void removeWorker(const QString& rowID);
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void togglePromptEditor();
    // The start: hands the values over and closes; nothing without an orchestrator.
    Q_INVOKABLE bool start();
    Q_INVOKABLE void cancel();

    // What a role or row shows.
    Q_INVOKABLE QString selectedID(const QString& key, int revision = 0) const;
    Q_INVOKABLE QString modelTitle(const QString& key, int revision = 0) const;
    Q_INVOKABLE bool editingModel(const QString& key, int revision = 0) const;
    Q_INVOKABLE QString modelOf(const QString& key, int revision = 0) const;
    Q_INVOKABLE QVariantList modelOptions(const QString& key, int revision = 0) const;
    Q_INVOKABLE QString skillsTitle(const QString& key, int revision = 0) const;
    Q_INVOKABLE bool hasSkill(const QString& key, const QString& skillID, int revision = 0) const;
    Q_INVOKABLE QString kindOf(const QString& key, int revision = 0) const;

    // Property readers.
    QString goalText() const { return QString::fromStdString(goal); }
    void setGoalText(const QString& text);
    QString nameText() const { return QString::fromStdString(name); }
    void setNameText(const QString& text);
    QString namePlaceholder() const;
    QVariantList agentItems() const;
    QVariantList workerItems() const;
    QString workerCountText() const;
    bool workerCountOutOfBounds() const;
    bool canAddWorker() const { return workers.size() < 6; }
    bool canRemoveWorker() const { return workers.size() >= 3; }
    int maxReworkValue() const { return int(maxRework); }
    void setMaxRework(int value);
    QString guardrailsText() const;
    bool autoCloseWorkersValue() const { return autoCloseWorkers; }
    void setAutoCloseWorkers(bool value);
    bool showPromptEditorValue() const { return showPromptEditor; }
    void setShowPromptEditor(bool value);
    QString promptText() const { return QString::fromStdString(promptEditor.text); }
    void editPrompt(const QString& text);
    bool promptDirty() const { return promptEditor.dirty; }
    QVariantList skillItems() const;
    int revision() const { return revision_; }

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    void seedDefaults();
    // The offered agents, installed ones first, each group in its order.
    std::vector<AgentLaunchProfile> installedFirst() const;
    void seedFromConfig(const OrchestrationConfig& config);
    // After every change: the prompt follows the settings while it is not edited.
    void update();
    WorkerRow* row(const std::string& id);
    const WorkerRow* row(const std::string& id) const;
    std::string* roleID(const std::string& key);
    std::string* roleModel(const std::string& key);
    std::vector<std::string>* roleSkills(const std::string& key);
    const std::vector<std::string>* roleSkills(const std::string& key) const;
    std::optional<AgentLaunchProfile> roleProfile(const std::string& key) const;

    std::vector<AgentLaunchProfile> profiles_;
    Kickoff onKickoff_;
    std::string initialGoal_;
    bool startPromptEditorExpanded_;
    std::optional<OrchestrationConfig> initialConfig_;
    bool appeared_ = false;
    std::string lastGenerated_;
    int revision_ = 0;
};

}  // namespace kestrune
