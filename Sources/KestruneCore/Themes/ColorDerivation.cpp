// Colour arithmetic on theme colours, and the light and contrast-enforced theme derivations.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Themes/KestruneTheme.h"

namespace kestrune {

using RGBA = KestruneTheme::RGBA;

// Takes 0xRRGGBB and ignores the bits above: 0xFF8000 gives red 1, green 128/255 and blue 0.
RGBA RGBA::hex(uint32_t hex, double opacity) {
    return RGBA(((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, opacity);
}

std::string RGBA::hexString() const {
    auto byte = [](double channel) {
        // Infinity and not-a-number become 0 here, since converting them to int is undefined.
        if (!std::isfinite(channel)) return 0;
        double v = std::round(channel * 255.0);  // halves away from zero
        return static_cast<int>(std::clamp(v, 0.0, 255.0));
    };
    // Exactly "#", six digits and the terminating null; the clamp in `byte` keeps each channel to
    // two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(red), byte(green), byte(blue));
    return text;
}

// Hue is a fraction of the full circle, 0 to 1, as fromHSL expects. Orange (1, 0.5, 0) has
// lightness 0.5, saturation 1 and hue 0.5 / 6, about 0.083.
RGBA::HSL RGBA::hsl() const {
    double r = red, g = green, b = blue;
    double max = std::max({r, g, b});
    double min = std::min({r, g, b});
    HSL result;
    result.lightness = (max + min) * 0.5;
    // A grey has no hue, and going on would divide by zero.
    if (max == min) return result;
    double d = max - min;
    result.saturation = result.lightness > 0.5 ? d / (2 - max - min) : d / (max + min);
    double h;
    // With red largest and blue above green the quotient is negative; adding 6 brings it round the
    // circle, so (1, 0, 0.5) gives 5.5 / 6.
    if (r == max)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (g == max)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    result.hue = h / 6;
    return result;
}

RGBA RGBA::fromHSL(double h, double s, double l, double opacity) {
    // Written as a negation so that not-a-number also ends up as a plain grey.
    if (!(s > 0)) return RGBA(l, l, l, opacity);
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    auto channel = [p, q](double t) {
        // The red and blue calls shift the hue by a third either way, which can leave 0 to 1 by
        // less than one turn.
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0 / 6) return p + (q - p) * 6 * t;
        if (t < 1.0 / 2) return q;
        if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    return RGBA(channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3), opacity);
}

// The WCAG formula: channels are made linear before weighting, giving 0 for black and 1 for white.
// contrastRatio therefore runs from 1 to 1.05 / 0.05 = 21.
double RGBA::relativeLuminance() const {
    auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double RGBA::contrastRatio(const RGBA& a, const RGBA& b) {
    double la = a.relativeLuminance(), lb = b.relativeLuminance();
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Dark becomes light and the reverse, with a little less saturation: lightness 0.1 turns into 0.9.
// The clamp keeps black and white just short of the opposite extreme.
RGBA RGBA::lightnessFlipped() const {
    HSL c = hsl();
    return fromHSL(c.hue, c.saturation * 0.85, std::clamp(1 - c.lightness, 0.03, 0.97), opacity);
}

RGBA RGBA::deepened(double maxLightness) const {
    HSL c = hsl();
    return fromHSL(c.hue, std::min(c.saturation * 1.1, 1.0), std::min(c.lightness, maxLightness), opacity);
}

// Moves the lightness away from the background in steps of 0.02, keeping hue, saturation and
// opacity, and returns the first colour that meets `target`. The direction depends on the
// background alone: down for a light one, up for a dark one.
RGBA RGBA::contrastEnforced(const RGBA& background, double target, double floor, double ceil) const {
    if (contrastRatio(*this, background) >= target) return *this;
    HSL c = hsl();
    bool darken = background.relativeLuminance() >= 0.5;
    double step = darken ? -0.02 : 0.02;
    RGBA candidate = *this;
    double trial = c.lightness + step;
    int tried = 0;
    while (floor <= trial && trial <= ceil) {
        candidate = fromHSL(c.hue, c.saturation, trial, opacity);
        // A bound on the number of trials; the 0.1 to 0.94 range used by aaEnforced runs out well
        // before it.
        if (++tried == 80) return candidate;
        if (contrastRatio(candidate, background) >= target) return candidate;
        trial += step;
    }
    // The steps can stop short of the limit, so the limit itself is compared with the last trial.
    RGBA extreme = fromHSL(c.hue, c.saturation, darken ? floor : ceil, opacity);
    return contrastRatio(extreme, background) > contrastRatio(candidate, background) ? extreme : candidate;
}

KestruneTheme KestruneTheme::derivedLight() const {
    KestruneTheme light = *this;
    Palette& p = light.palette;
    // These swap light for dark, while the colours below keep their side and are only capped: an
    // accent of lightness 0.7 drops to 0.52, one of 0.4 stays.
    for (RGBA* c : {&p.backdrop, &p.background, &p.panel, &p.surface, &p.elevated, &p.border, &p.borderStrong,
                    &p.textPrimary, &p.star})
        *c = c->lightnessFlipped();
    p.muted = p.muted.deepened(0.45);
    p.textSecondary = p.textSecondary.deepened(0.38);
    p.accent = p.accent.deepened(0.52);
    Status& s = light.status;
    for (RGBA* c : {&s.running, &s.blocked, &s.done, &s.error, &s.idle}) *c = c->deepened(0.45);
    return light;
}

KestruneTheme KestruneTheme::aaEnforced() const {
    const RGBA* backgrounds[] = {&palette.background, &palette.panel, &palette.surface};
    auto enforce = [&](const RGBA& text, double target) {
        // Finds the background this text reads worst on; the adjustment is made against that one,
        // and on a tie the earlier in the list wins.
        const RGBA* worst = backgrounds[0];
        double worstRatio = RGBA::contrastRatio(text, *worst);
        for (const RGBA* bg : backgrounds) {
            double ratio = RGBA::contrastRatio(text, *bg);
            if (ratio < worstRatio) {
                worstRatio = ratio;
                worst = bg;
            }
        }
        return text.contrastEnforced(*worst, target, 0.1, 0.94);
    };
    KestruneTheme result = *this;
    result.palette.textPrimary = enforce(palette.textPrimary, 4.5);
    result.palette.textSecondary = enforce(palette.textSecondary, 4.5);
    result.palette.muted = enforce(palette.muted, 3.0);
    return result;
}

namespace {
// `top` laid over the opaque `under`: the colour a translucent one shows.
RGBA over(const RGBA& top, const RGBA& under) {
    // An opacity outside 0 to 1 would push the mix beyond the two colours.
    const double a = std::clamp(top.opacity, 0.0, 1.0);
    return RGBA(top.red * a + under.red * (1 - a), top.green * a + under.green * (1 - a),
                top.blue * a + under.blue * (1 - a), 1.0);
}
}  // namespace

KestruneTheme KestruneTheme::highContrastEnforced() const {
    // These point into this theme, not into `result`, so the measurements do not shift while
    // colours are replaced.
    const RGBA* backgrounds[] = {&palette.background, &palette.panel, &palette.surface, &palette.elevated};
    auto worstRatio = [&](const RGBA& colour) {
        // 21 is the highest ratio there is, so any background can lower it.
        double worst = 21;
        for (const RGBA* bg : backgrounds) worst = std::min(worst, RGBA::contrastRatio(over(colour, *bg), *bg));
        return worst;
    };
    // Against every background at once: the lightness moves in small steps, hue and saturation
    // kept, darker or lighter, whichever meets the target with the smaller change (else whichever
    // comes closer, at black or white), until the worst of the backgrounds meets it.
    auto enforce = [&](RGBA& colour, double target) {
        // A colour that already passes keeps its opacity; one that is replaced comes out opaque.
        if (worstRatio(colour) >= target) return;
        const RGBA::HSL hsl = over(colour, palette.background).hsl();
        struct Found {
            RGBA colour;
            double change, ratio;
        };
        auto search = [&](double step) {
            // The small tolerance lets 0 and 1 be tried despite rounding in the repeated steps;
            // the clamp then removes the excess.
            for (double l = hsl.lightness + step; l >= -1e-9 && l <= 1 + 1e-9; l += step) {
                RGBA c = RGBA::fromHSL(hsl.hue, hsl.saturation, std::clamp(l, 0.0, 1.0), 1.0);
                if (double r = worstRatio(c); r >= target) return Found{c, std::abs(l - hsl.lightness), r};
            }
            RGBA extreme = RGBA::fromHSL(hsl.hue, hsl.saturation, step < 0 ? 0.0 : 1.0, 1.0);
            // A change of 2 exceeds any real one, which is at most 1, so an end point reached this
            // way loses to a stepped result that meets the target.
            return Found{extreme, 2.0, worstRatio(extreme)};
        };
        const Found darker = search(-0.01), lighter = search(0.01);
        const bool darkerMeets = darker.ratio >= target, lighterMeets = lighter.ratio >= target;
        if (darkerMeets && lighterMeets) colour = darker.change <= lighter.change ? darker.colour : lighter.colour;
        else if (darkerMeets || lighterMeets) colour = darkerMeets ? darker.colour : lighter.colour;
        else colour = darker.ratio >= lighter.ratio ? darker.colour : lighter.colour;
    };
    KestruneTheme result = *this;
    Palette& p = result.palette;
    for (RGBA* text : {&p.textPrimary, &p.textSecondary}) enforce(*text, 7.0);
    for (RGBA* c : {&p.muted, &p.accent}) enforce(*c, 4.5);
    enforce(p.border, 3.0);
    enforce(p.borderStrong, 4.5);
    Status& st = result.status;
    for (RGBA* c : {&st.running, &st.blocked, &st.done, &st.error, &st.idle}) enforce(*c, 4.5);
    return result;
}

}  // namespace kestrune
