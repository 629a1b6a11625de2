#pragma once
// parseJSON for readers of short records from outside: it stops at the first value past
// `maxValues` (every number, string, literal, array and object counts one) instead of building
// all of a text made of millions of tiny values. The failure counts as beyond the limits
// (isBeyondLimits).
#include <cstddef>
#include <string_view>

#include "Support/JSON.h"

namespace kestrune {

Result<Json, JsonError> parseJSON(std::string_view text, size_t maxValues);

}  // namespace kestrune
