import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A menu item with a symbol of the icon set before its title.
MenuItem {
    id: item
    property string symbol: ""
    contentItem: RowLayout {
        spacing: 8
        Symbol {
            Layout.preferredWidth: 16
            name: item.symbol
            size: 12
            color: KestruneTheme.palette.textPrimary
        }
        Text {
            Layout.fillWidth: true
            text: item.text
            textFormat: Text.PlainText
            font: KestruneTheme.fonts.body(13, Font.Normal)
            color: KestruneTheme.palette.textPrimary
        }
    }
}
