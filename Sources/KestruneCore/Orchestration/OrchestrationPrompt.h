#pragma once
// The orchestrator's task text: a fixed operating procedure around a fenced goal, varied by the
// roster, the rework cap, the optional reviewers and whether workers are closed after a merge.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentModels.h"
#include "Workspace/Skill.h"

namespace kestrune {

namespace OrchestrationPrompt {

// The protocol prompt; `workerProfiles` holds one profile key per worker. Without a shared
// memory server it names no memory tools.
std::string protocolText(const std::string& goal, const std::vector<std::string>& workerProfiles, int64_t maxRework,
                         const std::optional<std::string>& reviewer, const std::optional<std::string>& prReviewer,
                         bool autoCloseWorkers, bool sharedMemory = true);
std::string reviewerSection(const std::string& key, int64_t maxRework);
std::string prReviewerSection(const std::string& key, int64_t maxRework);

// The prompt for an orchestration's settings, as the sheet previews it and the kickoff sends it.
std::string preview(const std::string& goal, const std::vector<OrchestrationWorker>& workers, int64_t maxRework,
                    const std::optional<OrchestrationWorker>& reviewer,
                    const std::optional<OrchestrationWorker>& prReviewer, bool autoCloseWorkers,
                    const std::vector<std::string>& orchestratorSkillIDs, const std::vector<Skill>& skillCatalog,
                    bool sharedMemory = true);

}  // namespace OrchestrationPrompt

// The prompt the sheet shows: generated text until the user edits it.
struct OrchestrationPromptEditor {
    std::string text;
    bool dirty = false;

    static OrchestrationPromptEditor generated(std::string text) { return {std::move(text), false}; }
    static OrchestrationPromptEditor userOverride(std::string text) { return {std::move(text), true}; }

    void settingsChanged(const std::string& generated);
    void userEdited(const std::string& newText);
    void regenerate(const std::string& generated);
    // The text to store as the prompt override: the edit, or nothing.
    std::optional<std::string> promptOverride() const;
    bool operator==(const OrchestrationPromptEditor&) const = default;
};

namespace OrchestrationRoster {
inline constexpr int64_t minWorkers = 2;
inline constexpr int64_t maxWorkers = 6;
inline bool isValidCount(int64_t n) { return n >= minWorkers && n <= maxWorkers; }
// Each id of `order` repeated by its count, grouped in order.
std::vector<std::string> workerProfiles(const std::vector<std::string>& order, const std::map<std::string, int64_t>& counts);
}  // namespace OrchestrationRoster

}  // namespace kestrune
