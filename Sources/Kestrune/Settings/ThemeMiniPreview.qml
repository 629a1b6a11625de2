import QtQuick
import QtQuick.Layouts
import Kestrune

// The thumbnail of a built-in theme: swatches, a window band and its terminal band.
Item {
    id: root
    required property AppearancePageController controller
    required property string themeID
    function c(key) { return root.controller.presetColor(root.themeID, key) }

    objectName: "ThemeMiniPreview"
    implicitHeight: 54
    Layout.fillWidth: true

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 7
        color: root.c("palette.backdrop")
        clip: true
        Column {
            y: -1
            width: parent.width
            Row {
                width: parent.width
                height: 8
                Repeater {
                    model: ["backdrop", "background", "panel", "surface", "elevated"]
                    Rectangle {
                        required property string modelData
                        width: parent.width / 5
                        height: 8
                        color: root.c("palette." + modelData)
                    }
                }
            }
            Row {
                width: parent.width
                height: 30
                Rectangle { width: 20; height: 30; color: root.c("palette.surface") }
                Rectangle {
                    width: parent.width - 20
                    height: 30
                    color: root.c("palette.panel")
                    Row {
                        x: 5
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Repeater {
                            model: ["palette.accent", "status.running", "status.blocked", "status.error"]
                            Rectangle {
                                required property string modelData
                                width: 6; height: 6; radius: 3
                                color: root.c(modelData)
                            }
                        }
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: 18
                color: root.c("terminal.background")
                Row {
                    x: 5
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Repeater {
                        model: [1, 2, 4, 6]
                        Rectangle {
                            required property int modelData
                            width: 8; height: 8; radius: 2
                            color: root.c("terminal.ansi" + modelData)
                        }
                    }
                }
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: "transparent"
        border.width: 1
        border.color: KestruneTheme.faded(root.c("palette.border"), 0.4)
    }
}
