#pragma once
// Adds the system's MCP servers to Grok's TOML configuration without touching what is there: a
// block is appended only when no server of its name is configured in any form.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::GrokMCPPreflight {

std::string automationBlock(std::string_view command);
std::string memoryBlock(std::string_view url, std::string_view token);
// The header or dotted form "mcp_servers.<name>", or an inline "<name> = ..." line.
bool isPresent(std::string_view name, std::string_view toml);
std::string merged(std::string_view existing, const std::vector<std::pair<std::string, std::string>>& blocks);

}  // namespace kestrune::GrokMCPPreflight
