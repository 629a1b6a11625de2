#pragma once
// Adds the system's MCP servers to Grok's TOML configuration without touching what is there: a
// server is added only when the parsed document configures none of its name under
// `mcp_servers`, and the user's text, comments and order stay as they were.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/Result.h"

namespace kestrune::GrokMCPPreflight {

// One server: its name under `mcp_servers`, the comment above its table, and its keys with their
// values as TOML text.
struct Server {
    std::string name;
    std::string comment;
    std::vector<std::pair<std::string, std::string>> keys;
};

Server automation(std::string_view command);
Server memory(std::string_view url, std::string_view token);
// The memory server through our bridge `command --memory configFile`, which reads the server's
// port and token at each request: the file names neither.
Server memoryBridge(std::string_view command, std::string_view configFile);
// The block appended for the server: the comment, the table header and its keys.
std::string block(const Server& server);

// Whether `mcp_servers.<name>` is configured in any TOML form; an error names what does not parse.
Result<bool, std::string> isPresent(std::string_view name, std::string_view toml);
// The text with every missing server added: appended as a table, or put into `mcp_servers` when
// that is an inline table. An error, and no text, when the document does not parse or the
// addition would not read back as the server.
Result<std::string, std::string> merged(std::string_view existing, const std::vector<Server>& servers);

}  // namespace kestrune::GrokMCPPreflight
