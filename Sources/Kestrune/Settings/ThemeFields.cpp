/*
 * Turns the field names used by the settings pages into pointers to the matching members of a
 * theme, and ids into built-in themes. A field pointer leads into the theme that was passed in, so
 * writing through it edits that object, and it must not outlive it. Unknown names and ids give
 * null, which callers check before use; cardTerminalTheme() falls back to a default instead.
 */
#include "Settings/ThemeFields.h"

#include <map>

namespace kestrune::themefields {

KestruneTheme::RGBA rgba(const QColor& picked) {
    // The conversion brings colours held in another form, such as HSV, to RGB before the channels
    // are read. An invalid colour becomes opaque white rather than the black its channels would
    // give.
    QColor c = picked.isValid() ? picked.toRgb() : QColor();
    if (!c.isValid()) return {1, 1, 1, 1};
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

static KestruneTheme::RGBA* paletteField(KestruneTheme& t, const QString& name) {
    // The table holds pointers to members, not addresses in one theme, so a single static copy
    // serves every theme; the return line applies the entry to `t`.
    static const std::map<QString, KestruneTheme::RGBA KestruneTheme::Palette::*> fields = {
        {"backdrop", &KestruneTheme::Palette::backdrop},       {"background", &KestruneTheme::Palette::background},
        {"panel", &KestruneTheme::Palette::panel},             {"surface", &KestruneTheme::Palette::surface},
        {"elevated", &KestruneTheme::Palette::elevated},       {"border", &KestruneTheme::Palette::border},
        {"borderStrong", &KestruneTheme::Palette::borderStrong}, {"muted", &KestruneTheme::Palette::muted},
        {"textSecondary", &KestruneTheme::Palette::textSecondary},
        {"textPrimary", &KestruneTheme::Palette::textPrimary}, {"accent", &KestruneTheme::Palette::accent},
        {"star", &KestruneTheme::Palette::star},               {"hazeBlue", &KestruneTheme::Palette::hazeBlue},
        {"hazeCyan", &KestruneTheme::Palette::hazeCyan},       {"hazeRed", &KestruneTheme::Palette::hazeRed},
    };
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &(t.palette.*(it->second));
}

static KestruneTheme::RGBA* statusField(KestruneTheme& t, const QString& name) {
    static const std::map<QString, KestruneTheme::RGBA KestruneTheme::Status::*> fields = {
        {"running", &KestruneTheme::Status::running}, {"blocked", &KestruneTheme::Status::blocked},
        {"done", &KestruneTheme::Status::done},       {"error", &KestruneTheme::Status::error},
        {"idle", &KestruneTheme::Status::idle},
    };
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &(t.status.*(it->second));
}

KestruneTheme::RGBA* colorField(KestruneTheme& t, const QString& field) {
    // The split is at the first dot: "palette.accent" gives "palette" and "accent". A name without
    // a dot, such as "accent", becomes the group, matches neither branch and ends in null.
    const QString group = field.section('.', 0, 0), name = field.section('.', 1);
    if (group == "palette") return paletteField(t, name);
    if (group == "status") return statusField(t, name);
    return nullptr;
}

// These fields are plain numbers rather than colours and are looked up by bare name, with no group
// prefix.
double* surfaceField(KestruneTheme& t, const QString& name) {
    static const std::map<QString, double KestruneTheme::Surfaces::*> fields = {
        {"sidebarGlass", &KestruneTheme::Surfaces::sidebarGlass},
        {"sidebarSelection", &KestruneTheme::Surfaces::sidebarSelection},
        {"tabRail", &KestruneTheme::Surfaces::tabRail},
        {"inactiveTab", &KestruneTheme::Surfaces::inactiveTab},
        {"activeTab", &KestruneTheme::Surfaces::activeTab},
        {"headerGlass", &KestruneTheme::Surfaces::headerGlass},
        {"paneHeaderGlass", &KestruneTheme::Surfaces::paneHeaderGlass},
        {"inputGlass", &KestruneTheme::Surfaces::inputGlass},
        {"agentButtonGlass", &KestruneTheme::Surfaces::agentButtonGlass},
        {"dividerOpacity", &KestruneTheme::Surfaces::dividerOpacity},
    };
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &(t.surfaces.*(it->second));
}

TerminalTheme::RGBA* terminalField(TerminalTheme& t, const QString& field) {
    if (field == "background") return &t.background;
    if (field == "foreground") return &t.foreground;
    if (field == "cursor") return &t.cursor;
    if (field == "selection") return &t.selection;
    if (field.startsWith("ansi")) {
        // The digits after "ansi" are the index, counted from zero: "ansi3" is ansiColors[3]. A
        // bare "ansi" fails to parse, "ansi-1" is refused before the cast to an unsigned type, and
        // an index at or past the list's size falls through to null.
        bool ok = false;
        int i = field.mid(4).toInt(&ok);
        if (ok && i >= 0 && size_t(i) < t.ansiColors.size()) return &t.ansiColors[size_t(i)];
    }
    return nullptr;
}

const ThemePair* builtInPair(const std::string& darkID) {
    // Only the dark member's id is compared, so a pair is always addressed by its dark theme.
    for (const auto& p : ThemePair::defaultPairs())
        if (p.dark.id == darkID) return &p;
    return nullptr;
}

const TerminalThemePair* builtInTerminalPair(const std::string& darkID) {
    for (const auto& p : TerminalThemePair::defaultPairs())
        if (p.dark.id == darkID) return &p;
    return nullptr;
}

const TerminalTheme& cardTerminalTheme(const std::string& id) {
    if (auto* p = builtInTerminalPair(id)) return p->dark;
    // An id with no terminal pair of its own still gets a theme to draw. This relies on the
    // default list having at least one entry.
    return TerminalThemePair::defaultPairs().front().dark;
}

}  // namespace kestrune::themefields
