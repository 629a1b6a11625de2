#pragma once
#include <cstdint>

namespace kestrune::JanitorRunnerSelfTest {
// The janitor runner's log place, its start record, how runs end, and single flight; every
// spawn is a fake, and the defaults are a throwaway domain.
int32_t run();
}  // namespace kestrune::JanitorRunnerSelfTest
