#pragma once
// The orchestration a tab runs: goal, roles, guardrails, and the outcomes recorded so far.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workspace/RunOutcome.h"

namespace kestrune {

struct OrchestrationConfig {
    struct Member {
        std::string profileID;
        std::string model;  // empty: the profile's own default
        std::vector<std::string> skillIDs;
        bool operator==(const Member&) const = default;
    };

    std::optional<std::string> name;  // never written
    std::string goal;
    Member orchestrator;
    std::vector<Member> workers;
    std::optional<Member> reviewer;
    std::optional<Member> prReviewer;
    int64_t maxRework = 3;
    bool autoCloseWorkers = true;
    std::optional<std::string> promptOverride;
    std::optional<Date> startedAt;
    std::optional<std::vector<RunOutcome>> outcomes;

    bool operator==(const OrchestrationConfig&) const = default;

    // The trimmed name when it is not blank, else the goal.
    std::string displayName() const;
};

Json toJSON(const OrchestrationConfig::Member& member);
bool fromJSON(const Json& j, OrchestrationConfig::Member& member, const JsonPath& path);

Json toJSON(const OrchestrationConfig& config, DateForm form = DateForm::referenceSeconds);
bool fromJSON(const Json& j, OrchestrationConfig& config, DateForm form, const JsonPath& path);
inline bool fromJSON(const Json& j, OrchestrationConfig& config, const JsonPath& path) {
    return fromJSON(j, config, DateForm::referenceSeconds, path);
}

}  // namespace kestrune
