#pragma once
// Puts the memory server into opencode's JSON configuration as its "memory" MCP entry.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/Result.h"

namespace kestrune::OpencodeConfigMerge {

// The new file's text: the existing configuration (absent or empty: none) with "mcp"."memory"
// replaced or added, and every other byte of the user's text as it was (their order, layout and
// escapes), the entry laid out as the file is. Fails for existing text that is not a JSON object
// or array; the caller then leaves the file as it is.
Result<std::string, std::string> merged(const std::optional<std::string>& existingJSON, const std::string& url,
                                        const std::string& token);
// The same with a local server: the program and its arguments, which opencode starts.
Result<std::string, std::string> merged(const std::optional<std::string>& existingJSON,
                                        const std::vector<std::string>& command);
// The same with any entry.
Result<std::string, std::string> mergedEntry(const std::optional<std::string>& existingJSON,
                                             const nlohmann::ordered_json& memory);

}  // namespace kestrune::OpencodeConfigMerge
