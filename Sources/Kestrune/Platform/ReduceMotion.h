#pragma once
// Whether the desktop asks applications to leave animations out (GNOME's "enable-animations"
// switched off). False where the desktop has no such setting.

namespace kestrune::platform {

bool systemReducesMotion();

}  // namespace kestrune::platform
