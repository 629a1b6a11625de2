/*
 * Gives the Keybinds page's filters their order, titles and count lines, and cuts a shortcut text
 * into the pieces shown as keycaps.
 */
#include "Settings/KeyBindingFilter.h"

namespace kestrune {

// The page picks a filter by its position here and compares that with the enum's value, so both
// must keep the same order.
const std::vector<KeyBindingFilter>& allKeyBindingFilters() {
    static const std::vector<KeyBindingFilter> all = {KeyBindingFilter::all, KeyBindingFilter::modified,
                                                      KeyBindingFilter::conflicts};
    return all;
}

std::string_view title(KeyBindingFilter filter) {
    switch (filter) {
    case KeyBindingFilter::all: return "All";
    case KeyBindingFilter::modified: return "Modified";
    case KeyBindingFilter::conflicts: return "Conflicts";
    }
    return {};
}

std::string summary(KeyBindingFilter filter, const KeyBindingPreferences& preferences) {
    switch (filter) {
    case KeyBindingFilter::all: return std::to_string(allKeyBindingActions().size()) + " actions";
    case KeyBindingFilter::modified: {
        size_t n = 0;
        // An entry with empty text does not count as modified.
        for (const auto& [action, text] : preferences.customShortcuts)
            if (!text.empty()) ++n;
        return std::to_string(n) + " modified";
    }
    case KeyBindingFilter::conflicts: return std::to_string(preferences.conflictingActions().size()) + " conflicts";
    }
    return {};
}

std::vector<std::string> shortcutTokens(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
            // "ctrl+a, b" gives "ctrl+a" and "b": the comma ends the first piece, and the blank
            // after it finds nothing to add.
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string has no guaranteed content, so it is emptied before reuse.
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

}  // namespace kestrune
