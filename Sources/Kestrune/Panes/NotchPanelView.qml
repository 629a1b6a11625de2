import QtQuick
import QtQuick.Layouts
import Kestrune

// The overlay's content: a black notch shape hanging from the top centre that grows into a panel
// with a header of counts and one row per agent pane.
Item {
    id: root
    objectName: "NotchPanelView"
    required property NotchModel model
    property var controller: null

    readonly property real shapeWidth: model.expanded ? model.expandedWidth : model.notchWidth
    readonly property real shapeHeight: model.expanded ? model.expandedHeight : Math.max(model.notchHeight, 1)
    readonly property real scale: model.uiScale
    // A lightly damped spring of 0.3 s, or nothing when motion is reduced.
    readonly property int motion: model.reduceMotion ? 0 : 300

    MouseArea {
        id: hover
        objectName: "NotchHoverArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onEntered: if (root.controller) root.controller.pointerEntered()
        onExited: if (root.controller) root.controller.pointerExited(mouseX, mouseY)
    }

    NotchShape {
        id: notch
        objectName: "NotchShape"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.shapeWidth
        height: root.shapeHeight
        Behavior on width { NumberAnimation { duration: root.motion; easing.type: Easing.OutBack; easing.overshoot: 0.6 } }
        Behavior on height { NumberAnimation { duration: root.motion; easing.type: Easing.OutBack; easing.overshoot: 0.6 } }
        topCornerRadius: 11
        bottomCornerRadius: 22
        // Clear while collapsed on a display without a notch: the strip only catches the pointer.
        fillColor: (root.model.expanded || root.model.hasNotch) ? "black" : "transparent"
    }

    ColumnLayout {
        id: content
        objectName: "NotchContent"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.model.expandedWidth
        height: root.model.expandedHeight
        spacing: 6
        visible: opacity > 0
        opacity: root.model.expanded ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: root.motion } }

        Item { Layout.preferredHeight: root.model.notchHeight + 8 - parent.spacing; Layout.fillWidth: true }

        Row {
            objectName: "NotchHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 12 + 8
            Layout.rightMargin: 12 + 8
            Layout.minimumHeight: 14
            spacing: 10
            Repeater {
                model: [
                    { count: root.model.needsYou, label: "needs you", color: root.model.blockedColor },
                    { count: root.model.done, label: "done", color: root.model.doneColor },
                    { count: root.model.running, label: "running", color: root.model.runningColor }
                ]
                delegate: Row {
                    objectName: "NotchCountChip"
                    visible: modelData.count >= 1
                    spacing: 4
                    Rectangle { width: 6; height: 6; radius: 3; color: modelData.color; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: modelData.count + " " + modelData.label
                        font.family: root.model.fontFamily
                        font.pixelSize: 12 * root.scale
                        font.weight: Font.Medium
                        color: Qt.rgba(1, 1, 1, 0.6)
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 12

            Text {
                objectName: "NotchAllQuiet"
                anchors.centerIn: parent
                visible: root.model.rowCount === 0
                text: "All quiet"
                font.family: root.model.fontFamily
                font.pixelSize: 13 * root.scale
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.35)
            }

            Column {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 3
                visible: root.model.rowCount > 0
                Repeater {
                    model: root.model.shownRows
                    delegate: Rectangle {
                        id: row
                        objectName: "NotchRow_" + paneID
                        required property string paneID
                        required property string kind
                        required property string name
                        required property string workspace
                        required property string status
                        required property string statusLabel
                        required property color tint
                        width: parent ? parent.width : 0
                        implicitHeight: rowLayout.implicitHeight + 10
                        radius: 7
                        color: Qt.rgba(1, 1, 1, rowHover.hovered ? 0.1 : 0)
                        Accessible.role: Accessible.Button
                        Accessible.name: name + ", " + statusLabel
                        HoverHandler { id: rowHover }
                        TapHandler { onTapped: root.model.activateRow(row.paneID) }
                        RowLayout {
                            id: rowLayout
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8
                            AgentMark {
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                kind: row.kind
                                color: row.tint
                            }
                            Text {
                                text: row.name
                                elide: Text.ElideRight
                                Layout.maximumWidth: 150
                                font.family: root.model.fontFamily
                                font.pixelSize: 13 * root.scale
                                font.weight: Font.Medium
                                color: Qt.rgba(1, 1, 1, 0.95)
                            }
                            Text {
                                text: row.workspace
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                font.family: root.model.fontFamily
                                font.pixelSize: 12 * root.scale
                                color: Qt.rgba(1, 1, 1, 0.4)
                            }
                            Item { Layout.minimumWidth: 6 }
                            Text {
                                objectName: "NotchRowStatus"
                                text: row.statusLabel
                                font.family: root.model.fontFamily
                                font.pixelSize: 12 * root.scale
                                font.weight: Font.DemiBold
                                color: root.model.statusColor(row.status)
                            }
                        }
                    }
                }
                Text {
                    objectName: "NotchMoreLine"
                    visible: root.model.moreCount >= 1
                    text: root.model.moreText
                    leftPadding: 8; rightPadding: 8; topPadding: 2
                    font.family: root.model.fontFamily
                    font.pixelSize: 12 * root.scale
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.4)
                }
            }
        }
    }
}
