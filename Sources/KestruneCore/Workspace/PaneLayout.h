#pragma once
#include "Support/JSON.h"

namespace kestrune {

// The axis of a split: horizontal lays children left to right, vertical top to bottom.
enum class PaneLayout { horizontal, vertical };

const WireNames<PaneLayout>& paneLayoutNames();
Json toJSON(PaneLayout layout);
inline bool fromJSON(const Json& j, PaneLayout& out, const JsonPath& path) { return paneLayoutNames().read(j, out, path); }

}  // namespace kestrune
