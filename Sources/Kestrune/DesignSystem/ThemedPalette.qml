import QtQuick
import Kestrune

// A Qt Quick Controls palette from the theme: window and text colours, the accent as highlight.
Palette {
    window: KestruneTheme.palette.background
    windowText: KestruneTheme.palette.textPrimary
    base: KestruneTheme.palette.surface
    alternateBase: KestruneTheme.palette.panel
    text: KestruneTheme.palette.textPrimary
    placeholderText: KestruneTheme.palette.textSecondary
    button: KestruneTheme.palette.elevated
    buttonText: KestruneTheme.palette.textPrimary
    toolTipBase: KestruneTheme.palette.elevated
    toolTipText: KestruneTheme.palette.textPrimary
    brightText: KestruneTheme.palette.textPrimary
    highlight: KestruneTheme.palette.accent
    highlightedText: KestruneTheme.palette.background
    link: KestruneTheme.palette.accent
    linkVisited: KestruneTheme.palette.accent
    mid: KestruneTheme.palette.border
    dark: KestruneTheme.palette.borderStrong
    light: KestruneTheme.palette.elevated
    disabled.windowText: KestruneTheme.palette.muted
    disabled.text: KestruneTheme.palette.muted
    disabled.buttonText: KestruneTheme.palette.muted
}
