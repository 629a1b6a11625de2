#pragma once
// The application theme: palette, status colours, glass opacities, space backdrop, typography and
// effects, as one plain value with a JSON form.
#include <cstdint>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct KestruneTheme {
    // A gamma-encoded sRGB colour with opacity; never clamped when stored.
    struct RGBA {
        double red = 0;
        double green = 0;
        double blue = 0;
        double opacity = 1;

        struct HSL {
            double hue = 0;
            double saturation = 0;
            double lightness = 0;
            bool operator==(const HSL&) const = default;
        };

        RGBA() = default;
        RGBA(double r, double g, double b, double o) : red(r), green(g), blue(b), opacity(o) {}
        // 0xRRGGBB; the top eight bits are ignored.
        static RGBA hex(uint32_t hex, double opacity);
        static RGBA fromHSL(double hue, double saturation, double lightness, double opacity);

        // "#RRGGBB", each channel rounded and clamped to 0...255; opacity is not written.
        std::string hexString() const;
        HSL hsl() const;
        // WCAG 2 relative luminance (threshold 0.03928).
        double relativeLuminance() const;
        static double contrastRatio(const RGBA& a, const RGBA& b);
        RGBA lightnessFlipped() const;
        RGBA deepened(double maxLightness) const;
        RGBA contrastEnforced(const RGBA& against, double target, double floor, double ceil) const;

        bool operator==(const RGBA&) const = default;
    };

    struct Palette {
        RGBA backdrop, background, panel, surface, elevated, border, borderStrong, muted, textSecondary,
            textPrimary, accent, star, hazeBlue, hazeCyan, hazeRed;
        bool operator==(const Palette&) const = default;
    };

    struct Status {
        RGBA running, blocked, done, error, idle;
        bool operator==(const Status&) const = default;
    };

    struct Surfaces {
        double sidebarGlass = 0, sidebarSelection = 0, tabRail = 0, inactiveTab = 0, activeTab = 0, headerGlass = 0,
               paneHeaderGlass = 0, inputGlass = 0, agentButtonGlass = 0, dividerOpacity = 0;
        bool operator==(const Surfaces&) const = default;
    };

    struct Space {
        int64_t starCount = 0;
        double starOpacity = 0;
        int64_t hazeCount = 0;
        double hazeOpacity = 0;
        double hazeBlur = 0;
        bool operator==(const Space&) const = default;
    };

    enum class FontDesignToken { standard, rounded, serif, monospaced };

    struct Typography {
        double uiScale = 1.0;
        FontDesignToken bodyDesign = FontDesignToken::rounded;
        FontDesignToken displayDesign = FontDesignToken::standard;
        bool operator==(const Typography&) const = default;
    };

    enum class Effect { movingStars };

    struct Spacing {
        static constexpr double xs = 4, s = 8, md = 12, m = 16, l = 24, xl = 32, xxl = 48;
    };
    struct Radii {
        static constexpr double small = 7, medium = 11, large = 16;
    };

    std::string id;
    std::string name;
    Palette palette;
    Status status;
    Surfaces surfaces;
    Space space;
    Typography typography;
    std::vector<Effect> effects;

    bool operator==(const KestruneTheme&) const = default;

    // An edited theme is recognised by the id "custom".
    void markCustom();
    // The light theme made from a dark one (same id and name); contrast is not enforced here.
    KestruneTheme derivedLight() const;
    // A copy whose text colours meet the AA contrast targets against the theme's backgrounds.
    KestruneTheme aaEnforced() const;
    // The form shown while the desktop asks for high contrast: against every background (background,
    // panel, surface, elevated) primary and secondary text reach 7:1, muted text, the accent and the
    // status colours 4.5:1, borders 3:1 and strong borders 4.5:1, each drawn opaque where it was
    // translucent. Never stored; everything else is unchanged.
    KestruneTheme highContrastEnforced() const;

    // The built-in themes written out in full (unenforced sources of the catalog pairs).
    static const KestruneTheme& controlRoomDark();
    static const KestruneTheme& controlRoomLight();
    static const KestruneTheme& observatoryDark();
    static const KestruneTheme& observatoryLight();
};

const WireNames<KestruneTheme::FontDesignToken>& fontDesignTokenNames();
const WireNames<KestruneTheme::Effect>& themeEffectNames();

bool fromJSON(const Json& j, KestruneTheme::RGBA& r, const JsonPath& p);
Json toJSON(const KestruneTheme::RGBA& r);
bool fromJSON(const Json& j, KestruneTheme::Palette& r, const JsonPath& p);
Json toJSON(const KestruneTheme::Palette& r);
bool fromJSON(const Json& j, KestruneTheme::Status& r, const JsonPath& p);
Json toJSON(const KestruneTheme::Status& r);
bool fromJSON(const Json& j, KestruneTheme::Surfaces& r, const JsonPath& p);
Json toJSON(const KestruneTheme::Surfaces& r);
bool fromJSON(const Json& j, KestruneTheme::Space& r, const JsonPath& p);
Json toJSON(const KestruneTheme::Space& r);
bool fromJSON(const Json& j, KestruneTheme::Typography& r, const JsonPath& p);
Json toJSON(const KestruneTheme::Typography& r);
bool fromJSON(const Json& j, KestruneTheme::FontDesignToken& r, const JsonPath& p);
Json toJSON(KestruneTheme::FontDesignToken r);
bool fromJSON(const Json& j, KestruneTheme::Effect& r, const JsonPath& p);
Json toJSON(KestruneTheme::Effect r);
bool fromJSON(const Json& j, KestruneTheme& r, const JsonPath& p);
Json toJSON(const KestruneTheme& r);

}  // namespace kestrune
