#pragma once
// The global shortcuts the desktops this runs on take before any window sees them: the defaults of
// GNOME 43 and KDE Plasma 5.27 (their window managers, shells, effects and session services).
#include <optional>
#include <string_view>
#include <vector>

#include "Themes/KeyBindingStroke.h"

namespace kestrune::DesktopShortcuts {

struct Entry {
    std::string_view desktop;  // "GNOME" or "KDE Plasma"
    std::string_view action;   // the desktop's name for what the chord does
    KeyBindingStroke chord;    // as a key event of it reads
};

// A chord as the desktops' tables write it ("super+t", "alt+~", "super+plus") as a key event of it
// reads: a shifted symbol is its key with Shift ("alt+~" is alt+shift+`).
std::optional<KeyBindingStroke> pressedChord(std::string_view text);

const std::vector<Entry>& globalDefaults();
// The first desktop default that takes this pressed chord, or none.
std::optional<Entry> holder(const KeyBindingStroke& pressed);

}  // namespace kestrune::DesktopShortcuts
