// The stage inspector: one stage's label, kind, instructions and attached context nodes. The
// values live in the inspector's copy; Save writes them into the board, Cancel and Escape leave
// the board as it was.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "WorkflowStageInspectorView"
    required property WorkflowStageInspector inspector
    readonly property var pal: KestruneTheme.palette
    // The sheet is done: after Save, or on Cancel.
    signal done()

    implicitWidth: 400 - 48
    implicitHeight: 480 - 48
    focus: true
    ThemedPalette { target: root }

    function save() {
        root.inspector.save()
        root.done()
    }
    Keys.onReturnPressed: save()
    Keys.onEnterPressed: save()

    component RowLabel: Text {
        Layout.preferredWidth: 72
        font: KestruneTheme.fonts.body(13)
        color: root.pal.textPrimary
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        ColumnLayout {
            spacing: 4
            Text { text: "Stage"; font: KestruneTheme.fonts.body(18, Font.DemiBold); color: root.pal.textPrimary }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Label, kind, brief, and attached context for this stage."
                font: KestruneTheme.fonts.body(13)
                color: root.pal.muted
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: form.implicitHeight
            clip: true
            Component.onCompleted: contentItem.boundsBehavior = Flickable.StopAtBounds

            ColumnLayout {
                id: form
                width: scroll.availableWidth
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Label" }
                    TextField {
                        objectName: "StageInspectorLabel"
                        Layout.fillWidth: true
                        placeholderText: "Label"
                        text: root.inspector.label
                        onTextEdited: root.inspector.label = text
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Kind" }
                    ComboBox {
                        objectName: "StageInspectorKind"
                        Layout.fillWidth: true
                        model: root.inspector.kindChoices
                        currentIndex: root.inspector.kindIndex
                        onActivated: (i) => root.inspector.chooseKind(i)
                    }
                }

                Text { text: "Instructions"; font: KestruneTheme.fonts.body(11, Font.Medium); color: root.pal.muted; Layout.topMargin: 4 }
                InspectorTextEditor {
                    id: instructionsEditor
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(100, Math.min(160, instructionsEditor.editor.implicitHeight + 2))
                    editorName: "StageInspectorInstructions"
                    text: root.inspector.instructions
                    onEdited: (text) => root.inspector.instructions = text
                }

                Text {
                    objectName: "StageInspectorNoContext"
                    visible: !root.inspector.hasContextNodes
                    text: "No context nodes on this board."
                    font: KestruneTheme.fonts.body(12)
                    color: root.pal.muted
                }
                Repeater {
                    model: root.inspector.contextNodes
                    delegate: Switch {
                        required property string nodeID
                        required property string title
                        required property bool attached
                        objectName: "StageInspectorContext_" + nodeID
                        leftPadding: 0
                        Layout.fillWidth: true
                        text: title
                        checked: attached
                        onToggled: root.inspector.setContextAttached(nodeID, checked)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button { objectName: "StageInspectorCancel"; text: "Cancel"; onClicked: root.done() }
            Button { objectName: "StageInspectorSave"; text: "Save"; highlighted: true; onClicked: root.save() }
        }
    }
}
