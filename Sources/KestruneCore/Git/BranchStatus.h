#pragma once
#include <cstdint>
#include <string>

namespace kestrune::BranchStatus {

// The one-line landing verdict of a pane's branch.
std::string verdict(int64_t ahead, int64_t behind, bool mergedIntoBase, bool dirty);

}  // namespace kestrune::BranchStatus
