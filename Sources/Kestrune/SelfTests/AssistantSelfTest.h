#pragma once
// --self-test-assistant: the workspace assistant's engine driven with scripted brain output, no
// agent program and no speech router involved.
#include <cstdint>

namespace kestrune::AssistantSelfTest {
int32_t run();
}  // namespace kestrune::AssistantSelfTest
