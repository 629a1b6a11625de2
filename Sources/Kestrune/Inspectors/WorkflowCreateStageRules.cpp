/*
 * Counts the ticked agents of a new stage, decides whether they are enough and words the hint for
 * the kind chosen. The plain functions hold the decisions; the WorkflowCreateStageTexts methods
 * turn the view's rows and indexes into their arguments and pass the answers back.
 */
#include "Inspectors/WorkflowCreateStageRules.h"

#include <QVariantMap>

namespace kestrune {

namespace WorkflowCreateStageRules {

int chosenCount(const std::vector<std::string>& listed, const std::set<std::string>& participants) {
    int n = 0;
    // A listed id counts each time it occurs: listed a, b, b with participants b and c gives 2.
    for (const auto& id : listed)
        if (participants.count(id)) ++n;
    return n;
}

bool canCreate(int chosenCount) { return chosenCount >= 2; }

Hint hint(WorkflowStageKind kind, int chosenCount) {
    const bool enough = canCreate(chosenCount);
    switch (kind) {
        case WorkflowStageKind::delegate:
            return enough ? Hint{"The first is the lead and briefs the second.", false}
                          : Hint{"Delegate needs two agents: a lead, and the worker it briefs.", true};
        case WorkflowStageKind::debate:
            return enough ? Hint{"Each writes a position, then answers the others.", false}
                          : Hint{"Debate needs at least two agents to argue.", true};
        case WorkflowStageKind::review:
            return enough ? Hint{"The first produces the work; the rest review it.", false}
                          : Hint{"Review needs at least two: one to produce, one to review.", true};
    }
    // Reached only by a kind outside the three cases; the empty hint is not marked blocked.
    return {};
}

}  // namespace WorkflowCreateStageRules

int WorkflowCreateStageTexts::chosenCount(const QVariantList& agents) const {
    std::vector<std::string> listed;
    std::set<std::string> picked;
    for (const auto& a : agents) {
        const QVariantMap row = a.toMap();
        const std::string id = row.value("id").toString().toStdString();
        listed.push_back(id);
        // A row without "picked" reads as false, so it is listed but not counted.
        if (row.value("picked").toBool()) picked.insert(id);
    }
    return WorkflowCreateStageRules::chosenCount(listed, picked);
}

QString WorkflowCreateStageTexts::hint(int kind, int chosenCount) const {
    const auto& kinds = allWorkflowStageKinds();
    // An index outside the list falls back to delegate; the sign is tested first because a
    // negative int cast to size_t would become huge.
    const WorkflowStageKind k = kind >= 0 && size_t(kind) < kinds.size() ? kinds[size_t(kind)] : WorkflowStageKind::delegate;
    return QString::fromStdString(WorkflowCreateStageRules::hint(k, chosenCount).text);
}

}  // namespace kestrune
