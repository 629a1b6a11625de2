// Above the panes of a comparison: one segment per compared agent with its status, the size of
// its change, its tokens and cost, and "View diff" and "Accept".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "ComparisonHeaderView"
    // [{ id, label, status }] in tab order.
    required property var panes
    // A ComparisonStatModel.
    required property var stats
    signal viewDiff(string paneID)
    signal accept(string paneID)

    readonly property var pal: KestruneTheme.palette
    color: pal.elevated
    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8
        Repeater {
            model: root.panes
            delegate: Rectangle {
                id: segment
                objectName: "ComparisonSegment"
                required property var modelData
                readonly property color statusColor: KestruneTheme.status[modelData.status] || root.pal.muted
                readonly property string costText: root.stats.costTexts[modelData.id] || ""
                implicitWidth: content.implicitWidth + 20
                implicitHeight: content.implicitHeight + 12
                radius: 7
                color: KestruneTheme.faded(root.pal.surface, 0.5)
                border.width: 1
                border.color: KestruneTheme.faded(root.pal.border, 0.18)
                RowLayout {
                    id: content
                    anchors.centerIn: parent
                    spacing: 8
                    StatusDot { color: segment.statusColor; size: 6 }
                    Label {
                        text: segment.modelData.label
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: KestruneTheme.fonts.body(13, Font.DemiBold)
                        color: root.pal.textPrimary
                    }
                    Label {
                        text: segment.modelData.status.toUpperCase()
                        font: KestruneTheme.fonts.body(10, Font.Bold)
                        color: segment.statusColor
                    }
                    Label {
                        objectName: "ComparisonDiffLabel"
                        text: root.stats.diffLabels[segment.modelData.id] || "\u2026"
                        font: KestruneTheme.fonts.body(12)
                        color: root.pal.muted
                    }
                    Label {
                        objectName: "ComparisonCost"
                        visible: segment.costText.length > 0
                        text: segment.costText
                        font: KestruneTheme.fonts.body(11, Font.DemiBold)
                        color: root.pal.muted
                    }
                    ChromeQuietButton { objectName: "ViewDiff"; text: "View diff"; onClicked: root.viewDiff(segment.modelData.id) }
                    ChromeQuietButton { objectName: "Accept"; text: "Accept"; onClicked: root.accept(segment.modelData.id) }
                }
            }
        }
        Item { Layout.fillWidth: true }
    }
    Hairline { anchors.bottom: parent.bottom; width: parent.width }
}
