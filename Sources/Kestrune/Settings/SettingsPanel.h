#pragma once
// The nine pages of the settings window in sidebar order, with their titles, symbols and the
// one-line subtitles the page header shows.
#include <string>
#include <vector>

namespace kestrune {

class ThemeModel;

enum class SettingsPanel { appearance, terminal, agents, voice, keyBindings, forge, remotes, data, updates };

const std::vector<SettingsPanel>& allSettingsPanels();
std::string title(SettingsPanel panel);
std::string symbolName(SettingsPanel panel);
// Counts are digits and a fixed plural word, also for one.
std::string subtitle(SettingsPanel panel, const ThemeModel& model);

// The alert any page raises in the settings window.
struct SettingsAlert {
    std::string title;
    std::string message;
    std::string id() const { return title + "\n" + message; }
    bool operator==(const SettingsAlert&) const = default;
};

}  // namespace kestrune
