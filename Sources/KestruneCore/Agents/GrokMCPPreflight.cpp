#include "Agents/GrokMCPPreflight.h"

#include "Agents/ShellText.h"

namespace kestrune::GrokMCPPreflight {

std::string automationBlock(std::string_view command) {
    return "# Kestrune managed \u2014 automation MCP (safe to delete this whole block to opt out)\n"
           "[mcp_servers.kestrune]\n"
           "command = " + tomlBasicString(command);
}

std::string memoryBlock(std::string_view url, std::string_view token) {
    return "# Kestrune managed \u2014 shared memory MCP (safe to delete this whole block to opt out)\n"
           "[mcp_servers.memory]\n"
           "command = \"npx\"\n"
           "args = [\"-y\", \"mcp-remote\", " + tomlBasicString(url) +
           ", \"--header\", \"Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}\"]\n"
           // The bridge expands the header from its environment: the token stays off its command line.
           "env = { KESTRUNE_MEMORY_AUTHORIZATION = " + tomlBasicString("Bearer " + std::string(token)) + " }";
}

bool isPresent(std::string_view name, std::string_view toml) {
    if (toml.find("mcp_servers." + std::string(name)) != std::string_view::npos) return true;
    size_t start = 0;
    while (start <= toml.size()) {
        size_t end = toml.find('\n', start);
        std::string_view line = toml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t i = line.find_first_not_of(" \t");
        if (i != std::string_view::npos && line.substr(i, name.size()) == name) {
            size_t j = line.find_first_not_of(" \t", i + name.size());
            if (j != std::string_view::npos && line[j] == '=') return true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::string merged(std::string_view existing, const std::vector<std::pair<std::string, std::string>>& blocks) {
    std::string text(existing);
    for (const auto& [name, block] : blocks) {
        if (isPresent(name, text)) continue;
        text += "\n" + block + "\n";
    }
    return text;
}

}  // namespace kestrune::GrokMCPPreflight
