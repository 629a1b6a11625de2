#pragma once
// Checks the harnesses share.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // the library's JSON header declares the type only

#include "Support/JSON.h"

namespace kestrune::fuzz {

namespace detail {

// Decodes as T; what decodes must be written and read back to the same record.
template <class T>
std::optional<std::string> roundTrip(const Json& j, const char* name) {
    auto first = decodeJSON<T>(j);
    if (!first) return std::nullopt;
    Json written = toJSON(*first);
    auto text = encodeJSON(written);
    auto second = decodeJSON<T>(std::string_view(text));
    if (!second) return std::string(name) + ": its own output does not decode: " + second.error().describe();
    if (!(*second == *first)) return std::string(name) + ": changed by a write and read: " + text;
    return std::nullopt;
}

template <class T>
void decodeOnly(const Json& j) {
    [[maybe_unused]] auto r = decodeJSON<T>(j);
}

template <class... T>
std::optional<std::string> firstFailure(std::optional<T>... results) {
    std::optional<std::string> out;
    ((out = out ? out : results), ...);
    return out;
}

}  // namespace detail
using namespace detail;

}  // namespace kestrune::fuzz
