#include "Memory/OpencodeConfigMerge.h"

#include <nlohmann/json.hpp>

#include "Support/JSON.h"

namespace kestrune::OpencodeConfigMerge {

Result<std::string, std::string> merged(const std::optional<std::string>& existingJSON, const std::string& url,
                                        const std::string& token) {
    // nlohmann::json keeps object keys sorted at every level.
    using SortedJson = nlohmann::json;
    SortedJson start = SortedJson::object();
    if (existingJSON && !existingJSON->empty()) {
        auto read = parseJSON(*existingJSON);
        if (!read) return unexpected(std::string("the opencode configuration is not valid JSON"));
        SortedJson parsed = withSortedKeys(*read);
        if (!parsed.is_object() && !parsed.is_array())
            return unexpected(std::string("the opencode configuration is not a JSON object"));
        if (parsed.is_object()) start = std::move(parsed);
    }
    SortedJson mcp = start.contains("mcp") && start["mcp"].is_object() ? start["mcp"] : SortedJson::object();
    mcp["memory"] = SortedJson{{"type", "remote"}, {"url", url}, {"headers", SortedJson{{"Authorization", "Bearer " + token}}}};
    start["mcp"] = std::move(mcp);
    std::string text = start.dump(2, ' ', false, SortedJson::error_handler_t::replace);
    // Forward slashes written "\/", as the file has always had them; "/" only occurs in strings.
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace kestrune::OpencodeConfigMerge
