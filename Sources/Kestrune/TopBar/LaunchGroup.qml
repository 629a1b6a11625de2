import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The launch group closing the tab strip: its caption, one chip per pinned profile and the
// new-pane control.
Rectangle {
    id: root
    required property UnifiedBarController controller

    objectName: "LaunchGroup"
    implicitWidth: row.implicitWidth + 6
    implicitHeight: row.implicitHeight + 6
    radius: 11
    color: KestruneTheme.faded(KestruneTheme.palette.surface, Math.max(KestruneTheme.surfaces.agentButtonGlass, 0.4))
    border.width: 1
    border.color: KestruneTheme.palette.border

    RowLayout {
        id: row
        x: 3
        y: 3
        spacing: 4
        Text {
            objectName: "LaunchGroupCaption"
            leftPadding: 4
            text: "LAUNCH"
            font.family: KestruneTheme.fonts.body(10, Font.Bold).family
            font.pixelSize: Math.round(10 * KestruneTheme.uiScale)
            font.weight: Font.Bold
            font.letterSpacing: 0.4
            color: KestruneTheme.palette.muted
            ToolTip.text: "Quick-launch pinned agents into this tab"
            ToolTip.visible: captionHover.hovered
            ToolTip.delay: 500
            HoverHandler { id: captionHover }
        }
        RowLayout {
            spacing: 2
            Repeater {
                model: root.controller.chips
                delegate: AgentChip {
                    required property var modelData
                    controller: root.controller
                    chip: modelData
                }
            }
            NewPaneControl { controller: root.controller }
        }
    }
}
