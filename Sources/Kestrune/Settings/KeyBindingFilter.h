#pragma once
// The Keybinds page's filter: every action, the modified ones, or those in conflict.
#include <string>
#include <string_view>
#include <vector>

#include "Themes/KeyBindingPreferences.h"

namespace kestrune {

enum class KeyBindingFilter { all, modified, conflicts };

const std::vector<KeyBindingFilter>& allKeyBindingFilters();
std::string_view title(KeyBindingFilter filter);
// The count, then a fixed word: "29 actions", "1 conflicts".
std::string summary(KeyBindingFilter filter, const KeyBindingPreferences& preferences);

// The tokens of a shortcut text: split at blanks and commas, empty pieces dropped.
std::vector<std::string> shortcutTokens(std::string_view text);

}  // namespace kestrune
