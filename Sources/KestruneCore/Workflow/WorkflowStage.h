/*
 * Describes the parts of a board that refer to its nodes and to each other by id. A link joins two
 * nodes, a stage lists agent and context nodes, and a loop names a link. The types are plain
 * values with memberwise equality, and reading them does not check that an id matches anything; a
 * loop's link is checked separately, through invalidReason.
 */
#pragma once
// What a board holds besides its nodes: stages, groups, links and loops.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

enum class WorkflowStageKind { delegate, debate, review };
const WireNames<WorkflowStageKind>& workflowStageKindNames();
const std::vector<WorkflowStageKind>& allWorkflowStageKinds();

struct WorkflowStage {
    std::string id;
    WorkflowStageKind kind = WorkflowStageKind::delegate;
    std::string label;
    std::vector<std::string> agentNodeIDs;
    std::vector<std::string> contextNodeIDs;
    std::string instructions;
    double x = 0;
    double y = 0;

    // Leaves the label empty; only the constructor below fills it in from the kind.
    WorkflowStage() = default;
    // An absent label becomes the kind's name with a capital ("Review").
    WorkflowStage(std::string id, WorkflowStageKind kind, std::optional<std::string> label,
                  std::vector<std::string> agentNodeIDs, std::vector<std::string> contextNodeIDs,
                  std::string instructions, double x, double y);
    // Compares positions too, so a stage with a changed x or y counts as different.
    bool operator==(const WorkflowStage&) const = default;
};

struct WorkflowGroup {
    std::string id;
    std::string name;
    int64_t order = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const WorkflowGroup&) const = default;
};

enum class WorkflowLinkKind { then, review, revise, delegate };
const WireNames<WorkflowLinkKind>& workflowLinkKindNames();
const std::vector<WorkflowLinkKind>& allWorkflowLinkKinds();

struct WorkflowLink {
    std::string id;
    std::string fromID;
    std::string toID;
    WorkflowLinkKind kind = WorkflowLinkKind::then;
    bool operator==(const WorkflowLink&) const = default;
};

struct WorkflowLoop {
    // One struct serves all the cases, and kind tells which fields count. The factories leave the
    // others at their defaults, which matters because == also compares the unused fields.
    struct Stop {
        enum class Case { rounds, gatePasses, score };
        Case kind = Case::rounds;
        std::string nodeID;   // gatePasses, score
        int64_t atLeast = 0;  // score

        static Stop rounds() { return {}; }
        static Stop gatePasses(std::string nodeID) { return {Case::gatePasses, std::move(nodeID), 0}; }
        static Stop score(std::string nodeID, int64_t atLeast) { return {Case::score, std::move(nodeID), atLeast}; }
        bool operator==(const Stop&) const = default;
    };

    std::string id;
    // Must match the id of a link on the board, or invalidReason refuses the loop.
    std::string linkID;
    // At least 1; zero and negative counts can be stored but are refused by invalidReason.
    int64_t maxRounds = 3;
    Stop until;

    // Nothing when the loop is usable with these links; else a one-line reason in lower case.
    std::optional<std::string> invalidReason(const std::vector<WorkflowLink>& links) const;
    bool operator==(const WorkflowLoop&) const = default;
};

bool fromJSON(const Json& j, WorkflowStageKind& r, const JsonPath& p);
Json toJSON(WorkflowStageKind r);
bool fromJSON(const Json& j, WorkflowStage& r, const JsonPath& p);
Json toJSON(const WorkflowStage& r);
bool fromJSON(const Json& j, WorkflowGroup& r, const JsonPath& p);
Json toJSON(const WorkflowGroup& r);
// Any text that is not a kind reads as `then`.
bool fromJSON(const Json& j, WorkflowLinkKind& r, const JsonPath& p);
Json toJSON(WorkflowLinkKind r);
bool fromJSON(const Json& j, WorkflowLink& r, const JsonPath& p);
Json toJSON(const WorkflowLink& r);
bool fromJSON(const Json& j, WorkflowLoop::Stop& r, const JsonPath& p);
Json toJSON(const WorkflowLoop::Stop& r);
bool fromJSON(const Json& j, WorkflowLoop& r, const JsonPath& p);
Json toJSON(const WorkflowLoop& r);

}  // namespace kestrune
