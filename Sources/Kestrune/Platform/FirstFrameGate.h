#pragma once
// Work the start does not need before the main window's first frame: helper processes and
// sweeps that would otherwise compete with building and drawing it for the processors. The shell
// holds the gate from its start until that frame; a program that never holds it (a test, a
// tool) runs the work at once. GUI thread.
#include <functional>

namespace kestrune::platform {

// Runs `work` now when the gate is open, else once it opens, in the order given.
void afterFirstFrame(std::function<void()> work);

// The shell's side: held before the window is made, opened once its first frame is shown.
void holdUntilFirstFrame();
void openFirstFrameGate();

}  // namespace kestrune::platform
