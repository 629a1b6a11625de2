import QtQuick
import Kestrune

// A small caption, shown in capitals (the title itself is kept as given).
Text {
    required property string title

    objectName: "SectionLabel"
    text: title
    textFormat: Text.PlainText
    font.family: KestruneTheme.bodyFamily
    font.pixelSize: Math.max(1, Math.round(11 * KestruneTheme.uiScale))
    font.weight: Font.Bold
    font.letterSpacing: 0.6
    font.capitalization: Font.AllUppercase
    color: KestruneTheme.palette.muted
}
