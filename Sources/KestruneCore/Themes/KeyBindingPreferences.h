#pragma once
// The 29 bindable actions, the built-in binding profiles and the user's key-binding choice.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Themes/KeyBindingShortcut.h"

namespace kestrune {

enum class KeyBindingAction {
    openWorkspace, previousWorkspace, nextWorkspace, newTab, closeTab, newTerminal, newOpencode, newClaude,
    newCodex, newBrowser, newClaudeWorktree, newCodexWorktree, newOpencodeWorktree, splitRight, splitDown,
    closePane, previousTab, nextTab, previousPane, nextPane, focusLeft, focusDown, focusUp, focusRight,
    focusNextBlocked, resizePaneLeft, resizePaneDown, resizePaneUp, resizePaneRight,
};

enum class KeyBindingProfile { native, vim, tmux, custom };

const std::vector<KeyBindingAction>& allKeyBindingActions();
const WireNames<KeyBindingAction>& keyBindingActionNames();
std::string_view rawValue(KeyBindingAction action);
std::optional<KeyBindingAction> keyBindingActionFromRaw(std::string_view text);
std::string_view title(KeyBindingAction action);
std::string_view group(KeyBindingAction action);

const std::vector<KeyBindingProfile>& allKeyBindingProfiles();
const WireNames<KeyBindingProfile>& keyBindingProfileNames();
std::string_view rawValue(KeyBindingProfile profile);
std::optional<KeyBindingProfile> keyBindingProfileFromRaw(std::string_view text);
std::string_view title(KeyBindingProfile profile);

struct KeyBindingPreferences {
    KeyBindingProfile profile = KeyBindingProfile::native;
    // Overrides under every profile; an empty text counts as no override.
    std::map<KeyBindingAction, std::string> customShortcuts;

    bool operator==(const KeyBindingPreferences&) const = default;

    // The effective text: the custom text, else the profile's, else the native one, else "".
    std::string shortcutText(KeyBindingAction action) const;
    // Stored unchanged; removing the entry returns the action to its profile's shortcut.
    void setShortcut(std::string text, KeyBindingAction action);
    // Every action whose effective text parses, in declaration order.
    std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>> resolvedShortcuts() const;
    // Actions whose whole shortcut equals another action's.
    std::set<KeyBindingAction> conflictingActions() const;
    std::vector<KeyBindingAction> actions(std::string_view query, bool modifiedOnly = false,
                                          bool conflictsOnly = false) const;
};

bool fromJSON(const Json& j, KeyBindingAction& r, const JsonPath& p);
Json toJSON(KeyBindingAction r);
bool fromJSON(const Json& j, KeyBindingProfile& r, const JsonPath& p);
Json toJSON(KeyBindingProfile r);
// "customShortcuts" is a flat array alternating action and text, not an object.
bool fromJSON(const Json& j, KeyBindingPreferences& r, const JsonPath& p);
Json toJSON(const KeyBindingPreferences& r);

}  // namespace kestrune
