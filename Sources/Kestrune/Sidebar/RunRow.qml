import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// One run: state, name, elapsed time, a dot per member and a subtitle; a click expands it to
// its members (click one to jump to its pane) and what it produced. Holds no state: every
// action is a signal the runs panel answers.
ColumnLayout {
    id: row
    required property var run          // the panel's row map
    required property bool expanded
    property string disposition: run.disposition || ""
    property bool canCancel: run.canCancel === true

    signal toggle()
    signal jump(string paneID)
    signal dispose(string disposition)  // "" clears
    signal cancel()

    objectName: "RunRow_" + run.id
    spacing: 2

    function stateColor(state) {
        return state === "needsYou" || state === "failed" ? KestruneTheme.status.blocked
             : state === "running" ? KestruneTheme.status.running
             : state === "done" ? KestruneTheme.status.done : KestruneTheme.palette.muted
    }
    function memberColor(status) {
        return status === "running" ? KestruneTheme.status.running
             : status === "blocked" ? KestruneTheme.status.blocked
             : status === "done" ? KestruneTheme.status.done : KestruneTheme.palette.muted
    }
    readonly property real textSize: Math.round(12 * KestruneTheme.uiScale)
    readonly property var members: run.members || []
    readonly property var outcomes: run.outcomes || []

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        // The whole header reacts to a click and a right click.
        Item {
            objectName: "RunRowHeader"
            Layout.fillWidth: true
            implicitHeight: headerColumn.implicitHeight
            ColumnLayout {
                id: headerColumn
                width: parent.width
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Rectangle { objectName: "RunStateDot"; width: 7; height: 7; radius: 3.5; color: row.stateColor(row.run.state) }
                    Text {
                        objectName: "RunName"
                        text: row.run.name || ""
                        font.weight: Font.Medium
                        font.pixelSize: row.textSize
                        color: KestruneTheme.palette.textPrimary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    Text {
                        objectName: "RunElapsed"
                        visible: text !== ""
                        text: row.run.elapsed || ""
                        font.pixelSize: row.textSize
                        color: KestruneTheme.palette.muted
                        Layout.leftMargin: 4
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Repeater {
                        objectName: "RunMemberDots"
                        model: row.members.slice(0, 6)
                        Rectangle {
                            required property var modelData
                            width: 5; height: 5; radius: 2.5
                            color: row.memberColor(modelData.status)
                        }
                    }
                    Text {
                        objectName: "RunSubtitle"
                        text: row.run.subtitle || ""
                        font.pixelSize: row.textSize
                        color: KestruneTheme.palette.muted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.leftMargin: row.members.length > 0 ? 3 : 0
                    }
                }
            }
            TapHandler { onTapped: row.toggle() }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: (point) => menu.popup()
            }
        }
        Symbol {
            id: disposeControl
            objectName: "RunDisposeControl"
            readonly property bool seen: row.disposition === "seen"
            visible: row.disposition !== "settled"
            name: seen ? "eye.slash" : "xmark.circle"
            color: KestruneTheme.palette.muted
            Layout.alignment: Qt.AlignTop
            HoverHandler { id: disposeHover }
            TapHandler { onTapped: row.dispose(disposeControl.seen ? "" : "settled") }
            ToolTip.visible: disposeHover.hovered
            ToolTip.delay: 500
            ToolTip.text: disposeControl.seen ? "Marked as seen — click to undo" : "Settle — this run is over"
        }
    }

    ColumnLayout {
        objectName: "RunDetail"
        visible: row.expanded
        Layout.fillWidth: true
        Layout.leftMargin: 13
        spacing: 2
        Repeater {
            model: row.expanded ? row.members : []
            RowLayout {
                id: memberLine
                required property var modelData
                objectName: "RunMember_" + modelData.paneID
                Layout.fillWidth: true
                spacing: 6
                Rectangle { width: 6; height: 6; radius: 3; color: row.memberColor(memberLine.modelData.status) }
                Text { text: memberLine.modelData.name; font.pixelSize: row.textSize; color: KestruneTheme.palette.textPrimary; elide: Text.ElideRight; Layout.minimumWidth: 0 }
                Text { text: memberLine.modelData.status; font.pixelSize: row.textSize; color: KestruneTheme.palette.muted }
                Item { Layout.fillWidth: true }
                TapHandler { onTapped: row.jump(memberLine.modelData.paneID) }
            }
        }
        Text {
            objectName: "RunProduced"
            visible: row.outcomes.length > 0
            text: "produced"
            font.pixelSize: row.textSize
            color: KestruneTheme.palette.muted
            Layout.topMargin: 4
        }
        Repeater {
            model: row.expanded ? row.outcomes : []
            Text {
                id: outcomeLine
                required property var modelData
                objectName: modelData.isPR ? "RunOutcomePR" : "RunOutcome"
                text: modelData.text
                font.pixelSize: row.textSize
                color: modelData.isPR ? KestruneTheme.palette.accent : KestruneTheme.palette.muted
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                TapHandler { enabled: outcomeLine.modelData.isPR === true; onTapped: row.openURL(outcomeLine.modelData.url) }
            }
        }
    }

    signal openURL(string url)

    Menu {
        id: menu
        objectName: "RunRowMenu"
        // As wide as its widest entry: "Cancel Run — release the board" shows whole.
        width: {
            let widest = implicitWidth;
            for (let i = 0; i < count; ++i) {
                const entry = itemAt(i);
                if (entry) widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding);
            }
            return widest;
        }
        MenuItem {
            objectName: "RunMenuSeen"
            visible: row.disposition === ""
            height: visible ? implicitHeight : 0
            text: "Mark as seen"
            onTriggered: row.dispose("seen")
        }
        MenuItem {
            objectName: "RunMenuSeenUndo"
            visible: row.disposition === "seen"
            height: visible ? implicitHeight : 0
            text: "Seen — undo"
            onTriggered: row.dispose("")
        }
        MenuItem {
            objectName: "RunMenuSettle"
            visible: row.disposition !== "settled"
            height: visible ? implicitHeight : 0
            text: "Settle — this run is over"
            onTriggered: row.dispose("settled")
        }
        MenuItem {
            objectName: "RunMenuSettledUndo"
            visible: row.disposition === "settled"
            height: visible ? implicitHeight : 0
            text: "Settled — undo"
            onTriggered: row.dispose("")
        }
        MenuSeparator {
            visible: row.canCancel
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "RunMenuCancel"
            // Seen or settled, a held run still holds its board: the way to release it stays.
            visible: row.canCancel
            height: visible ? implicitHeight : 0
            text: "Cancel Run — release the board"
            palette.windowText: KestruneTheme.status.error
            onTriggered: row.cancel()
        }
    }
}
