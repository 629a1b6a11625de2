import QtQuick
import Kestrune

// The top of a screen with the notch island: every 5.5 s the first agent needs the user, the
// island grows and its header gains a "needs you" count; frozen in that state when motion is
// reduced.
Item {
    id: root
    objectName: "AmbientVignette"
    property bool reduceMotion: false
    property real forcedPhase: -1
    readonly property var rows: [{ kind: "claude", name: "auth rework", workspace: "kestrune" },
                                 { kind: "codex", name: "port to async", workspace: "website" },
                                 { kind: "kimi", name: "audit tokens", workspace: "core" }]
    property real seconds: TourMotion.now()
    readonly property real flip: forcedPhase >= 0 ? TourMotion.ambientFlip(forcedPhase) : reduceMotion ? 1 : TourMotion.ambientFlip(TourMotion.phase(seconds, 5.5))
    readonly property bool attention: flip > 0.5

    width: 460; height: 236
    FrameAnimation { running: !root.reduceMotion && root.forcedPhase < 0 && root.visible; onTriggered: root.seconds = TourMotion.now() }

    Column {
        width: 460
        spacing: 16
        Item {
            width: 460; height: 182
            Rectangle {
                width: 460; height: 22; radius: 7
                color: KestruneTheme.palette.panel
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    spacing: 14
                    Text { text: "Kestrune"; font: KestruneTheme.fonts.body(11, Font.DemiBold); color: Qt.alpha(KestruneTheme.palette.muted, 0.7) }
                    Text { text: "File"; font: KestruneTheme.fonts.body(11); color: Qt.alpha(KestruneTheme.palette.muted, 0.7) }
                    Text { text: "Edit"; font: KestruneTheme.fonts.body(11); color: Qt.alpha(KestruneTheme.palette.muted, 0.7) }
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right; anchors.rightMargin: 12
                    spacing: 14
                    Symbol { name: "wifi"; size: 10; color: Qt.alpha(KestruneTheme.palette.muted, 0.7) }
                    Text { text: "9:41"; font: KestruneTheme.fonts.body(11, Font.Medium); color: Qt.alpha(KestruneTheme.palette.muted, 0.7) }
                }
            }
            Rectangle {
                objectName: "AmbientIsland"
                x: (460 - 300) / 2
                width: 300; height: 150 + 22 * root.flip
                color: "black"
                radius: 22
                Rectangle { width: parent.width; height: 22; color: "black" }
                Column {
                    x: 12; y: 24
                    width: 276
                    spacing: 4
                    Row {
                        objectName: "AmbientHeader"
                        leftPadding: 8; bottomPadding: 2
                        spacing: 10
                        Repeater {
                            model: root.attention ? [[1, "needs you", KestruneTheme.status.blocked], [1, "running", KestruneTheme.status.running], [1, "done", KestruneTheme.status.done]]
                                                  : [[2, "running", KestruneTheme.status.running], [1, "done", KestruneTheme.status.done]]
                            Row {
                                required property var modelData
                                spacing: 4
                                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 5; height: 5; radius: 2.5; color: modelData[2] }
                                Text { text: modelData[0] + " " + modelData[1]; font: KestruneTheme.fonts.body(11, Font.Medium); color: Qt.rgba(1, 1, 1, 0.6) }
                            }
                        }
                    }
                    Repeater {
                        model: root.rows
                        Item {
                            required property var modelData
                            required property int index
                            readonly property string word: index === 0 ? (root.attention ? "needs you" : "running") : index === 1 ? "running" : "done"
                            width: 276; height: 22
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                x: 8
                                spacing: 7
                                AgentMark { width: 12; height: 12; kind: modelData.kind; color: tint(modelData.kind, Qt.rgba(1, 1, 1, 0.85)) }
                                Text { text: modelData.name; font: KestruneTheme.fonts.body(12, Font.Medium); color: Qt.rgba(1, 1, 1, 0.95) }
                                Text { text: modelData.workspace; font: KestruneTheme.fonts.body(11); color: Qt.rgba(1, 1, 1, 0.4) }
                            }
                            Text {
                                objectName: "AmbientStatus" + index
                                anchors.right: parent.right; anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: parent.word
                                font: KestruneTheme.fonts.body(11, Font.DemiBold)
                                color: parent.word === "needs you" ? KestruneTheme.status.blocked : parent.word === "running" ? KestruneTheme.status.running : KestruneTheme.status.done
                            }
                        }
                    }
                    Text { leftPadding: 8; topPadding: 1; text: "+2 more"; font: KestruneTheme.fonts.body(11, Font.Medium); color: Qt.rgba(1, 1, 1, 0.4) }
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            Repeater {
                model: [["clock.arrow.circlepath", "checkpoints"], ["brain", "shared memory"]]
                Rectangle {
                    required property var modelData
                    width: chip.implicitWidth + 22; height: 30; radius: 11
                    color: Qt.alpha(KestruneTheme.palette.elevated, 0.6)
                    border.width: 1; border.color: KestruneTheme.palette.border
                    Row {
                        id: chip
                        anchors.centerIn: parent
                        spacing: 6
                        Symbol { name: modelData[0]; size: 12; color: KestruneTheme.palette.accent }
                        Text { text: modelData[1]; font: KestruneTheme.fonts.body(12, Font.Medium); color: KestruneTheme.palette.textSecondary }
                    }
                }
            }
        }
    }
}
