#pragma once
// What the create-stage sheet decides: how many of the offered agents are ticked, whether a
// stage can be created from them, and the hint under the kind picker.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <set>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>

#include "Workflow/WorkflowStage.h"

namespace kestrune {

namespace WorkflowCreateStageRules {

struct Hint {
    std::string text;
    bool blocked = false;  // shown in the blocked status colour: the stage cannot be made yet
    bool operator==(const Hint&) const = default;
};

// The listed ids that are in the set; ids of agents not listed are not counted.
int chosenCount(const std::vector<std::string>& listed, const std::set<std::string>& participants);
bool canCreate(int chosenCount);
Hint hint(WorkflowStageKind kind, int chosenCount);

}  // namespace WorkflowCreateStageRules

// The rules for the sheet's view. Agent rows are maps with at least "id" and "picked".
class WorkflowCreateStageTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE int chosenCount(const QVariantList& agents) const;
    Q_INVOKABLE bool canCreate(int chosenCount) const { return WorkflowCreateStageRules::canCreate(chosenCount); }
    Q_INVOKABLE QString hint(int kind, int chosenCount) const;
    Q_INVOKABLE bool hintBlocked(int chosenCount) const { return !canCreate(chosenCount); }
};

}  // namespace kestrune
