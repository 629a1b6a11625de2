#pragma once
// The memory server as an MCP server over standard input and output, for agents on this machine.
// Each message is read from one line and posted to the server, whose port and token are read
// from its configuration file at that moment: an agent's address never goes stale when the
// server moves, and neither the token nor the port is ever in an agent's configuration. A
// connection whose server end is not this user's is never sent a byte.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::mcp {

class MemoryBridge {
public:
    explicit MemoryBridge(std::filesystem::path configFile) : configFile_(std::move(configFile)) {}

    // The longest message line taken; a longer one is answered as an error and skipped.
    static constexpr size_t maxLineBytes = size_t(16) << 20;
    // How long one request may take: tool calls search and store.
    std::chrono::milliseconds requestTimeout{60000};

    // The reply line to one input line (without its line feed), if it gets one.
    std::optional<std::string> handleLine(std::string_view line) const;

    // Reads standard input to its end; status 1 when its output cannot be written.
    int run() const;

private:
    std::filesystem::path configFile_;
};

}  // namespace kestrune::mcp
