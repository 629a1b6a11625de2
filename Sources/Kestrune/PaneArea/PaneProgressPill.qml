// The plan progress of a Claude pane in its header ("3/7"), with its checklist on click.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../DesignSystem"

Rectangle {
    id: pill
    objectName: "PaneProgressPill"
    required property var progress
    required property var pal
    property bool showing: false

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 16
    radius: 8
    color: pal.elevated
    border.width: 1
    border.color: pal.border
    ToolTip.text: progress.help
    ToolTip.visible: hover.hovered && !showing
    ToolTip.delay: KestruneTheme.toolTipDelay

    Text {
        id: label
        anchors.centerIn: parent
        text: pill.progress.label
        color: pill.pal.textSecondary
        font.family: "monospace"
        font.pixelSize: 11 * pill.pal.uiScale
        font.weight: Font.Medium
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: pill.showing = !pill.showing }

    Popup {
        objectName: "PaneProgressChecklist"
        y: pill.height + 4
        visible: pill.showing
        onClosed: pill.showing = false
        padding: 16
        width: Math.max(220, Math.min(340, steps.implicitWidth + 32))
        background: PopupBackground { tint: pill.pal.panel }
        ColumnLayout {
            id: steps
            width: parent.width
            spacing: 7
            Repeater {
                model: pill.progress.steps
                delegate: RowLayout {
                    id: step
                    required property var modelData
                    readonly property bool finished: modelData.status === "completed"
                    readonly property bool working: modelData.status === "in_progress"
                    Layout.fillWidth: true
                    spacing: 8
                    Symbol {
                        Layout.preferredWidth: 14
                        Layout.alignment: Qt.AlignTop
                        name: step.finished ? "checkmark.circle.fill" : step.working ? "circle.inset.filled" : "circle"
                        size: 12
                        color: step.finished ? pill.pal.done : step.working ? pill.pal.accent : pill.pal.muted
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: modelData.text
                        font.pixelSize: 12 * pill.pal.uiScale
                        font.weight: modelData.status === "in_progress" ? Font.DemiBold : Font.Normal
                        color: modelData.status === "in_progress" ? pill.pal.textPrimary : pill.pal.textSecondary
                    }
                }
            }
        }
    }
}
