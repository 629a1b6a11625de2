#pragma once
// A status file holds one word, written by an agent's hook: "running", "blocked", "done" or
// "failed",
// followed by the pane's status token, which only that pane's environment holds.
#include <optional>
#include <string>
#include <string_view>

#include "Workspace/AgentPane.h"

namespace kestrune::AgentStatusFile {

// The variable that gives a pane its status token at launch.
inline constexpr const char* tokenVariable = "KESTRUNE_STATUS_TOKEN";

struct Report {
    AgentPane::Status status;
    std::string token;  // empty when the writer gave none
    bool operator==(const Report&) const = default;
};

// A pane token's shape: 16 to 128 lower-case hex digits.
bool isToken(std::string_view text);

// The word and token the text announces once trimmed of white space and newlines; nothing when
// it holds no status word, or more than a word and a token (16 to 128 lower-case hex digits).
std::optional<Report> parseReport(std::string_view text);
// The status alone.
std::optional<AgentPane::Status> parse(std::string_view text);

}  // namespace kestrune::AgentStatusFile
