// The board conversion sheet: what turning a stage board into connections changes, or why the
// board cannot be turned. It changes nothing itself: Convert and Cancel go to the board editor.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "WorkflowConvertSheetView"
    // The compiler's notes in order, and its refusal ("" when it gave none, or gave no result).
    property var notes: []
    property string refusal: ""
    readonly property var pal: KestruneTheme.palette
    readonly property bool refused: refusal !== ""
    signal convert()
    signal cancel()

    implicitWidth: 420 - 32
    implicitHeight: column.implicitHeight
    focus: true
    ThemedPalette { target: root }

    Keys.onReturnPressed: if (!root.refused) root.convert()
    Keys.onEnterPressed: if (!root.refused) root.convert()

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        Text { text: "Convert to connections"; font: KestruneTheme.fonts.body(18, Font.DemiBold); color: root.pal.textPrimary }
        Text {
            objectName: "ConvertRefusal"
            visible: root.refused
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.refusal
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.status.blocked
        }
        Text {
            objectName: "ConvertIntro"
            visible: !root.refused
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "The stages become connections between the same agents. What changes:"
            font: KestruneTheme.fonts.body(13)
            color: root.pal.textSecondary
        }
        Repeater {
            model: root.refused ? [] : root.notes
            delegate: RowLayout {
                required property string modelData
                objectName: "ConvertNote"
                Layout.fillWidth: true
                spacing: 6
                Text { Layout.alignment: Qt.AlignTop; text: "\u2022"; font: KestruneTheme.fonts.body(13); color: root.pal.muted }
                Text {
                    objectName: "ConvertNoteText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    wrapMode: Text.Wrap
                    text: modelData
                    font: KestruneTheme.fonts.body(13)
                    color: root.pal.textPrimary
                }
            }
        }
        Text {
            objectName: "ConvertFooter"
            visible: !root.refused
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "This cannot be undone from here. A run in flight is unaffected."
            font: KestruneTheme.fonts.body(11)
            color: root.pal.muted
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button { objectName: "ConvertCancel"; text: "Cancel"; onClicked: root.cancel() }
            Button {
                objectName: "ConvertConfirm"
                visible: !root.refused
                text: "Convert"
                highlighted: true
                onClicked: root.convert()
            }
        }
    }
}
