#pragma once
// What the desktop asks of applications through GSettings (GNOME's settings, which other desktops
// also keep): read on demand, any thread. A desktop without GIO, the schema or the key answers
// nothing; the process never aborts on a missing schema.
#include <optional>
#include <string>

namespace kestrune::platform {

std::optional<bool> desktopBoolean(const char* schema, const char* key);
std::optional<std::string> desktopString(const char* schema, const char* key);

// GNOME's high-contrast switch, or a high-contrast GTK theme ("HighContrast", "HighContrastInverse").
bool desktopAsksHighContrast();

// How much larger than at 96 dpi the desktop wants text drawn, in the window's logical pixels: the
// primary screen's logical dpi over 96 (Xft.dpi, the desktop's text scaling, less what Qt already
// scales the whole window by). 1 without a screen.
double desktopTextScale();

}  // namespace kestrune::platform
