/*
 * Works out which shortcut text each action has and which actions clash. One table holds every
 * action's stored name, title, group and default texts, and the lists, name lookups and defaults
 * are all drawn from it. A user's own text comes first, then the profile's, then the native one;
 * the result is parsed, and the parsed chords are compared for conflicts. The settings page's
 * filter builds on these steps, and the JSON form at the end keeps only the profile and the user's
 * own texts.
 */
#include "Themes/KeyBindingPreferences.h"

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"

namespace kestrune {

using A = KeyBindingAction;

namespace {

// One row per action. raw is the name kept in JSON, while title and group are searched by the
// filter. An empty vim or tmux text means that the profile uses the native one; an empty native
// text means there is no default.
struct ActionInfo {
    A action;
    std::string_view raw, title, group, native, vim, tmux;
};

// Declaration order is the order of every list of actions.
const ActionInfo kActions[] = {
    {A::openWorkspace, "openWorkspace", "Open workspace", "Workspace", "cmd+o", "", ""},
    {A::previousWorkspace, "previousWorkspace", "Previous workspace", "Workspace", "cmd+ctrl+[", "", ""},
    {A::nextWorkspace, "nextWorkspace", "Next workspace", "Workspace", "cmd+ctrl+]", "", ""},
    {A::newTab, "newTab", "New tab", "Tabs", "cmd+t", "", "ctrl+b c"},
    {A::closeTab, "closeTab", "Close tab", "Tabs", "cmd+shift+w", "", ""},
    {A::newTerminal, "newTerminal", "New terminal", "Panes", "cmd+opt+t", "", ""},
    {A::newOpencode, "newOpencode", "New opencode", "Panes", "cmd+opt+o", "", ""},
    {A::newClaude, "newClaude", "New claude", "Panes", "cmd+opt+c", "", ""},
    {A::newCodex, "newCodex", "New codex", "Panes", "cmd+opt+x", "", ""},
    {A::newBrowser, "newBrowser", "New browser pane", "Panes", "cmd+opt+b", "", ""},
    {A::newClaudeWorktree, "newClaudeWorktree", "New claude (worktree)", "Panes", "cmd+opt+shift+c", "", ""},
    {A::newCodexWorktree, "newCodexWorktree", "New codex (worktree)", "Panes", "cmd+opt+shift+x", "", ""},
    {A::newOpencodeWorktree, "newOpencodeWorktree", "New opencode (worktree)", "Panes", "cmd+opt+shift+o", "", ""},
    {A::splitRight, "splitRight", "Split right", "Panes", "cmd+opt+r", "", "ctrl+b %"},
    {A::splitDown, "splitDown", "Split down", "Panes", "cmd+opt+d", "", "ctrl+b \""},
    {A::closePane, "closePane", "Close pane", "Panes", "cmd+opt+w", "", "ctrl+b x"},
    {A::previousTab, "previousTab", "Previous tab", "Tabs", "cmd+shift+[", "", "ctrl+b p"},
    {A::nextTab, "nextTab", "Next tab", "Tabs", "cmd+shift+]", "", "ctrl+b n"},
    {A::previousPane, "previousPane", "Previous pane", "Panes", "cmd+opt+[", "", ""},
    {A::nextPane, "nextPane", "Next pane", "Panes", "cmd+opt+]", "", ""},
    {A::focusLeft, "focusLeft", "Focus left", "Panes", "", "ctrl+h", "ctrl+b h"},
    {A::focusDown, "focusDown", "Focus down", "Panes", "", "ctrl+j", "ctrl+b j"},
    {A::focusUp, "focusUp", "Focus up", "Panes", "", "ctrl+k", "ctrl+b k"},
    {A::focusRight, "focusRight", "Focus right", "Panes", "", "ctrl+l", "ctrl+b l"},
    {A::focusNextBlocked, "focusNextBlocked", "Jump to blocked", "Panes", "cmd+shift+j", "", ""},
    {A::resizePaneLeft, "resizePaneLeft", "Resize pane left", "Panes", "", "ctrl+shift+h", "ctrl+b shift+h"},
    {A::resizePaneDown, "resizePaneDown", "Resize pane down", "Panes", "", "ctrl+shift+j", "ctrl+b shift+j"},
    {A::resizePaneUp, "resizePaneUp", "Resize pane up", "Panes", "", "ctrl+shift+k", "ctrl+b shift+k"},
    {A::resizePaneRight, "resizePaneRight", "Resize pane right", "Panes", "", "ctrl+shift+l", "ctrl+b shift+l"},
};

// The enum value is used directly as the row index, with no check. Rows must therefore stand in
// the enum's order: newTab is at index 3 and must have the value 3. A row out of place would give
// its neighbours the wrong names and shortcuts.
const ActionInfo& info(A action) { return kActions[static_cast<size_t>(action)]; }

// The profile's own text for an action, laid over the native table; "" when neither has one.
std::string_view tableText(KeyBindingProfile profile, A action) {
    // For newTab, tmux gives "ctrl+b c", while vim has no text of its own and falls back to
    // "cmd+t". The custom profile has no column, so it starts from the native texts. focusLeft has
    // no native text, so native and custom yield "" for it.
    const ActionInfo& i = info(action);
    if (profile == KeyBindingProfile::vim && !i.vim.empty()) return i.vim;
    if (profile == KeyBindingProfile::tmux && !i.tmux.empty()) return i.tmux;
    return i.native;
}

}  // namespace

const std::vector<KeyBindingAction>& allKeyBindingActions() {
    static const std::vector<KeyBindingAction> all = [] {
        std::vector<KeyBindingAction> v;
        for (const auto& i : kActions) v.push_back(i.action);
        return v;
    }();
    return all;
}

// Built from the same rows as the list above, so a new action needs only its enumerator and its
// row to be readable and writable.
const WireNames<KeyBindingAction>& keyBindingActionNames() {
    static const WireNames<KeyBindingAction> names = [] {
        WireNames<KeyBindingAction> n;
        for (const auto& i : kActions) n.entries.emplace_back(i.action, i.raw);
        return n;
    }();
    return names;
}

std::string_view rawValue(KeyBindingAction action) { return info(action).raw; }
std::optional<KeyBindingAction> keyBindingActionFromRaw(std::string_view text) {
    return keyBindingActionNames().value(text);
}
std::string_view title(KeyBindingAction action) { return info(action).title; }
std::string_view group(KeyBindingAction action) { return info(action).group; }

const std::vector<KeyBindingProfile>& allKeyBindingProfiles() {
    static const std::vector<KeyBindingProfile> all{KeyBindingProfile::native, KeyBindingProfile::vim,
                                                    KeyBindingProfile::tmux, KeyBindingProfile::custom};
    return all;
}

const WireNames<KeyBindingProfile>& keyBindingProfileNames() {
    static const WireNames<KeyBindingProfile> names{{{KeyBindingProfile::native, "native"},
                                                     {KeyBindingProfile::vim, "vim"},
                                                     {KeyBindingProfile::tmux, "tmux"},
                                                     {KeyBindingProfile::custom, "custom"}}};
    return names;
}

std::string_view rawValue(KeyBindingProfile profile) { return keyBindingProfileNames().name(profile); }
std::optional<KeyBindingProfile> keyBindingProfileFromRaw(std::string_view text) {
    return keyBindingProfileNames().value(text);
}
std::string_view title(KeyBindingProfile profile) {
    // There is no default case, so a compiler can warn when an enumerator is added without a
    // title. A value without a case ends up with the empty text below.
    switch (profile) {
        case KeyBindingProfile::native: return "Native";
        case KeyBindingProfile::vim: return "Vim";
        case KeyBindingProfile::tmux: return "Tmux";
        case KeyBindingProfile::custom: return "Custom";
    }
    return {};
}

std::string KeyBindingPreferences::shortcutText(KeyBindingAction action) const {
    // The user's text wins in every profile, not just in custom. An empty one counts as not set,
    // so clearing a shortcut brings the default back and does not leave the action without a key.
    auto it = customShortcuts.find(action);
    if (it != customShortcuts.end() && !it->second.empty()) return it->second;
    return std::string(tableText(profile, action));
}

void KeyBindingPreferences::setShortcut(std::string text, KeyBindingAction action) {
    // The text is stored as given, without parsing. One that does not parse stays visible in the
    // settings but is left out of the resolved shortcuts.
    customShortcuts[action] = std::move(text);
}

std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>> KeyBindingPreferences::resolvedShortcuts() const {
    std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>> out;
    // Actions whose text does not parse are skipped, so the result can be shorter than the list of
    // actions. Its order is that of the table.
    for (auto action : allKeyBindingActions())
        if (auto shortcut = KeyBindingShortcut::parse(shortcutText(action)))
            out.emplace_back(action, std::move(*shortcut));
    return out;
}

std::set<KeyBindingAction> KeyBindingPreferences::conflictingActions() const {
    auto resolved = resolvedShortcuts();
    std::set<KeyBindingAction> conflicts;
    // Each pair is compared once, at most 406 comparisons for the 29 actions. When three actions
    // share a chord, each is inserted twice, and the set keeps it once.
    for (size_t i = 0; i < resolved.size(); ++i)
        for (size_t j = i + 1; j < resolved.size(); ++j)
            // Two texts the desktop mapping makes one chord ("cmd+o", "ctrl+shift+o") clash too.
            if (resolved[i].second.linuxChord() == resolved[j].second.linuxChord()) {
                conflicts.insert(resolved[i].first);
                conflicts.insert(resolved[j].first);
            }
    return conflicts;
}

std::vector<KeyBindingAction> KeyBindingPreferences::actions(std::string_view query, bool modifiedOnly,
                                                             bool conflictsOnly) const {
    // Trimmed and lowercased once here, since the search below lowercases only the text it looks
    // in: " Split " finds "Split right". A query of blanks becomes empty and filters nothing.
    std::string needle = unicode::lowercased(unicode::trimmed(query));
    // Taken over all actions before any filtering, so an action is still marked as clashing when
    // the query hides the one it clashes with.
    auto conflicts = conflictingActions();
    std::vector<KeyBindingAction> out;
    auto contains = [&](std::string_view haystack) {
        return unicode::lowercased(haystack).find(needle) != std::string::npos;
    };
    for (auto action : allKeyBindingActions()) {
        // "super+t" finds what is stored as "cmd+t": the page shows the Linux names.
        if (!needle.empty() && !contains(title(action)) && !contains(group(action)) && !contains(shortcutText(action)) &&
            !contains(linuxShortcutText(shortcutText(action))))
            continue;
        if (modifiedOnly) {
            // Modified means having a text of one's own, even if it equals the default. An empty
            // entry does not count, in line with shortcutText.
            auto it = customShortcuts.find(action);
            if (it == customShortcuts.end() || it->second.empty()) continue;
        }
        if (conflictsOnly && !conflicts.count(action)) continue;
        out.push_back(action);
    }
    return out;
}

bool fromJSON(const Json& j, KeyBindingAction& r, const JsonPath& p) { return keyBindingActionNames().read(j, r, p); }
Json toJSON(KeyBindingAction r) { return std::string(rawValue(r)); }
bool fromJSON(const Json& j, KeyBindingProfile& r, const JsonPath& p) { return keyBindingProfileNames().read(j, r, p); }
Json toJSON(KeyBindingProfile r) { return std::string(rawValue(r)); }

// The shortcuts are a flat array that alternates action and text: ["newTab", "cmd+n", "closeTab",
// "cmd+e"] holds two. The member is required, so preferences without changes still need an empty
// array.
bool fromJSON(const Json& j, KeyBindingPreferences& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    KeyBindingPreferences prefs;
    if (!(o && o.map("profile", prefs.profile))) return false;
    const Json* list = o.member("customShortcuts");
    JsonPath at = p.field("customShortcuts");
    if (!list || list->is_null()) {
        at.report("missing");
        return false;
    }
    if (!list->is_array()) {
        at.report("expected array");
        return false;
    }
    // The loop below reads elements in pairs. With three elements, its second round would reach
    // for index 3, past the end.
    if (list->size() % 2 != 0) {
        at.report("expected an even number of elements");
        return false;
    }
    for (size_t i = 0; i < list->size(); i += 2) {
        KeyBindingAction action;
        std::string text;
        // One bad element fails the whole read, reported at its own index. The result is built in
        // prefs, so r keeps its old value in that case.
        if (!fromJSON((*list)[i], action, at.index(i)) || !fromJSON((*list)[i + 1], text, at.index(i + 1)))
            return false;
        prefs.customShortcuts[action] = std::move(text);  // a later entry wins
    }
    r = std::move(prefs);
    return true;
}

Json toJSON(const KeyBindingPreferences& r) {
    Json list = Json::array();
    // Writes the alternating form the reader expects, name first. Entries with empty text are
    // written too.
    for (const auto& [action, text] : r.customShortcuts) {
        list.push_back(std::string(rawValue(action)));
        list.push_back(text);
    }
    return Json{{"profile", toJSON(r.profile)}, {"customShortcuts", list}};
}

}  // namespace kestrune
