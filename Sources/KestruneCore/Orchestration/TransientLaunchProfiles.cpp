/*
 * Derives variants of a launch profile for a given model, autonomy setting and set of skills, and
 * keeps them in the workspace state. transientProfileKey computes the id a variant would have
 * without storing anything, and mintModelProfile creates or refreshes the entry under that same
 * id. Both return to the base profile when nothing would differ from it.
 */
#include "Orchestration/TransientLaunchProfiles.h"

#include <cstdio>

#include "Agents/AgentModels.h"
#include "Workspace/OrchestrationSkills.h"
#include "Workspace/WorkflowStoreSlug.h"

namespace kestrune {

namespace {

std::string extraArguments(const AgentLaunchProfile& base, const std::string& model, bool autonomy) {
    std::string extra = AgentModels::arguments(base.kind, model);
    if (autonomy) extra += AgentAutonomy::arguments(base.kind);
    return extra;
}

// Keeps profiles of the same kind apart. A profile whose id equals its kind name gets no tag;
// others get the low 32 bits of an id hash as eight hex digits.
std::string baseTag(const AgentLaunchProfile& base) {
    if (base.id == agentPaneKindNames().name(base.kind)) return {};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(fnv1a64(base.id) & 0xffffffffu));
    return std::string("-p-") + buffer;
}

std::string variantKey(const AgentLaunchProfile& base, const std::string& model, const std::string& keyPrefix,
                       const std::vector<std::string>& skillIDs) {
    return keyPrefix + "-" + std::string(agentPaneKindNames().name(base.kind)) + "-" + AgentModels::slug(model) +
           OrchestrationSkills::keySuffix(skillIDs) + baseTag(base);
}

}  // namespace

std::string transientProfileKey(const AgentLaunchProfile& base, const std::string& model, const std::string& keyPrefix,
                                bool autonomy, const std::vector<std::string>& skillIDs) {
    // The same test as in mintModelProfile; the two must agree, or this key would name a profile
    // that was not minted.
    if (extraArguments(base, model, autonomy).empty() && skillIDs.empty()) return base.id;
    return variantKey(base, model, keyPrefix, skillIDs);
}

AgentLaunchProfile mintModelProfile(WorkspaceState& state, const AgentLaunchProfile& base, const std::string& model,
                                    const std::string& keyPrefix, bool autonomy, const std::vector<std::string>& skillIDs) {
    std::string extra = extraArguments(base, model, autonomy);
    if (extra.empty() && skillIDs.empty()) return base;
    std::string key = variantKey(base, model, keyPrefix, skillIDs);

    AgentLaunchProfile variant = base;
    variant.id = key;
    variant.name = key;
    // The arguments are joined on without a separator.
    variant.command = base.command + extra;
    variant.isBuiltIn = false;
    variant.skillIDs = skillIDs;

    // Autonomy is not part of the key, so a call that differs only in it finds the same entry.
    for (auto& stored : state.transientLaunchProfiles) {
        if (stored.id != key) continue;
        // A variant minted before the base profile's command changed would launch the old one.
        if (stored.command != variant.command) stored = variant;
        return stored;
    }
    state.transientLaunchProfiles.push_back(variant);
    return variant;
}

}  // namespace kestrune
