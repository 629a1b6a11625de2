import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The conversation: user bubbles on the right, replies as plain text with a cursor while they
// stream, error boxes, tool chips and folded tool groups, the "Earlier" disclosure and the
// thinking dots. Rows are built as they scroll in and their delegates are reused.
ListView {
    id: list
    objectName: "AssistantTranscript"
    required property AssistantTabController controller
    model: controller.transcript
    clip: true
    spacing: 6
    reuseItems: true
    topMargin: 8
    bottomMargin: 8
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    // An opened tool group's chips fade in as the rows below make room, and fade out as it
    // closes; a new message comes in the same way.
    add: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    remove: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: 150; easing.type: Easing.OutCubic }
    }
    displaced: Transition {
        NumberAnimation { property: "y"; duration: 150; easing.type: Easing.OutCubic }
        // A row displaced while it faded in ends shown.
        NumberAnimation { property: "opacity"; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }

    Connections {
        target: list.controller
        // A new or growing last message, or the dots, come to the bottom edge.
        function onScrollToRow(row) { Qt.callLater(() => list.positionViewAtIndex(row, ListView.End)) }
    }

    delegate: Item {
        id: row
        required property int index
        required property string rowID
        required property string kind
        required property string messageRole
        required property string text
        required property bool streaming
        required property int count
        required property bool expanded
        objectName: "TranscriptRow_" + kind
        // A row faded out on its way to the pool comes back shown.
        ListView.onReused: opacity = 1
        width: ListView.view.width
        height: shown.implicitHeight
        readonly property real pad: 10

        Item {
            id: shown
            x: row.pad
            width: row.width - 2 * row.pad
            implicitHeight: row.kind === "message" ? (row.messageRole === "user" ? bubble.height
                                                     : row.messageRole === "error" ? errorBox.height : reply.implicitHeight)
                          : row.kind === "toolChip" ? chip.height
                          : row.kind === "thinking" ? dots.height
                          : header.implicitHeight

            // User: a bubble at the trailing edge.
            Rectangle {
                id: bubble
                visible: row.kind === "message" && row.messageRole === "user"
                anchors.right: parent.right
                width: Math.min(userText.implicitWidth + 16, parent.width - 24)
                height: userText.implicitHeight + 10
                radius: 10
                color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.22)
                Text {
                    id: userText
                    objectName: "TranscriptUserText"
                    x: 8
                    y: 5
                    width: parent.width - 16
                    text: row.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: KestruneTheme.palette.textPrimary
                    font.pixelSize: Math.round(12 * KestruneTheme.uiScale)
                }
            }
            // Assistant: plain text, selectable, with the cursor while it streams.
            TextEdit {
                id: reply
                objectName: "TranscriptReplyText"
                visible: row.kind === "message" && row.messageRole === "assistant"
                width: parent.width
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: row.text + (row.streaming ? " ▍" : "")
                color: KestruneTheme.palette.textPrimary
                font.pixelSize: Math.round(12 * KestruneTheme.uiScale)
            }
            Rectangle {
                id: errorBox
                visible: row.kind === "message" && row.messageRole === "error"
                width: parent.width
                height: errorText.implicitHeight + 10
                radius: 6
                color: KestruneTheme.faded(KestruneTheme.status.error, 0.10)
                border.color: KestruneTheme.faded(KestruneTheme.status.error, 0.22)
                TextEdit {
                    id: errorText
                    objectName: "TranscriptErrorText"
                    x: 6
                    y: 5
                    width: parent.width - 12
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: row.text
                    color: KestruneTheme.status.error
                    font.pixelSize: Math.round(12 * KestruneTheme.uiScale)
                }
            }
            Rectangle {
                id: chip
                visible: row.kind === "toolChip"
                width: parent.width
                height: chipText.implicitHeight + 6
                radius: 5
                color: KestruneTheme.palette.surface
                Text {
                    id: chipText
                    x: 6
                    y: 3
                    width: parent.width - 12
                    text: row.text
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: "monospace"
                    font.pixelSize: Math.round(11 * KestruneTheme.uiScale)
                    color: KestruneTheme.palette.muted
                }
            }
            ThinkingDots {
                id: dots
                visible: row.kind === "thinking"
                color: KestruneTheme.palette.muted
            }
            // The "Earlier" disclosure and the tool group headers.
            RowLayout {
                id: header
                objectName: row.kind === "earlier" ? "TranscriptEarlierButton" : "TranscriptToolGroupHeader"
                visible: row.kind === "earlier" || row.kind === "toolGroup"
                width: parent.width
                spacing: 4
                Symbol {
                    visible: row.kind === "toolGroup"
                    name: "wrench.adjustable"
                    size: 11
                    color: KestruneTheme.palette.muted
                }
                Text {
                    objectName: "TranscriptDisclosureText"
                    text: row.kind === "earlier" ? "Earlier · " + row.count + " messages"
                                                 : row.count + " tool" + (row.count === 1 ? "" : "s")
                    font.family: row.kind === "toolGroup" ? "monospace" : ""
                    color: KestruneTheme.palette.muted
                }
                Symbol { name: row.expanded ? "chevron.down" : "chevron.right"; size: 9; color: KestruneTheme.palette.muted }
                Item { Layout.fillWidth: true }
                Accessible.role: Accessible.Button
                Accessible.description: row.kind === "toolGroup" ? (row.expanded ? "Collapse tool activity" : "Expand tool activity") : ""
                TapHandler {
                    enabled: header.visible
                    onTapped: row.kind === "earlier" ? list.controller.toggleEarlier() : list.controller.toggleToolGroup(row.rowID)
                }
            }
        }
    }
}
