#pragma once
// MCP over standard input and output: one JSON-RPC message per line each way. Tools come from the
// agent tool catalog; each tool call becomes exactly one automation request.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // holds Json values, so it needs the whole type

#include "Support/JSON.h"

namespace kestrune::mcp {

// The protocol versions this server speaks, newest first: a client asking for another (or for
// none) is answered with the newest, as the protocol's version negotiation asks.
inline constexpr const char* mcpProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

class MCPServer {
public:
    MCPServer();

    // The reply line to one input line (without its line feed), if it gets one. Its "id" is the
    // request's, exactly as it came: numbers beyond 64 bits and bytes that are no UTF-8 included.
    std::optional<std::string> handleLine(std::string_view line) const;

    // The tool result {"content":[one item],"isError":bool} of one call of a tool it has.
    Json callTool(const std::string& name, Json arguments) const;

    // Reads standard input to its end, writing each reply as one line to standard output; ends
    // with status 1 when its output cannot be written (its reader is gone, the disk is full).
    int run() const;

private:
    std::optional<std::string> handleBatch(const Json& batch) const;

    std::map<std::string, std::string> toolMethods_;
    Json toolDefinitions_;
};

}  // namespace kestrune::mcp
