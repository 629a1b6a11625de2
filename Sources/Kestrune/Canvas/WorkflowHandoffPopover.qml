// What travelled along a link in the shown run: who handed to whom, how long it took, the
// output verbatim, and the pane the source agent ran in.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Popup {
    id: popover
    required property WorkflowCanvasController controller
    required property var view
    readonly property var pal: KestruneTheme.palette

    objectName: "WorkflowHandoffPopover"
    visible: !!view.handoff
    x: Math.max(0, Math.min((view.handoffX || 0) - width / 2, parent.width - width))
    y: Math.min((view.handoffY || 0) + 8, Math.max(0, parent.height - height))
    width: 380
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (view.handoff) controller.closeHandoff()
    background: PopupBackground { radius: 10 }

    ColumnLayout {
        width: parent.width
        spacing: 8
        RowLayout {
            spacing: 6
            Text { text: popover.view.handoffFrom || ""; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: popover.pal.textPrimary }
            Symbol { name: "arrow.right"; size: 10; color: popover.pal.textSecondary }
            Text { text: popover.view.handoffTo || ""; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: popover.pal.textPrimary }
            Item { Layout.fillWidth: true }
            Text { text: popover.view.handoffDuration || ""; font: KestruneTheme.fonts.mono(10); color: popover.pal.muted }
        }
        Text {
            visible: !!popover.view.handoffFailed
            text: "This agent failed \u2014 nothing traveled downstream."
            font: KestruneTheme.fonts.body(11)
            color: KestruneTheme.status.error
        }
        ScrollView {
            visible: !popover.view.handoffFailed && !!popover.view.handoffHasOutput
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(output.implicitHeight, 260)
            TextEdit {
                id: output
                objectName: "WorkflowHandoffOutput"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                width: 352
                text: popover.view.handoffOutput || ""
                textFormat: TextEdit.PlainText
                font: KestruneTheme.fonts.mono(10)
                color: popover.pal.textPrimary
            }
        }
        Button { visible: !!popover.view.handoffPane; text: "Open pane"; onClicked: popover.controller.openHandoffPane() }
    }
}
