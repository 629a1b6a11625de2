#pragma once
// The look of terminal panes: emulator colours, the sixteen ANSI colours, background opacity and
// font scale.
#include <string>
#include <vector>

#include "Themes/KestruneTheme.h"

namespace kestrune {

struct TerminalTheme {
    using RGBA = KestruneTheme::RGBA;

    std::string id;
    std::string name;
    RGBA background;
    RGBA foreground;
    RGBA cursor;
    RGBA selection;
    double opacity = 1.0;
    double fontScale = 1.0;
    std::vector<RGBA> ansiColors;

    bool operator==(const TerminalTheme&) const = default;

    void markCustom();
    // The light counterpart of a dark terminal theme; keeps id, name, opacity and font scale.
    TerminalTheme derivedLight() const;
    // Exactly 16 ANSI colours, opacity 0.2...1.0 and font scale 0.8...1.4. The record never
    // enforces this; the stores and profile management do.
    bool hasValidRanges() const;

    static const TerminalTheme& legacyStarship();
    static const TerminalTheme& catppuccin();
    static const TerminalTheme& frostedDark();
    static const TerminalTheme& dracula();
    // Built-in catalog members written out in full.
    static const TerminalTheme& controlRoomDark();
    static const TerminalTheme& observatoryDark();
    static const TerminalTheme& observatoryLight();
};

bool fromJSON(const Json& j, TerminalTheme& r, const JsonPath& p);
Json toJSON(const TerminalTheme& r);

}  // namespace kestrune
