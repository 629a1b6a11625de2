#pragma once
// The named fields of a theme the settings pages edit ("palette.accent", "ansi3"), and the
// built-in themes by id.
#include <string>

#include <QColor>
#include <QString>

#include "Themes/KestruneTheme.h"
#include "Themes/ThemePair.h"

namespace kestrune::themefields {

// The colour a well picked, back as a theme colour; a colour with no sRGB form is opaque white.
KestruneTheme::RGBA rgba(const QColor& picked);
// "palette.accent" / "status.running"; null for a field the theme has not.
KestruneTheme::RGBA* colorField(KestruneTheme& t, const QString& field);
double* surfaceField(KestruneTheme& t, const QString& name);
// "background", "foreground", "cursor", "selection", "ansi<N>".
TerminalTheme::RGBA* terminalField(TerminalTheme& t, const QString& field);
const ThemePair* builtInPair(const std::string& darkID);
const TerminalThemePair* builtInTerminalPair(const std::string& darkID);
// The terminal theme a built-in app theme card shows: the catalog's of the same id, else the first.
const TerminalTheme& cardTerminalTheme(const std::string& id);

}  // namespace kestrune::themefields
