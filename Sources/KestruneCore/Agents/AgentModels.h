#pragma once
// Per-agent model presets and flags, the rewriting of a command line to select another model,
// and the autonomy flag of each agent program.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

namespace AgentModels {

struct Option {
    std::string label;  // shown in menus; also the identity
    std::string token;  // put on the command line; empty: the agent's own default
    const std::string& id() const { return label; }
    bool operator==(const Option&) const = default;
};

const Option& defaultOption();
bool supportsModel(AgentPane::Kind kind);
const std::vector<Option>& presets(AgentPane::Kind kind);
// The model argument text, beginning with a space, or "".
std::string arguments(AgentPane::Kind kind, std::string_view model);
// The model a row's token names, for a field that takes a model id: codex's effort presets
// ("low", "xhigh") run gpt-5.5; any other token is its own model.
std::string modelName(AgentPane::Kind kind, std::string_view token);
// The command changed to select the model; an empty model removes the model flag.
std::string rewriting(std::string_view command, AgentPane::Kind kind, std::string_view model);
// The model value the command line selects.
std::optional<std::string> currentToken(std::string_view command, AgentPane::Kind kind);
// Lower case, runs of non-letters and non-numbers as single dashes.
std::string slug(std::string_view text);

// Scanning helpers: quotes toggle, a space outside quotes separates words.
std::optional<std::pair<size_t, size_t>> standaloneFlagOccurrence(std::string_view flag, std::string_view command);
size_t skipWhitespace(size_t index, std::string_view command);
size_t skipToken(size_t index, std::string_view command);
size_t modelSpanEnd(std::pair<size_t, size_t> flag, std::string_view command, AgentPane::Kind kind);

}  // namespace AgentModels

namespace AgentAutonomy {
// The flag that makes the agent act without asking, beginning with a space, or "".
std::string arguments(AgentPane::Kind kind);
}  // namespace AgentAutonomy

struct OrchestrationWorker {
    AgentLaunchProfile profile;
    std::string model;  // empty: the agent's default
    std::vector<std::string> skillIDs;
    bool operator==(const OrchestrationWorker&) const = default;
};

}  // namespace kestrune
