// Above the panes of a comparison run: one segment per compared agent with "View diff" and
// "Accept". The review subsystem's ComparisonHeaderView with diff statistics and cost replaces it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "ComparisonHeaderView"
    required property MainPanelController controller
    required property var pal
    color: pal.panel

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 12
        Repeater {
            model: root.controller.comparisonPanes
            delegate: RowLayout {
                required property var modelData
                spacing: 6
                Text { text: modelData.name; color: root.pal.textPrimary; font.pixelSize: 12 * root.pal.uiScale; font.weight: Font.DemiBold }
                Button { objectName: "ViewDiff"; text: "View diff"; flat: true; onClicked: root.controller.openDiffPane(modelData.id) }
                Button { objectName: "Accept"; text: "Accept"; flat: true; onClicked: root.controller.acceptWinner(modelData.id) }
            }
        }
        Item { Layout.fillWidth: true }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: root.pal.border; opacity: 0.5 }
}
