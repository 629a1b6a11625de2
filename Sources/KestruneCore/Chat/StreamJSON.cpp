/*
 * Reads JSON lines defensively: the accessors answer a missing or wrongly typed member with null
 * instead of throwing, so calls can be chained after one null check each.
 */
#include "Chat/StreamJSON.h"

#include <nlohmann/json.hpp>

namespace kestrune::streamjson {

std::optional<Json> parseObjectLine(std::string_view line) {
    auto parsed = parseJSON(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The pointer refers into parent, so it is valid only while parent lives and is not modified;
// string and objectList work the same way.
const Json* object(const Json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

const std::string* string(const Json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    auto it = parent.find(key);
    return it != parent.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Json* objectList(const Json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    auto it = parent.find(key);
    if (it == parent.end() || !it->is_array()) return nullptr;
    for (const auto& e : *it)
        if (!e.is_object()) return nullptr;
    return &*it;
}

std::string prettySorted(const Json& value) {
    try {
        // nlohmann::json stores objects in a std::map, so parsing the text again is what sorts the
        // keys.
        const nlohmann::json sorted = nlohmann::json::parse(value.dump());
        return sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace kestrune::streamjson
