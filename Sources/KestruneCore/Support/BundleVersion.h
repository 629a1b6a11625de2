#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::BundleVersion {

// (major × 1,000,000 + minor × 1,000 + patch) × 1,000 + nightly sequence, from the text before
// the first "-"; none unless it has three parts of 0...999 and the sequence is 0...999.
std::optional<int64_t> build(std::string_view shortVersion, int64_t nightlySeq);

}  // namespace kestrune::BundleVersion
