/*
 * Writes an orchestration to JSON, reads it back and picks the name to show for it. The chosen
 * date form is passed down to the start time and to the outcomes, so a document has to be read
 * with the form it was written in.
 */
#include "Workspace/OrchestrationConfig.h"

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"

namespace kestrune {

std::string OrchestrationConfig::displayName() const {
    if (name) {
        // A name of spaces alone trims to nothing and falls through to the goal.
        std::string t = unicode::trimmed(*name);
        if (!t.empty()) return t;
    }
    return goal;
}

Json toJSON(const OrchestrationConfig::Member& m) {
    return Json{{"profileID", m.profileID}, {"model", m.model}, {"skillIDs", toJSON(m.skillIDs)}};
}

bool fromJSON(const Json& j, OrchestrationConfig::Member& m, const JsonPath& path) {
    ObjectMapper o(j, path);
    // The chain stops at the first field that fails, so later fields are not read.
    return o && o.map("profileID", m.profileID) && o.map("model", m.model) && o.map("skillIDs", m.skillIDs);
}

// The name is left out, so after a round trip displayName() gives the goal.
Json toJSON(const OrchestrationConfig& c, DateForm form) {
    Json j = {{"goal", c.goal}, {"orchestrator", toJSON(c.orchestrator)}, {"workers", toJSON(c.workers)}};
    putOptional(j, "reviewer", c.reviewer);
    putOptional(j, "prReviewer", c.prReviewer);
    j["maxRework"] = c.maxRework;
    j["autoCloseWorkers"] = c.autoCloseWorkers;
    putOptional(j, "promptOverride", c.promptOverride);
    if (c.startedAt) j["startedAt"] = toJSON(*c.startedAt, form);
    if (c.outcomes) {
        Json list = Json::array();
        for (const auto& outcome : *c.outcomes) list.push_back(toJSON(outcome, form));
        j["outcomes"] = std::move(list);
    }
    return j;
}

bool fromJSON(const Json& j, OrchestrationConfig& c, DateForm form, const JsonPath& path) {
    ObjectMapper o(j, path);
    // Clears what the target held before. A failed read therefore leaves it reset or partly
    // filled, not with its earlier value.
    c = OrchestrationConfig{};
    if (!(o && o.map("goal", c.goal) && o.map("orchestrator", c.orchestrator) && o.map("workers", c.workers) &&
          o.mapOptional("reviewer", c.reviewer) && o.mapOptional("prReviewer", c.prReviewer) &&
          o.mapOr("maxRework", c.maxRework) && o.mapOr("autoCloseWorkers", c.autoCloseWorkers) &&
          o.mapOptional("promptOverride", c.promptOverride)))
        return false;
    // A missing or null start time leaves it unset, but a value that cannot be read as a date
    // fails the whole decode.
    if (const Json* started = o.member("startedAt"); started && !started->is_null()) {
        Date at;
        if (!fromJSON(*started, at, form, path.field("startedAt"))) return false;
        c.startedAt = at;
    }
    // No check follows, so outcomes cannot make the decode fail.
    c.outcomes = decodeLenientOutcomes(o.member("outcomes"), form);
    return true;
}

}  // namespace kestrune
