import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The bell counting agents that wait for an answer; a click jumps to the next one. It dims while
// the mouse button is held on it.
Item {
    id: root
    required property UnifiedBarController controller
    property bool bellPressed: false

    objectName: "BlockedBell"
    implicitWidth: 30
    implicitHeight: 24
    opacity: bellPressed ? 0.7 : 1.0
    Behavior on opacity {
        enabled: !KestruneTheme.reduceMotion
        NumberAnimation { duration: 100; easing.type: Easing.OutQuad }
    }
    ToolTip.text: controller.bellHelp
    ToolTip.visible: button.containsMouse
    ToolTip.delay: 500

    HitTargetButton {
        id: button
        anchors.fill: parent
        accessibilityLabel: "Jump to next blocked agent"
        accessibilityIdentifier: "BlockedBellButton"
        Accessible.description: root.controller.bellHelp
        // The bell's own help text (with the shortcut) stands in for the button's.
        ToolTip.visible: false
        onActivated: root.controller.jumpBlocked()
        onPressedChange: (pressing) => root.bellPressed = pressing
    }
    RowLayout {
        anchors.centerIn: parent
        spacing: 2
        Symbol { name: "bell.fill"; size: 12; color: KestruneTheme.status.error }
        Text {
            objectName: "BlockedBellCount"
            text: String(root.controller.blockedCount)
            font: KestruneTheme.fonts.body(12, Font.Bold)
            color: KestruneTheme.status.error
        }
    }
}
