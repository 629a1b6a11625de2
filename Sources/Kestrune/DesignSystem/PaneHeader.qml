import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The one-line title bar of every pane: state indicator, agent mark, title, subtitle, progress
// pill, chips, and the pane's controls, which fade in only while hovered or focused and keep
// their place while hidden. It draws no background, padding or height of its own.
Item {
    id: root
    // A StatusBadge status; empty: the indicator is the symbol.
    property string badge: ""
    property string badgeHelpSuffix: ""
    // The digest of the agent's last reply, as help around the badge.
    property string digest: ""
    required property string symbol
    property string symbolHelp: ""
    // The agent kind's raw value ("claude"); empty: no mark.
    property string mark: ""
    required property color statusColor
    required property string title
    property string subtitle: ""
    // The chips: [{ text, color }].
    property var badges: []
    // The plan-progress pill, when there is progress.
    property Component progress: null
    property bool isFocused: false
    // The pane's controls.
    default property alias trailing: trailingSlot.data

    readonly property bool hovering: hover.hovered
    readonly property bool controlsShown: hovering || isFocused
    readonly property string accessibilitySummary: DesignComponents.paneHeaderSummary(badge, mark)
    readonly property alias titleItem: titleText
    readonly property alias subtitleItem: subtitleText
    readonly property alias indicator: indicatorSlot
    readonly property alias controls: trailingSlot

    objectName: "PaneHeader"
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibilitySummary
    HoverHandler { id: hover }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 8

        Item {
            id: indicatorSlot
            objectName: "PaneHeaderIndicator"
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.alignment: Qt.AlignVCenter
            StatusBadge {
                visible: root.badge !== ""
                anchors.fill: parent
                status: root.badge !== "" ? root.badge : "idle"
                size: "badge"
                helpSuffix: root.badgeHelpSuffix
            }
            Symbol {
                visible: root.badge === ""
                anchors.centerIn: parent
                name: root.symbol
                size: 12
                color: root.statusColor
            }
            HoverHandler { id: indicatorHover }
            ToolTip.text: root.badge !== "" ? root.digest : root.symbolHelp
            ToolTip.visible: ToolTip.text !== "" && indicatorHover.hovered
            ToolTip.delay: 500
        }
        // Only a kind with a logo shows its mark; the slot takes no space otherwise.
        AgentMark {
            objectName: "PaneHeaderMark"
            visible: root.mark !== "" && hasLogo
            kind: root.mark !== "" ? root.mark : "terminal"
            color: KestruneTheme.palette.muted
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            Layout.alignment: Qt.AlignVCenter
            ToolTip.text: root.mark
            ToolTip.visible: markHover.hovered
            ToolTip.delay: KestruneTheme.toolTipDelay
            HoverHandler { id: markHover }
        }
        Text {
            id: titleText
            objectName: "PaneHeaderTitle"
            text: root.title
            textFormat: Text.PlainText
            font: KestruneTheme.fonts.body(13, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
            // Its whole text while the row has room; less, down to nothing, only when it has not.
            Layout.preferredWidth: implicitWidth
            Layout.maximumWidth: implicitWidth
        }
        Text {
            id: subtitleText
            objectName: "PaneHeaderSubtitle"
            visible: root.subtitle !== ""
            text: root.subtitle
            textFormat: Text.PlainText
            font: KestruneTheme.fonts.body(11)
            color: KestruneTheme.palette.muted
            elide: Text.ElideRight
            maximumLineCount: 1
            // Its whole text while the row has room; less, down to nothing, only when it has not.
            Layout.preferredWidth: implicitWidth
            Layout.maximumWidth: implicitWidth
        }
        Loader {
            active: root.progress !== null
            visible: active
            sourceComponent: root.progress
            Layout.alignment: Qt.AlignVCenter
        }
        Repeater {
            model: root.badges
            delegate: PaneBadgeChip {
                required property var modelData
                text: modelData.text
                color: modelData.color
                Layout.alignment: Qt.AlignVCenter
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        // A row: its size comes from its controls alone, never from where they sit in it.
        Row {
            id: trailingSlot
            objectName: "PaneHeaderControls"
            Layout.alignment: Qt.AlignVCenter
            opacity: root.controlsShown ? 1 : 0
            enabled: root.controlsShown
            Behavior on opacity {
                enabled: !KestruneTheme.reduceMotion
                NumberAnimation { duration: 140; easing.type: Easing.OutQuad }
            }
        }
    }
}
