import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The launch group closing the tab strip: its caption, one chip per pinned profile and the
// new-pane control. Within less than its whole width (`room`) the caption goes first, then the
// chips from the last; the new-pane control always stays.
Rectangle {
    id: root
    required property UnifiedBarController controller
    property real room: Infinity

    // Only the new-pane control, and everything.
    readonly property real minimumWidth: newPane.implicitWidth + 6
    readonly property real fullWidth: minimumWidth + caption.implicitWidth + row.spacing + chipsWidth(chipRepeater.count)
    // How many chips fit, counted from the first.
    readonly property int shownChips: {
        if (fullWidth <= room) return chipRepeater.count
        let n = 0
        while (n < chipRepeater.count && minimumWidth + chipsWidth(n + 1) <= room) ++n
        return n
    }
    function chipsWidth(n) {
        let w = 0
        for (let i = 0; i < n; ++i) {
            const chip = chipRepeater.itemAt(i)
            if (chip) w += chip.implicitWidth + chips.spacing
        }
        return w
    }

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
            id: caption
            objectName: "LaunchGroupCaption"
            visible: root.shownChips === chipRepeater.count && root.fullWidth <= root.room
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
            id: chips
            spacing: 2
            Repeater {
                id: chipRepeater
                model: root.controller.chips
                delegate: AgentChip {
                    required property var modelData
                    required property int index
                    controller: root.controller
                    chip: modelData
                    visible: index < root.shownChips
                }
            }
            NewPaneControl { id: newPane; controller: root.controller }
        }
    }
}
