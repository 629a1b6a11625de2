#pragma once
// The eighteen-colour palette of first-version themes; read only, so old stored themes stay
// readable.
#include "Themes/KestruneTheme.h"

namespace kestrune {

struct V1Palette {
    using RGBA = KestruneTheme::RGBA;
    RGBA background, backgroundMid, backgroundEnd, star, hazeBlue, hazeCyan, hazeRed, sidebar, sidebarSelection,
        panel, panelBorder, divider, muted, text, accent, yellow, red, green;
    bool operator==(const V1Palette&) const = default;

    // The current palette and status colours this palette stands for.
    KestruneTheme::Palette palette() const;
    KestruneTheme::Status status() const;
};

bool fromJSON(const Json& j, V1Palette& r, const JsonPath& p);
Json toJSON(const V1Palette& r);

}  // namespace kestrune
