import QtQuick
import QtQuick.Controls
import Kestrune

// A header button that shows only its symbol, with a tooltip.
ToolButton {
    id: root
    required property string symbol
    required property string tip

    implicitWidth: 28
    implicitHeight: 28
    // A control that cannot act here looks it.
    opacity: enabled ? 1 : 0.35
    Accessible.name: tip
    ToolTip.visible: hovered
    ToolTip.text: tip
    contentItem: Symbol {
        name: root.symbol
        size: 15
        color: root.enabled ? KestruneTheme.palette.textPrimary : KestruneTheme.palette.muted
    }
}
