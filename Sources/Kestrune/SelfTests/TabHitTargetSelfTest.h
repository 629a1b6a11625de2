#pragma once
// The interaction self-test: drives the real pane area in a live window and checks that its
// controls act on what they show.
namespace kestrune::TabHitTargetSelfTest {

// 0 when every check passes; 1 after printing the first failure.
int run();

}  // namespace kestrune::TabHitTargetSelfTest
