/*
 * Maps each settings page to its place in the sidebar, its title, its symbol and its subtitle. The
 * order and the names are fixed, while several subtitles are read from the theme model and its
 * stores at the time of the call. Nothing is cached, so a caller that displays a subtitle must ask
 * again after the model changes.
 */
#include "Settings/SettingsPanel.h"

#include "DesignSystem/ThemeModel.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ForgeAccountStore.h"

namespace kestrune {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Callers use positions in this list as page indexes, so its order has to match the enum's.
const std::vector<SettingsPanel>& allSettingsPanels() {
    static const std::vector<SettingsPanel> all = {
        SettingsPanel::appearance, SettingsPanel::terminal, SettingsPanel::agents,
        SettingsPanel::voice,      SettingsPanel::keyBindings, SettingsPanel::forge,
        SettingsPanel::remotes,    SettingsPanel::data,     SettingsPanel::updates,
    };
    return all;
}

std::string title(SettingsPanel panel) {
    switch (panel) {
    case SettingsPanel::appearance: return "Appearance";
    case SettingsPanel::terminal: return "Terminal";
    case SettingsPanel::agents: return "Agents";
    case SettingsPanel::voice: return "Voice";
    case SettingsPanel::keyBindings: return "Keybinds";
    case SettingsPanel::forge: return "Forge";
    case SettingsPanel::remotes: return "Remotes";
    case SettingsPanel::data: return "Data";
    case SettingsPanel::updates: return "Updates";
    }
    // Reached only by a value outside the enum. The switch has no default label, which lets a
    // compiler warn when a new page lacks a case.
    return {};
}

std::string symbolName(SettingsPanel panel) {
    switch (panel) {
    case SettingsPanel::appearance: return "paintpalette";
    case SettingsPanel::terminal: return "terminal";
    case SettingsPanel::agents: return "cpu";
    case SettingsPanel::voice: return "waveform";
    case SettingsPanel::keyBindings: return "keyboard";
    case SettingsPanel::forge: return "point.3.connected.trianglepath.dotted";
    case SettingsPanel::remotes: return "server.rack";
    case SettingsPanel::data: return "externaldrive";
    case SettingsPanel::updates: return "arrow.down.circle";
    }
    return {};
}

namespace {

// Only exactly one takes the singular: "0 hosts", "1 host", "2 hosts".
std::string counted(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

std::string subtitle(SettingsPanel panel, const ThemeModel& model) {
    switch (panel) {
    case SettingsPanel::appearance: return model.theme().name;
    case SettingsPanel::terminal: return model.terminalTheme().name;
    case SettingsPanel::agents: return counted(model.launchProfiles().size(), "profile", "profiles");
    case SettingsPanel::voice: return "Assistant speech";
    case SettingsPanel::keyBindings: return std::string(title(model.keyBindings().profile)) + " preset";
    case SettingsPanel::forge:
        // A model without an account store reads as "0 accounts"; the host count below treats a
        // missing store alike.
        return counted(model.forgeAccounts() ? model.forgeAccounts()->accounts().size() : 0, "account", "accounts");
    case SettingsPanel::remotes:
        return counted(model.remoteHosts() ? model.remoteHosts()->hosts().size() : 0, "host", "hosts");
    case SettingsPanel::data: return "Backup & reset";
    case SettingsPanel::updates: return "Stable / Nightly";
    }
    return {};
}

}  // namespace kestrune
