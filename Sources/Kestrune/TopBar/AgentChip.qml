import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A pinned profile: its mark and name; a click starts it at once as a new pane of the tab.
Item {
    id: root
    required property UnifiedBarController controller
    // {profileID, name, kind, tint, help, accessibleName}
    required property var chip

    objectName: "AgentChip_" + chip.profileID
    implicitWidth: content.implicitWidth + 14
    implicitHeight: 24

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: KestruneTheme.faded(KestruneTheme.palette.surface,
                                   root.controller.chipHover === root.chip.profileID ? KestruneTheme.surfaces.agentButtonGlass : 0)
    }
    RowLayout {
        id: content
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        AgentMark {
            Layout.preferredWidth: 13
            Layout.preferredHeight: 13
            kind: root.chip.kind
            color: root.chip.tint
        }
        Text {
            Layout.maximumWidth: 96
            text: root.chip.name
            textFormat: Text.PlainText
            font: KestruneTheme.fonts.body(12, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    HitTargetButton {
        id: button
        objectName: "AgentChipButton_" + root.chip.profileID
        anchors.fill: parent
        Accessible.name: root.chip.accessibleName
        onActivated: root.controller.launchChip(root.chip.profileID)
        onHoverChange: (hovering) => root.controller.chipHoverChanged(root.chip.profileID, hovering)
    }
    ToolTip.text: root.chip.help
    ToolTip.visible: button.containsMouse
    ToolTip.delay: 500
}
