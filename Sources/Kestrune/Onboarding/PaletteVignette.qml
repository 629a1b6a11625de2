import QtQuick
import Kestrune

// A self-playing launch palette: the query typed, the highlight moving to the second agent, a
// pane with a worktree badge sliding in and fading out, every 5.5 s; one still frame when
// motion is reduced.
Item {
    id: root
    objectName: "PaletteVignette"
    property bool reduceMotion: false
    // 0…1 draws that frame and stops the clock (tests, screenshots); negative: the clock's.
    property real forcedPhase: -1
    property string query: "add a dark-mode toggle"
    property var agents: [{ kind: "claude", name: "claude" }, { kind: "codex", name: "codex" }, { kind: "opencode", name: "opencode" }]
    property real rowHeight: 28
    property real rowSpacing: 3
    property real seconds: TourMotion.now()
    readonly property real t: forcedPhase >= 0 ? forcedPhase : reduceMotion ? 0.84 : TourMotion.phase(seconds, 5.5)
    readonly property var f: TourMotion.palette(t, query, rowHeight, rowSpacing)

    width: 486; height: 224
    FrameAnimation { running: !root.reduceMotion && root.forcedPhase < 0 && root.visible; onTriggered: root.seconds = TourMotion.now() }

    Row {
        anchors.centerIn: parent
        spacing: 18
        Rectangle {
            objectName: "PaletteCard"
            anchors.verticalCenter: parent.verticalCenter
            width: 306
            height: cardColumn.implicitHeight + 28
            radius: 16
            color: KestruneTheme.palette.elevated
            border.width: 1
            border.color: KestruneTheme.palette.borderStrong
            Column {
                id: cardColumn
                x: 14; y: 14
                width: parent.width - 28
                spacing: 11
                Text { text: "Launch an agent"; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
                Rectangle {
                    width: parent.width; height: 32; radius: 7
                    color: KestruneTheme.palette.surface
                    border.width: 1; border.color: KestruneTheme.palette.border
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 9
                        spacing: 1
                        Text { objectName: "PaletteQuery"; text: root.f.shown; font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.textPrimary }
                        Rectangle { objectName: "PaletteCaret"; width: 1.5; height: 15; color: KestruneTheme.palette.accent; opacity: root.f.caretOn ? 0.9 : 0 }
                    }
                }
                Item {
                    width: parent.width
                    height: rows.implicitHeight
                    Rectangle {
                        objectName: "PaletteHighlight"
                        width: parent.width; height: root.rowHeight; radius: 7
                        y: root.f.highlightOffset
                        color: KestruneTheme.palette.accent
                    }
                    Column {
                        id: rows
                        width: parent.width
                        spacing: root.rowSpacing
                        Repeater {
                            model: root.agents
                            Item {
                                required property var modelData
                                required property int index
                                readonly property bool selected: index === root.f.selectedRow
                                width: rows.width; height: root.rowHeight
                                Row {
                                    id: label
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 8
                                    spacing: 8
                                    Symbol { name: "circle"; size: 12; width: 14; color: parent.parent.selected ? Qt.alpha(KestruneTheme.palette.backdrop, 0.5) : KestruneTheme.palette.muted }
                                    AgentMark { width: 14; height: 14; kind: modelData.kind; color: parent.parent.selected ? KestruneTheme.palette.backdrop : tint(modelData.kind, KestruneTheme.palette.textSecondary) }
                                    Text { objectName: "PaletteRowName"; text: modelData.name; font: KestruneTheme.fonts.body(13, Font.Medium); color: parent.parent.selected ? KestruneTheme.palette.backdrop : KestruneTheme.palette.textPrimary }
                                }
                                // In the room the name leaves: a wider font draws it smaller, never over the name.
                                Text {
                                    visible: parent.selected
                                    objectName: "PaletteHint"
                                    anchors.right: parent.right; anchors.rightMargin: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, parent.width - label.x - label.width - 8 - 12)
                                    horizontalAlignment: Text.AlignRight
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPixelSize: 8
                                    elide: Text.ElideRight
                                    text: "Enter tab · Super+Enter worktree"
                                    font: KestruneTheme.fonts.body(11)
                                    color: Qt.alpha(KestruneTheme.palette.backdrop, 0.8)
                                }
                            }
                        }
                    }
                }
            }
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 150; height: pane.height
            Rectangle {
                id: pane
                objectName: "PaletteLaunchedPane"
                x: root.f.paneShift
                opacity: root.f.paneOpacity
                width: 150
                height: paneColumn.implicitHeight + 22
                radius: 11
                color: KestruneTheme.palette.panel
                border.width: 1; border.color: Qt.alpha(KestruneTheme.palette.accent, 0.5)
                Column {
                    id: paneColumn
                    x: 11; y: 11
                    width: parent.width - 22
                    spacing: 7
                    Row {
                        width: parent.width
                        spacing: 7
                        AgentMark { width: 13; height: 13; kind: "claude"; color: "#D97757" }
                        Text { text: "claude"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: KestruneTheme.palette.textPrimary; width: parent.width - 13 - 6 - 14 }
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 6; height: 6; radius: 3; color: KestruneTheme.status.running }
                    }
                    Repeater {
                        model: [0.9, 0.62, 0.75]
                        Rectangle { required property real modelData; width: modelData * 116; height: 5; radius: 2.5; color: Qt.alpha(KestruneTheme.palette.textSecondary, 0.18) }
                    }
                    Row {
                        spacing: 4
                        Symbol { name: "arrow.triangle.branch"; size: 10; color: KestruneTheme.palette.accent }
                        Text { text: "worktree"; font: KestruneTheme.fonts.body(10, Font.Medium); color: KestruneTheme.palette.accent }
                    }
                }
            }
        }
    }
}
