#pragma once
// A tooltip tells what the item under a resting pointer does; it goes as soon as the user acts.
// Qt Quick hides the shared tooltip when its item stops being hovered, but a press, a key or the
// window losing the keyboard left it up: over the palette or menu the press had just opened, or
// over a window that was no longer the user's. This is the one rule for every window.

namespace kestrune::platform {

// From now on, a window's shown or waiting tooltip is hidden on a press, on a key that is not a
// lone modifier, and when the window is deactivated; it comes back when the pointer next enters
// an item with a tooltip. Once per application; later calls do nothing.
void boundToolTips();

}  // namespace kestrune::platform
