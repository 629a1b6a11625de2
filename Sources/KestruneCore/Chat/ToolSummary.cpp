/*
 * Picks short display text out of tool names, paths and call inputs, returning copies that do not
 * depend on the arguments' lifetime.
 */
#include "Chat/ToolSummary.h"

#include <nlohmann/json.hpp>

namespace kestrune::ToolSummary {

std::string strippingMCPServer(std::string_view name) {
    constexpr std::string_view prefix = "mcp__";
    if (name.substr(0, prefix.size()) != prefix) return std::string(name);
    const std::string_view rest = name.substr(prefix.size());
    const size_t separator = rest.find("__");
    // With nothing after the second separator, as in "mcp__files__", the full name is kept rather
    // than an empty one.
    if (separator == std::string_view::npos || separator + 2 >= rest.size()) return std::string(name);
    return std::string(rest.substr(separator + 2));
}

std::string lastPathComponent(std::string_view path) {
    // Trailing slashes go first, so "/a/b/" gives "b"; stopping at one character keeps "/" itself.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string line(std::string_view, const Json& input) {
    if (!input.is_object()) return {};
    // The key order decides: {"command": "", "path": "/a/b"} skips the empty command and gives
    // "b".
    for (const char* key : {"command", "pattern", "file_path", "path", "url", "query"}) {
        auto it = input.find(key);
        if (it == input.end() || !it->is_string()) continue;
        const std::string& value = it->get_ref<const std::string&>();
        if (value.empty()) continue;
        const std::string_view k(key);
        return (k == "file_path" || k == "path") ? lastPathComponent(value) : value;
    }
    return {};
}

}  // namespace kestrune::ToolSummary
