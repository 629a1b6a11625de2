#pragma once
// A saved workflow: nodes (agents, daily crons, context sources, file-writing actions) with the
// stages, groups, links and loops between them. Plain values; records refer to each other by id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workflow/WorkflowGate.h"
#include "Workflow/WorkflowStage.h"

namespace kestrune {

struct WorkflowContract {
    std::vector<std::string> deliverables;
    std::vector<std::string> acceptanceCriteria;
    std::vector<std::string> constraints;
    std::vector<std::string> failureConditions;

    // The "## Contract" section of a brief, or "" when every list is blank.
    std::string render() const;
    bool operator==(const WorkflowContract&) const = default;
};

enum class WorkflowNodeKind { agent, cron, context, action };
const WireNames<WorkflowNodeKind>& workflowNodeKindNames();

enum class WorkflowRolePreset { lead, builder, reviewer, custom };
const WireNames<WorkflowRolePreset>& workflowRolePresetNames();
const std::vector<WorkflowRolePreset>& allWorkflowRolePresets();

namespace WorkflowRoleTemplates {
extern const char* const lead;
extern const char* const builder;
extern const char* const reviewer;
// The preset's template, trimmed; "" for custom.
std::string prompt(WorkflowRolePreset preset);
}  // namespace WorkflowRoleTemplates

struct WorkflowAgentConfig {
    std::string profileID;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::string persona;
    WorkflowRolePreset rolePreset = WorkflowRolePreset::custom;
    std::string systemPrompt;
    std::optional<std::string> task;
    int64_t runPriority = 0;
    bool enabled = true;
    bool isLead = false;
    std::optional<std::vector<WorkflowGate>> gates;
    bool operator==(const WorkflowAgentConfig&) const = default;
};

struct WorkflowCron {
    int64_t hour = 0;
    int64_t minute = 0;
    bool enabled = true;
    bool operator==(const WorkflowCron&) const = default;
};

struct WorkflowContextSource {
    std::string title;
    std::string urlOrPath;
    double indexedFraction = 0;
    std::vector<std::string> memoryIDs;
    bool operator==(const WorkflowContextSource&) const = default;
};

struct WorkflowActionConfig {
    std::string path;
    std::optional<std::string> heading;

    struct Upstream {
        std::string persona;
        std::string output;
    };
    // The action file: an optional "# heading", then one "## persona" block per upstream result.
    std::string render(const std::vector<Upstream>& upstream) const;
    // Lexical check: absolute, or any ".." piece.
    static bool escapesProject(std::string_view path);
    // Also resolves the links of the target's existing parent folders, so a symlink inside the
    // project cannot carry the write outside it.
    static bool escapesProject(std::string_view path, const std::filesystem::path& projectRoot);
    bool operator==(const WorkflowActionConfig&) const = default;
};

struct WorkflowNode {
    std::string id;
    WorkflowNodeKind kind = WorkflowNodeKind::agent;
    double x = 0;
    double y = 0;
    std::optional<std::string> groupID;
    std::optional<WorkflowAgentConfig> agent;
    std::optional<WorkflowCron> cron;
    std::optional<WorkflowContextSource> context;
    std::optional<WorkflowActionConfig> action;
    bool operator==(const WorkflowNode&) const = default;
};

struct WorkflowBoard {
    std::string id;
    std::string name;
    std::string task;
    std::vector<WorkflowNode> nodes;
    std::vector<WorkflowStage> stages;
    std::vector<WorkflowGroup> groups;
    std::vector<WorkflowLink> links;
    std::vector<WorkflowLoop> loops;
    std::optional<WorkflowContract> contract;
    std::optional<double> costCeiling;
    Date createdAt{};
    Date updatedAt{};

    // The first node with this id.
    const WorkflowNode* node(std::string_view id) const;
    bool operator==(const WorkflowBoard&) const = default;
};

bool fromJSON(const Json& j, WorkflowContract& r, const JsonPath& p);
Json toJSON(const WorkflowContract& r);
bool fromJSON(const Json& j, WorkflowNodeKind& r, const JsonPath& p);
Json toJSON(WorkflowNodeKind r);
bool fromJSON(const Json& j, WorkflowRolePreset& r, const JsonPath& p);
Json toJSON(WorkflowRolePreset r);
bool fromJSON(const Json& j, WorkflowAgentConfig& r, const JsonPath& p);
Json toJSON(const WorkflowAgentConfig& r);
bool fromJSON(const Json& j, WorkflowCron& r, const JsonPath& p);
Json toJSON(const WorkflowCron& r);
bool fromJSON(const Json& j, WorkflowContextSource& r, const JsonPath& p);
Json toJSON(const WorkflowContextSource& r);
bool fromJSON(const Json& j, WorkflowActionConfig& r, const JsonPath& p);
Json toJSON(const WorkflowActionConfig& r);
bool fromJSON(const Json& j, WorkflowNode& r, const JsonPath& p);
Json toJSON(const WorkflowNode& r);
// Dates as ISO-8601 in UTC with whole seconds, the store's date form.
bool fromJSON(const Json& j, WorkflowBoard& r, const JsonPath& p);
Json toJSON(const WorkflowBoard& r);

}  // namespace kestrune
