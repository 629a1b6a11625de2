// The colours a program sets and asks for: OSC 4 (palette entries), 10, 11 and 12 (text,
// background and caret) and their resets, OSC 104 and 110 to 112; the theme's palette, and the
// colours a cell's pen stands for.
#include <algorithm>
#include <cstdio>

#include <vterm.h>

#include "Platform/TerminalColorSpec.h"
#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalEmulatorFeeder.h"

namespace kestrune {

namespace {

// Keeps two layers of colour apart: the theme's, stored in libvterm's state, and the program's
// overrides, stored in programColors_ and programPalette_. handleColorOSC parses a sequence into
// the overrides or answers a query from both layers, the override first. toColor resolves a packed
// colour in the same order, and indexedColor goes through it, so palette answers match what cells
// show. A reset just drops an override, which lets the theme's colour through again.
std::string queryAnswer(const TerminalColor& c) {
    char out[32];
    // Each 8-bit channel is written twice to fill 16 bits: 0x5F becomes 5f5f, which keeps full
    // intensity at ffff.
    std::snprintf(out, sizeof out, "rgb:%02x%02x/%02x%02x/%02x%02x", c.red, c.red, c.green, c.green, c.blue, c.blue);
    return out;
}

// A palette index as programs write it: decimal 0 to 255.
int paletteIndex(std::string_view text) {
    // At most three digits reach std::stoi, so it can neither throw nor overflow.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    int i = std::stoi(std::string(text));
    return i <= 255 ? i : -1;
}

// The items of an OSC's parameters, split at ';'.
std::vector<std::string_view> items(std::string_view rest) {
    std::vector<std::string_view> out;
    while (true) {
        // Without a ';' the whole rest is the last item. Empty input gives one empty item, and
        // "1;;2" gives three. The views point into the caller's text.
        auto end = rest.find(';');
        out.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

// Returns whether the code is one of these, even if its items were malformed and nothing changed.
bool TerminalEmulator::handleColorOSC(std::string_view code, std::string_view rest) {
    bool changed = false;
    auto [themeText, themeBack] = themeDefaultColors();
    if (code == "10" || code == "11" || code == "12") {
        // Each item sets or asks for the next dynamic colour: 10 text, 11 background, 12 caret.
        int which = code == "10" ? 10 : code == "11" ? 11 : 12;
        for (std::string_view item : items(rest)) {
            // "11;a;b;c" reaches background and caret; the third item has no slot left and is
            // dropped.
            if (which > 12) break;
            std::optional<TerminalColor>& slot = which == 10   ? programColors_.foreground
                                                 : which == 11 ? programColors_.background
                                                               : programColors_.cursor;
            if (item == "?") {
                // Read anew for each item, so a caret query sees a text colour set earlier in the
                // same sequence. The caret falls back to cursorColor_, then to this text colour.
                const TerminalColor text = programColors_.foreground.value_or(themeText);
                const TerminalColor shown = which == 10   ? text
                                            : which == 11 ? programColors_.background.value_or(themeBack)
                                                          : programColors_.cursor.value_or(cursorColor_.value_or(text));
                replyOSC(std::to_string(which) + ";" + queryAnswer(shown));
            } else if (auto color = parseColorSpec(item)) {
                changed = changed || slot != color;
                slot = color;
            }
            // An item that does not parse still uses up its slot, so the later ones keep their
            // positions.
            ++which;
        }
    } else if (code == "110" || code == "111" || code == "112") {
        std::optional<TerminalColor>& slot = code == "110"   ? programColors_.foreground
                                             : code == "111" ? programColors_.background
                                                             : programColors_.cursor;
        changed = slot.has_value();
        slot.reset();
    } else if (code == "4") {
        // Pairs of index and colour; "?" asks for the entry.
        auto list = items(rest);
        // An index without a partner at the end is ignored: "1;?;2" handles only entry 1.
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            int index = paletteIndex(list[i]);
            if (index < 0) continue;
            if (list[i + 1] == "?") {
                replyOSC("4;" + std::to_string(index) + ";" + queryAnswer(indexedColor(index)));
            } else if (auto color = parseColorSpec(list[i + 1])) {
                programPalette_[index] = *color;
                changed = true;
            }
        }
    } else if (code == "104") {
        // No index resets every entry the program set.
        if (rest.empty()) {
            changed = !programPalette_.empty();
            programPalette_.clear();
        } else {
            // The erase stands left of the ||, so it runs even when an earlier item already set
            // changed.
            for (std::string_view item : items(rest))
                if (int index = paletteIndex(item); index >= 0) changed = programPalette_.erase(index) > 0 || changed;
        }
    } else {
        return false;
    }
    if (changed) tell({Told::Kind::damage, 0, rows_});
    return true;
}

TerminalColor TerminalEmulator::toColor(uint32_t packed, bool isForeground) const {
    VTermColor c = unpack(packed);
    TerminalColor out;
    // The default is reported as a flag without RGB values, before any palette lookup.
    if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        out.isDefault = true;
        return out;
    }
    if (VTERM_COLOR_IS_INDEXED(&c))
        if (auto set = programPalette_.find(c.indexed.idx); set != programPalette_.end()) return set->second;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx >= 16) {
        // The 256-colour cube and grey ramp with xterm's levels, which programs are written for.
        int i = c.indexed.idx;
        if (i >= 232) {
            // Index 232 gives 8 and 255 gives 238, in steps of 10.
            uint8_t v = static_cast<uint8_t>(8 + (i - 232) * 10);
            out.red = out.green = out.blue = v;
        } else {
            static const uint8_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
            // Index 208 becomes 192: red level 5, green 32 % 6 = 2, blue 0, so FF 87 00.
            i -= 16;
            out.red = levels[i / 36];
            out.green = levels[(i / 6) % 6];
            out.blue = levels[i % 6];
        }
        return out;
    }
    // Left here are direct RGB colours and indices 0 to 15 without an override; the call rewrites
    // c in place as RGB.
    vterm_state_convert_color_to_rgb(state_, &c);
    out.red = c.rgb.red;
    out.green = c.rgb.green;
    out.blue = c.rgb.blue;
    return out;
}

void TerminalEmulator::setPalette(const std::vector<TerminalColor>& sixteen) {
    Hold h = hold();
    // A shorter list leaves the remaining entries as they were, and colours past sixteen are
    // ignored.
    for (int i = 0; i < 16 && static_cast<size_t>(i) < sixteen.size(); ++i) {
        VTermColor c;
        vterm_color_rgb(&c, sixteen[static_cast<size_t>(i)].red, sixteen[static_cast<size_t>(i)].green,
                        sixteen[static_cast<size_t>(i)].blue);
        // This replaces the theme's entry only; a program's override in programPalette_ still wins
        // in toColor.
        vterm_state_set_palette_color(state_, i, &c);
    }
    tell({Told::Kind::damage, 0, rows_});
}

void TerminalEmulator::setDefaultColors(TerminalColor foreground, TerminalColor background) {
    Hold h = hold();
    VTermColor fg, bg;
    vterm_color_rgb(&fg, foreground.red, foreground.green, foreground.blue);
    vterm_color_rgb(&bg, background.red, background.green, background.blue);
    vterm_state_set_default_colors(state_, &fg, &bg);
}

// The index must be 0 to 255, as the cast would wrap 256 to 0. The result includes the program's
// override.
TerminalColor TerminalEmulator::indexedColor(int index) const {
    VTermColor c;
    vterm_color_indexed(&c, static_cast<uint8_t>(index));
    return toColor(pack(c), true);
}

std::pair<TerminalColor, TerminalColor> TerminalEmulator::themeDefaultColors() const {
    VTermColor fg, bg;
    vterm_state_get_default_colors(state_, &fg, &bg);
    // Converted because the rgb members may be read only once the colour is in RGB form.
    vterm_state_convert_color_to_rgb(state_, &fg);
    vterm_state_convert_color_to_rgb(state_, &bg);
    return {{fg.rgb.red, fg.rgb.green, fg.rgb.blue, false}, {bg.rgb.red, bg.rgb.green, bg.rgb.blue, false}};
}

// Gives libvterm's own entry, passing by both the program's overrides and the cube levels in
// toColor, unlike indexedColor.
TerminalColor TerminalEmulator::paletteColor(int index) const {
    Hold h = hold();
    VTermColor c;
    vterm_state_get_palette_color(state_, index, &c);
    vterm_state_convert_color_to_rgb(state_, &c);
    return {c.rgb.red, c.rgb.green, c.rgb.blue, false};
}

}  // namespace kestrune
