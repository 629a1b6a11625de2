#pragma once
// Typed member reads for the readers of agents' streaming-JSON lines: a member of another type
// counts as absent.
#include <optional>
#include <string>

#include "Support/JSON.h"

namespace kestrune::streamjson {

std::optional<Json> parseObjectLine(std::string_view line);
const Json* object(const Json& parent, const char* key);
const std::string* string(const Json& parent, const char* key);
// A list whose entries are all objects; absent when any entry is not one.
const Json* objectList(const Json& parent, const char* key);
// Pretty-printed with sorted keys; "" when it cannot be written.
std::string prettySorted(const Json& value);

}  // namespace kestrune::streamjson
