// The card under a paused run's node: why it stopped, the gate's failure and the ways on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: card
    required property WorkflowCanvasController controller
    required property var view
    readonly property var pal: KestruneTheme.palette
    readonly property var st: KestruneTheme.status

    objectName: "WorkflowPausedRunCard"
    visible: !!view.paused
    x: view.pausedX || 0
    y: view.pausedY || 0
    width: 340
    height: column.implicitHeight + 24
    radius: 11
    color: KestruneTheme.faded(pal.elevated, 0.97)
    border.color: KestruneTheme.faded(st.blocked, 0.8)
    border.width: 1.5
    // Clicks on the card stay on the card.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }

    ColumnLayout {
        id: column
        x: 12; y: 12
        width: parent.width - 24
        spacing: 8
        RowLayout {
            spacing: 4
            Symbol { name: "pause.circle.fill"; size: 12; color: card.st.blocked }
            Text {
                objectName: "WorkflowPausedHeadline"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: card.view.pausedHeadline || ""
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: card.pal.textPrimary
            }
        }
        ScrollView {
            visible: (card.view.pausedFailure || "") !== ""
            Layout.fillWidth: true
            // Every line the text wraps to, up to a scrolling limit.
            Layout.preferredHeight: Math.min(failureText.contentHeight + 6, 110)
            TextEdit {
                id: failureText
                objectName: "WorkflowPausedFailure"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                width: column.width
                text: card.view.pausedFailure || ""
                font: KestruneTheme.fonts.mono(10)
                color: card.st.error
            }
        }
        // The ways on, then the way out on a line of its own: four buttons do not fit one line.
        RowLayout {
            visible: !card.view.pausedDraft
            spacing: 8
            Button { objectName: "WorkflowPausedRetry"; text: "Retry"; highlighted: true; enabled: !card.view.pausedBusy; onClicked: card.controller.retryPaused(null) }
            Button { objectName: "WorkflowPausedEditTask"; text: "Edit task and retry"; enabled: !card.view.pausedBusy; onClicked: card.controller.editPausedTask() }
            Button { objectName: "WorkflowPausedSkip"; text: "Skip"; enabled: !card.view.pausedBusy; onClicked: card.controller.skipPaused() }
        }
        RowLayout {
            visible: !card.view.pausedDraft
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button { objectName: "WorkflowPausedCancelRun"; text: "Cancel run"; onClicked: card.controller.cancelPausedRun() }
        }
        ColumnLayout {
            visible: !!card.view.pausedDraft
            spacing: 8
            InspectorTextEditor {
                id: draftBox
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                editorName: "WorkflowPausedTaskEditor"
                onEdited: (text) => card.controller.setPausedTaskDraft(text)
                onVisibleChanged: if (visible) {
                    text = card.view.pausedDraftText || ""
                    editor.forceActiveFocus()
                    editor.cursorPosition = editor.length
                }
            }
            RowLayout {
                spacing: 8
                Button { objectName: "WorkflowPausedSaveRetry"; text: "Save and retry"; highlighted: true; enabled: !card.view.pausedBusy; onClicked: card.controller.retryPaused(draftBox.editor.text) }
                Button { objectName: "WorkflowPausedCancelEdit"; text: "Cancel"; onClicked: card.controller.cancelPausedTask() }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
