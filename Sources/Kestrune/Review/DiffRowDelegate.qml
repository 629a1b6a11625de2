// One row of the diff list: a file title, a hunk header (with the comment button while current)
// or a line on its tint; the last line of the current hunk carries the comment composer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: row
    required property var controller
    required property string rowKind
    required property string rowText
    required property int lineKind
    required property int fileIndex
    required property int hunkIndex
    required property bool lastOfHunk

    readonly property var pal: KestruneTheme.palette
    readonly property var st: KestruneTheme.status
    readonly property bool current: hunkIndex >= 0 && controller.currentFile === fileIndex && controller.currentHunkInFile === hunkIndex
    readonly property bool showsComposer: current && lastOfHunk && controller.composerVisible
    readonly property color outline: KestruneTheme.faded(pal.accent, 0.7)

    implicitHeight: line.height + (composerLoader.active ? composerLoader.height : 0) + (lastOfHunk ? 4 : 0)
                    + (rowKind === "hunk" ? 4 : 0)

    TapHandler {
        onTapped: {
            if (row.hunkIndex >= 0) row.controller.selectHunk(row.fileIndex, row.hunkIndex)
            if (row.ListView.view && row.ListView.view.focusTarget) row.ListView.view.focusTarget.forceActiveFocus()
        }
    }

    // The current hunk's outline, drawn piecewise by its rows.
    Rectangle { visible: row.current; x: 0; width: 1; height: parent.height; color: row.outline }
    Rectangle { visible: row.current; x: parent.width - 1; width: 1; height: parent.height; color: row.outline }
    Rectangle { visible: row.current && row.rowKind === "hunk"; width: parent.width; height: 1; color: row.outline }
    Rectangle { visible: row.current && row.lastOfHunk; y: parent.height - 1; width: parent.width; height: 1; color: row.outline }

    Rectangle {
        id: line
        x: row.rowKind === "file" ? 0 : 4
        y: row.rowKind === "hunk" ? 4 : 0
        width: parent.width - 2 * x
        height: text.implicitHeight + (row.rowKind === "line" ? 0 : row.rowKind === "file" ? 6 : 4)
        color: row.lineKind === 1 ? KestruneTheme.faded(row.st.done, 0.08)
             : row.lineKind === 2 ? KestruneTheme.faded(row.st.error, 0.08) : "transparent"
        Text {
            id: text
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            text: row.rowText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: KestruneTheme.fonts.mono(12, row.rowKind === "file" ? Font.DemiBold : Font.Normal)
            color: row.rowKind === "file" ? row.pal.accent
                 : row.rowKind === "hunk" ? row.pal.muted
                 : row.lineKind === 1 ? row.st.done : row.lineKind === 2 ? row.st.error : row.pal.textSecondary
        }
        Item {
            objectName: "DiffCommentButton"
            visible: row.current && row.rowKind === "hunk" && !row.controller.composerVisible && row.controller.reviewTargetName.length > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 20; height: 20
            Accessible.role: Accessible.Button
            Accessible.name: "Comment on this hunk"
            ToolTip.text: "Comment on this hunk (c)"
            ToolTip.visible: commentHover.hovered
            ToolTip.delay: KestruneTheme.toolTipDelay
            Symbol { anchors.centerIn: parent; name: "text.bubble"; size: 11; color: row.pal.accent }
            HoverHandler { id: commentHover }
            TapHandler { onTapped: row.controller.openComposer() }
        }
    }

    Loader {
        id: composerLoader
        active: row.showsComposer
        y: line.y + line.height
        x: 8
        width: parent.width - 16
        sourceComponent: ColumnLayout {
            spacing: 6
            Item { Layout.preferredHeight: 4 }
            TextArea {
                id: editor
                objectName: "DiffCommentEditor"
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                font: KestruneTheme.fonts.mono(12)
                wrapMode: TextEdit.Wrap
                text: row.controller.commentText
                onTextChanged: if (text !== row.controller.commentText) row.controller.commentText = text
                background: Rectangle { radius: 7; color: "transparent"; border.width: 1; border.color: row.pal.border }
                Component.onCompleted: forceActiveFocus()
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Escape) { row.controller.closeComposer(); event.accepted = true }
                    else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.MetaModifier)) {
                        row.controller.sendComment(); event.accepted = true
                    }
                }
            }
            RowLayout {
                spacing: 8
                Label {
                    visible: row.controller.reviewTargetName.length > 0
                    text: "\u2192 " + row.controller.reviewTargetName
                    font: KestruneTheme.fonts.body(11)
                    color: row.pal.muted
                }
                Item { Layout.fillWidth: true }
                Button { objectName: "DiffCommentCancel"; text: "Cancel"; onClicked: row.controller.closeComposer() }
                Button {
                    objectName: "DiffCommentSend"
                    text: "Send"
                    enabled: row.controller.canSend
                    onClicked: row.controller.sendComment()
                }
            }
        }
    }
}
