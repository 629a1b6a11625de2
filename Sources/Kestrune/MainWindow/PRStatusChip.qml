import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A workspace's pull request at the trailing end of its row: the state icon, a dot for its
// checks and the count of open review threads; a warning triangle when reading it failed.
Item {
    id: root
    // The row's values (chipKind, chipSymbol, chipColor, chipChecks, chipChecksColor, chipCount, chipTooltip).
    required property var row
    signal activated()

    objectName: "PRStatusChip"
    visible: row.chipKind === "warning" || row.chipKind === "pr"
    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    ToolTip.text: row.chipTooltip ?? ""
    ToolTip.visible: hover.hovered
    ToolTip.delay: 500
    Accessible.name: row.chipTooltip ?? ""
    HoverHandler { id: hover }

    RowLayout {
        id: content
        spacing: 4
        Symbol {
            name: row.chipSymbol ?? ""
            size: 11
            font.weight: Font.DemiBold
            color: row.chipKind === "pr" ? row.chipColor : KestruneTheme.palette.muted
        }
        Rectangle {
            objectName: "PRStatusChipChecks"
            visible: row.chipKind === "pr" && row.chipChecks === true
            implicitWidth: 5
            implicitHeight: 5
            radius: 2.5
            color: row.chipChecksColor ?? "transparent"
        }
        Text {
            objectName: "PRStatusChipCount"
            visible: row.chipKind === "pr" && (row.chipCount ?? 0) >= 1
            text: String(row.chipCount ?? 0)
            font: KestruneTheme.fonts.body(11, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
    }
    TapHandler {
        enabled: root.row.chipKind === "pr"
        onTapped: root.activated()
    }
}
