#pragma once
#include <cstdint>

namespace kestrune::ForgeAccountSelfTest {

// Forge accounts split between user defaults (metadata) and the keyring (tokens), in a throwaway
// defaults domain and keyring service; without a usable keyring, the fail-soft contract.
// 0 on success, 1 on failure.
int32_t run();

}  // namespace kestrune::ForgeAccountSelfTest
