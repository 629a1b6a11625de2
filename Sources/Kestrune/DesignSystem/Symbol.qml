import QtQuick
import Kestrune

// A symbol by its name ("xmark", "bolt.fill"), drawn as its glyph of the icon set, `size`
// points at the theme's scale. A name not in the symbol table draws nothing.
Text {
    required property string name
    property real size: 12

    objectName: "Symbol"
    text: SymbolGlyphs.glyph(name)
    font.family: SymbolGlyphs.family
    font.pixelSize: Math.max(1, Math.round(size * KestruneTheme.uiScale))
    color: KestruneTheme.palette.textPrimary
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
