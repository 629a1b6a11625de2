// The composer's permission menu: shows the pane's mode and reports the user's choice; the
// face follows once the host has applied it.
import QtQuick
import QtQuick.Controls
import Kestrune

ToolButton {
    id: root
    objectName: "ChatPermissionMode"
    required property var composer
    property color textPrimary: KestruneTheme.palette.textPrimary
    property real uiScale: KestruneTheme.uiScale

    Accessible.name: composer.permissionFace
    text: composer.permissionFace
    font.pixelSize: 12 * uiScale
    font.weight: Font.DemiBold
    flat: true
    contentItem: Text {
        text: root.text
        font: root.font
        color: root.textPrimary
        verticalAlignment: Text.AlignVCenter
    }
    background: Item {}
    ToolTip.visible: hovered
    ToolTip.delay: KestruneTheme.toolTipDelay
    ToolTip.text: composer.permissionHelp
    onClicked: menu.popup(root, 0, root.height)

    Menu {
        id: menu
        objectName: "ChatPermissionMenu"
        Repeater {
            model: root.composer.permissionItems
            delegate: MenuItem {
                required property var modelData
                objectName: "ChatPermission-" + modelData.mode
                text: (modelData.checked ? "\u2713 " : "    ") + modelData.text
                onTriggered: root.composer.choosePermission(modelData.mode)
            }
        }
    }
}
