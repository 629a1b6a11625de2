import QtQuick
import Kestrune

// The install terminal under a one-line header; a static command line in screenshots.
Rectangle {
    id: root
    required property InstallTerminal terminal
    property bool mock: false
    property string runningLabel: ""

    objectName: "InstallTerminalPanel"
    radius: 11
    clip: true
    color: "#14161d"
    border.width: 1
    border.color: KestruneTheme.palette.borderStrong

    Rectangle {
        id: header
        width: parent.width
        height: 26
        color: KestruneTheme.palette.panel
        radius: 11
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 11; color: parent.color }
        Row {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 8
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "terminal"; size: 12; color: KestruneTheme.palette.muted }
            Text {
                objectName: "InstallTerminalLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 20 - 8 - 8 - hint.width
                text: root.runningLabel !== "" ? root.runningLabel : "Terminal"
                elide: Text.ElideMiddle
                font: KestruneTheme.fonts.body(11)
                color: KestruneTheme.palette.textSecondary
            }
            Text {
                id: hint
                anchors.verticalCenter: parent.verticalCenter
                text: "you can type here"
                font: KestruneTheme.fonts.body(11)
                color: KestruneTheme.palette.muted
                opacity: 0.7
            }
        }
    }
    Hairline { anchors.top: header.bottom; width: parent.width }
    Item {
        id: body
        anchors.fill: parent
        anchors.topMargin: 27
        Text {
            visible: root.mock
            anchors.fill: parent
            anchors.margins: 8
            text: "$ " + (root.runningLabel !== "" ? root.runningLabel : "installing…")
            font: KestruneTheme.fonts.mono(12)
            color: "#d8dee9"
        }
        Item {
            id: slot
            visible: !root.mock
            anchors.fill: parent
            anchors.leftMargin: 6; anchors.rightMargin: 6; anchors.topMargin: 4; anchors.bottomMargin: 4
        }
    }
    // The terminal keeps its size when this goes (a relayout, the window closing): put back, the
    // size it had before it was shown would cut its lines and resize its program.
    Binding { target: root.terminal ? root.terminal.terminalView : null; property: "parent"; value: slot; when: !root.mock && root.terminal !== null; restoreMode: Binding.RestoreNone }
    Binding { target: root.terminal ? root.terminal.terminalView : null; property: "width"; value: slot.width; when: !root.mock && root.terminal !== null; restoreMode: Binding.RestoreNone }
    Binding { target: root.terminal ? root.terminal.terminalView : null; property: "height"; value: slot.height; when: !root.mock && root.terminal !== null; restoreMode: Binding.RestoreNone }
}
