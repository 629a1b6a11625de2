#pragma once
#include <cstdint>

namespace kestrune::WorktreeSelfTest {

// Agent worktrees on a scratch repository: creation, the refusal to remove a dirty worktree,
// removal of a clean one and deletion of its branch only when asked. 0 on success, 1 on failure.
int32_t run();

}  // namespace kestrune::WorktreeSelfTest
