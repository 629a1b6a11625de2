import QtQuick
import QtQuick.Shapes
import Kestrune

// A self-playing orchestration: dots run from the orchestrator through each worker to the merge
// node, the workers' words cycle, the merge node glows; one still frame when motion is reduced.
Item {
    id: root
    objectName: "OrchestrationVignette"
    property bool reduceMotion: false
    // 0…1: that point of the 6 s cycle (the pulse at the same point of its own loop).
    property real forcedPhase: -1
    readonly property color accent: "#D97757"
    readonly property var workers: [{ kind: "codex", name: "codex", x: 90 }, { kind: "opencode", name: "opencode", x: 230 }, { kind: "grok", name: "grok", x: 370 }]
    readonly property var words: ["working", "review", "rework"]
    property real seconds: TourMotion.now()
    readonly property real cycle: forcedPhase >= 0 ? forcedPhase : reduceMotion ? 0.15 : TourMotion.phase(seconds, 6)
    readonly property real pulse: forcedPhase >= 0 ? forcedPhase : reduceMotion ? 0.5 : TourMotion.phase(seconds, 2.2)

    width: 460; height: 236
    FrameAnimation { running: !root.reduceMotion && root.forcedPhase < 0 && root.visible; onTriggered: root.seconds = TourMotion.now() }

    Repeater {
        model: root.workers
        Item {
            required property var modelData
            required property int index
            anchors.fill: parent
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: KestruneTheme.palette.borderStrong; strokeWidth: 1.5; fillColor: "transparent"
                    startX: 230; startY: 44
                    PathLine { x: modelData.x; y: 92 }
                    PathMove { x: modelData.x; y: 148 }
                    PathLine { x: 230; y: 192 }
                }
            }
            Rectangle {
                objectName: "OrchestrationDot" + index
                readonly property point at: TourMotion.orchestrationDot(index, root.pulse)
                x: at.x - 2.5; y: at.y - 2.5; width: 5; height: 5; radius: 2.5
                color: Qt.alpha(root.accent, 0.9)
            }
            Rectangle {
                readonly property int status: TourMotion.orchestrationStatus(index, root.cycle)
                readonly property color statusColor: status === 0 ? KestruneTheme.status.running : status === 1 ? root.accent : KestruneTheme.status.blocked
                x: modelData.x - 56; y: 120 - height / 2
                width: 112; height: cardColumn.implicitHeight + 18
                radius: 11
                color: Qt.alpha(KestruneTheme.palette.surface, 0.6)
                border.width: 1; border.color: KestruneTheme.palette.border
                Column {
                    id: cardColumn
                    x: 11; y: 9
                    spacing: 6
                    Row {
                        spacing: 6
                        AgentMark { width: 13; height: 13; kind: modelData.kind; color: tint(modelData.kind, KestruneTheme.palette.textSecondary) }
                        Text { text: modelData.name; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
                    }
                    Row {
                        spacing: 5
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 6; height: 6; radius: 3; color: parent.parent.parent.statusColor }
                        Text { objectName: "WorkerStatus" + index; text: root.words[parent.parent.parent.status]; font: KestruneTheme.fonts.body(11, Font.Medium); color: parent.parent.parent.statusColor }
                    }
                }
            }
        }
    }
    Rectangle {
        x: 230 - width / 2; y: 22 - 16
        width: orchRow.implicitWidth + 24; height: 32; radius: 11
        color: KestruneTheme.palette.elevated
        border.width: 1.5; border.color: Qt.alpha(root.accent, 0.6)
        Row {
            id: orchRow
            anchors.centerIn: parent
            spacing: 7
            AgentMark { width: 15; height: 15; kind: "claude"; color: root.accent }
            Text { text: "orchestrator"; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
        }
    }
    Rectangle {
        objectName: "MergeNode"
        x: 230 - width / 2; y: 214 - 16
        width: mergeRow.implicitWidth + 26; height: 32; radius: 16
        color: KestruneTheme.palette.elevated
        border.width: 1.5; border.color: Qt.alpha(root.accent, TourMotion.mergeGlowOpacity(root.pulse))
        Row {
            id: mergeRow
            anchors.centerIn: parent
            spacing: 6
            Symbol { name: "checkmark.shield.fill"; size: 13; color: root.accent }
            Text { text: "you confirm merges"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
        }
    }
}
