#pragma once
// Where a window first opens: centred on the primary screen's free area, and no larger than it (a
// large text scale or a 2× screen leaves fewer logical pixels than a window's usual size).
class QWindow;

namespace kestrune::platform {

void centreOnScreen(QWindow& window);

}  // namespace kestrune::platform
