#pragma once
#include <cstdint>

namespace kestrune::DiffSelfTest {

// The review layer end to end on a scratch repository: a worktree's diff (tracked and untracked
// changes), its squash merge back, and the discard of a second worktree. 0 on success, 1 on failure.
int32_t run();

}  // namespace kestrune::DiffSelfTest
