// A pane whose view comes with a later version (a diff review, a browser, the memory graph, a
// workflow canvas), or a remote pane waiting for its connection: it names what it will be,
// selects on click and closes like any pane.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "PaneKindPlaceholder"
    required property string paneID
    required property var values
    required property MainPanelController controller
    required property var pal
    property Component grip: null

    color: pal.panel
    TapHandler { onTapped: root.controller.selectPane(root.paneID) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            color: Qt.rgba(root.pal.panel.r, root.pal.panel.g, root.pal.panel.b, 0.62)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6
                Loader { sourceComponent: root.values.host === PaneSlotModel.Later && (root.values.kind === "browser") ? root.grip : null }
                Text {
                    Layout.fillWidth: true
                    text: root.values.title
                    elide: Text.ElideRight
                    color: root.pal.textPrimary
                    font.pixelSize: 12 * root.pal.uiScale
                    font.weight: Font.DemiBold
                }
                Button {
                    objectName: "PlaceholderClose"
                    flat: true
                    text: "\u2715"
                    ToolTip.text: "Close pane"
                    ToolTip.visible: hovered
                    ToolTip.delay: KestruneTheme.toolTipDelay
                    onClicked: root.controller.closePane(root.paneID)
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                objectName: "PlaceholderText"
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.values.host === PaneSlotModel.Connecting ? "Connecting to the remote host\u2026"
                                                       : root.values.viewName + " opens in a later version."
                color: root.pal.muted
                font.pixelSize: 12 * root.pal.uiScale
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: root.pal.accent
        opacity: root.values.selected ? 0.55 : 0
    }
}
