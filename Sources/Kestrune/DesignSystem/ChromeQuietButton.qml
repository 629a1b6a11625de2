import QtQuick
import QtQuick.Templates as T
import Kestrune

// A quiet toolbar or header button: its text (or symbol), padding 6 on each side, 24 high.
T.AbstractButton {
    id: control
    // A symbol name shown instead of the text.
    property string symbol: ""

    objectName: "ChromeQuietButton"
    leftPadding: 6
    rightPadding: 6
    topPadding: 0
    bottomPadding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 24
    hoverEnabled: true
    Accessible.name: text

    contentItem: Item {
        implicitWidth: control.symbol !== "" ? glyph.implicitWidth : label.implicitWidth
        implicitHeight: control.symbol !== "" ? glyph.implicitHeight : label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: control.symbol === ""
            text: control.text
            textFormat: Text.PlainText
            font: quiet.font
            color: quiet.foreground
        }
        Symbol {
            id: glyph
            anchors.centerIn: parent
            visible: control.symbol !== ""
            name: control.symbol
            size: 12
            color: quiet.foreground
        }
    }
    background: ChromeQuiet {
        id: quiet
        pressed: control.pressed
    }
}
