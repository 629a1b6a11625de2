import QtQuick
import QtQuick.Controls
import Kestrune

// A check box whose empty box shows on every theme: the style draws its edge a shade darker than
// the window, which on a dark theme is black on near-black.
CheckBox {
    id: box
    readonly property color edgeColor: box.visualFocus ? KestruneTheme.palette.accent : KestruneTheme.palette.muted
    Component.onCompleted: if (box.indicator && box.indicator.border) box.indicator.border.color = Qt.binding(() => box.edgeColor)
}
