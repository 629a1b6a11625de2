import QtQuick
import QtQuick.Controls
import Kestrune

// An icon button of the top bar's right end: its title is its accessibility label and tooltip.
Item {
    id: root
    required property string title
    required property string symbol
    signal activated()

    implicitWidth: 26
    implicitHeight: 24

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: button.pressed ? KestruneTheme.faded(KestruneTheme.palette.textPrimary, 0.12)
                              : button.containsMouse ? KestruneTheme.faded(KestruneTheme.palette.textPrimary, 0.07)
                                                     : "transparent"
    }
    Symbol {
        anchors.centerIn: parent
        name: root.symbol
        size: 12
        color: KestruneTheme.palette.textSecondary
    }
    HitTargetButton {
        id: button
        anchors.fill: parent
        accessibilityLabel: root.title
        onActivated: root.activated()
    }
}
