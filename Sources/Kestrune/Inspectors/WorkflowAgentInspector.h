#pragma once
// The agent inspector's form over one agent node of the board being edited: which launch profile
// runs the node, its model and effort, persona, role preset with its system prompt, task, run
// priority and the enabled and lead flags. The form is filled from the node when the inspector
// opens; Save writes it back into the board once and stores the board; closing it any other way
// leaves the board as it was.
#include <QObject>
#include <QStringList>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>

#include "Agents/AgentModels.h"
#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowBoardBinding.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

class WorkflowAgentInspector : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the board editor makes an agent inspector when it opens one")
    Q_PROPERTY(QStringList profileNames READ profileNames CONSTANT)
    Q_PROPERTY(QStringList effortChoices READ effortChoices CONSTANT)
    Q_PROPERTY(QStringList rolePresetChoices READ rolePresetChoices CONSTANT)
    Q_PROPERTY(int profileIndex READ profileIndex NOTIFY formChanged)
    Q_PROPERTY(QStringList modelChoices READ modelChoices NOTIFY formChanged)
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY formChanged)
    Q_PROPERTY(bool customModelEditing READ customModelEditing NOTIFY formChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY formChanged)
    Q_PROPERTY(int effortIndex READ effortIndex NOTIFY formChanged)
    Q_PROPERTY(QString persona READ persona WRITE setPersona NOTIFY formChanged)
    Q_PROPERTY(int rolePresetIndex READ rolePresetIndex NOTIFY formChanged)
    Q_PROPERTY(QString systemPrompt READ systemPrompt WRITE setSystemPrompt NOTIFY formChanged)
    Q_PROPERTY(QString task READ task WRITE setTask NOTIFY formChanged)
    Q_PROPERTY(QString runPriorityLabel READ runPriorityLabel NOTIFY formChanged)
    Q_PROPERTY(bool canLowerPriority READ canLowerPriority NOTIFY formChanged)
    Q_PROPERTY(bool canRaisePriority READ canRaisePriority NOTIFY formChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY formChanged)
    Q_PROPERTY(bool isLead READ isLead WRITE setLead NOTIFY formChanged)
public:
    struct Form {
        std::string profileID = "claude";
        std::string model;
        std::string effort;
        std::string persona;
        WorkflowRolePreset rolePreset = WorkflowRolePreset::custom;
        std::string systemPrompt;
        std::string task;
        int64_t runPriority = 1;
        bool enabled = true;
        bool isLead = false;
        bool customModelEditing = false;
        bool operator==(const Form&) const = default;
    };

    static constexpr int minPriority = 1;
    static constexpr int maxPriority = 99;

    WorkflowAgentInspector(std::string nodeID, std::vector<AgentLaunchProfile> profiles, WorkflowBoardBinding board,
                           QObject* parent = nullptr);

    // The offered profiles of an agent kind; the five agent programs when none is.
    static std::vector<AgentLaunchProfile> agentProfiles(const std::vector<AgentLaunchProfile>& profiles);
    // The new configuration the form gives over the node's current one (whose gates it keeps).
    static WorkflowAgentConfig configuration(const Form& form, const WorkflowAgentConfig* current);

    const std::string& nodeID() const { return nodeID_; }
    const Form& form() const { return form_; }
    const AgentLaunchProfile& selectedProfile() const;
    const std::vector<AgentModels::Option>& modelOptions() const;

    QStringList profileNames() const;
    QStringList effortChoices() const;
    QStringList rolePresetChoices() const;
    int profileIndex() const;
    QStringList modelChoices() const;
    int modelIndex() const;
    bool customModelEditing() const { return form_.customModelEditing; }
    QString model() const { return QString::fromStdString(form_.model); }
    int effortIndex() const;
    QString persona() const { return QString::fromStdString(form_.persona); }
    int rolePresetIndex() const;
    QString systemPrompt() const { return QString::fromStdString(form_.systemPrompt); }
    QString task() const { return QString::fromStdString(form_.task); }
    QString runPriorityLabel() const;
    bool canLowerPriority() const { return form_.runPriority > minPriority; }
    bool canRaisePriority() const { return form_.runPriority < maxPriority; }
    bool enabled() const { return form_.enabled; }
    bool isLead() const { return form_.isLead; }

    Q_INVOKABLE void chooseProfile(int index);
    // The last index is "Custom…": it empties the model and turns the row into a text field.
    Q_INVOKABLE void chooseModel(int index);
    Q_INVOKABLE void showPresets();
    Q_INVOKABLE void chooseEffort(int index);
    Q_INVOKABLE void chooseRolePreset(int index);
    Q_INVOKABLE void stepRunPriority(int delta);
    void setModel(const QString& text);
    void setPersona(const QString& text);
    void setSystemPrompt(const QString& text);
    void setTask(const QString& text);
    void setEnabled(bool on);
    void setLead(bool on);
    // Writes the form into the node, stamps the board and stores it; nothing when the node went.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void formChanged();

private:
    void load();
    void changed();

    std::string nodeID_;
    std::vector<AgentLaunchProfile> profiles_;
    WorkflowBoardBinding board_;
    Form form_;
};

}  // namespace kestrune
