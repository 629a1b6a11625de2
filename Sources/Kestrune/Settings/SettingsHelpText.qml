import QtQuick
import QtQuick.Layouts
import Kestrune

// A settings page's help text: 12 points, wrapping at the card's width, never cut.
Text {
    property bool muted: false
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: KestruneTheme.fonts.body(12)
    color: muted ? KestruneTheme.palette.muted : KestruneTheme.palette.textSecondary
    Layout.fillWidth: true
}
