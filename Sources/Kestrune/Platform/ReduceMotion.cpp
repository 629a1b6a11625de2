/*
 * Inverts the desktop's animation setting, taking an absent one as true.
 */
#include "Platform/ReduceMotion.h"

#include "Platform/DesktopSettings.h"

namespace kestrune::platform {

bool systemReducesMotion() {
    return !desktopBoolean("org.gnome.desktop.interface", "enable-animations").value_or(true);
}

}  // namespace kestrune::platform
