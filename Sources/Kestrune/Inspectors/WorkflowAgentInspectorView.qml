// The agent inspector: one agent node's profile, model, effort, persona, role preset and prompt,
// task, run priority and flags. Every value lives in the inspector's form; Save writes it into
// the board, Cancel and Escape leave the board as it was.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "WorkflowAgentInspectorView"
    required property WorkflowAgentInspector inspector
    readonly property var pal: KestruneTheme.palette
    // The sheet is done: after Save, or on Cancel.
    signal done()

    implicitWidth: 420 - 48
    implicitHeight: 660 - 48
    focus: true
    ThemedPalette { target: root }

    function save() {
        root.inspector.save()
        root.done()
    }
    Keys.onReturnPressed: save()
    Keys.onEnterPressed: save()

    component Caption: Text {
        font: KestruneTheme.fonts.body(11, Font.Medium)
        color: root.pal.muted
    }
    component RowLabel: Text {
        Layout.preferredWidth: 96
        font: KestruneTheme.fonts.body(13)
        color: root.pal.textPrimary
        elide: Text.ElideRight
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        ColumnLayout {
            spacing: 4
            Text { text: "Agent node"; font: KestruneTheme.fonts.body(18, Font.DemiBold); color: root.pal.textPrimary }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Launch profile, persona, and role for this canvas node."
                font: KestruneTheme.fonts.body(13)
                color: root.pal.muted
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // The form and its margins, all of it reachable.
            contentHeight: form.implicitHeight + 24
            clip: true
            background: Rectangle { radius: 8; color: KestruneTheme.faded(root.pal.surface, 0.35); border.color: root.pal.border }
            Component.onCompleted: contentItem.boundsBehavior = Flickable.StopAtBounds

            ColumnLayout {
                id: form
                width: scroll.availableWidth - 24
                x: 12
                y: 12
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Profile" }
                    ComboBox {
                        objectName: "AgentInspectorProfile"
                        Layout.fillWidth: true
                        model: root.inspector.profileNames
                        currentIndex: root.inspector.profileIndex
                        onActivated: (i) => root.inspector.chooseProfile(i)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Model" }
                    ComboBox {
                        objectName: "AgentInspectorModel"
                        visible: !root.inspector.customModelEditing
                        Layout.fillWidth: true
                        model: root.inspector.modelChoices
                        currentIndex: root.inspector.modelIndex
                        onActivated: (i) => root.inspector.chooseModel(i)
                    }
                    TextField {
                        objectName: "AgentInspectorModelField"
                        visible: root.inspector.customModelEditing
                        Layout.fillWidth: true
                        placeholderText: "Model"
                        text: root.inspector.model
                        onTextEdited: root.inspector.model = text
                        onVisibleChanged: if (visible) forceActiveFocus()
                    }
                    Button {
                        objectName: "AgentInspectorPresets"
                        visible: root.inspector.customModelEditing
                        text: "Presets"
                        onClicked: root.inspector.showPresets()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Effort" }
                    ComboBox {
                        objectName: "AgentInspectorEffort"
                        Layout.fillWidth: true
                        model: root.inspector.effortChoices
                        currentIndex: root.inspector.effortIndex
                        onActivated: (i) => root.inspector.chooseEffort(i)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Persona" }
                    TextField {
                        objectName: "AgentInspectorPersona"
                        Layout.fillWidth: true
                        placeholderText: "Persona"
                        text: root.inspector.persona
                        onTextEdited: root.inspector.persona = text
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    RowLabel { text: "Role preset" }
                    ComboBox {
                        objectName: "AgentInspectorRolePreset"
                        Layout.fillWidth: true
                        model: root.inspector.rolePresetChoices
                        currentIndex: root.inspector.rolePresetIndex
                        onActivated: (i) => root.inspector.chooseRolePreset(i)
                    }
                }

                Caption { text: "Task"; Layout.topMargin: 4 }
                InspectorTextEditor {
                    id: taskEditor
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(70, Math.min(120, taskEditor.editor.implicitHeight + 2))
                    editorName: "AgentInspectorTask"
                    text: root.inspector.task
                    onEdited: (text) => root.inspector.task = text
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "What this agent should do. A starting agent needs one (or a context node wired into it) or the run is refused."
                    font: KestruneTheme.fonts.body(11)
                    color: root.pal.muted
                }

                Caption { text: "System prompt"; Layout.topMargin: 4 }
                InspectorTextEditor {
                    id: promptEditor
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(90, Math.min(140, promptEditor.editor.implicitHeight + 2))
                    editorName: "AgentInspectorSystemPrompt"
                    text: root.inspector.systemPrompt
                    onEdited: (text) => root.inspector.systemPrompt = text
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Text {
                        objectName: "AgentInspectorPriorityLabel"
                        Layout.fillWidth: true
                        text: root.inspector.runPriorityLabel
                        font: KestruneTheme.fonts.body(13)
                        color: root.pal.textPrimary
                    }
                    RoundButton {
                        objectName: "AgentInspectorPriorityDown"
                        text: "\u2212"
                        flat: true
                        enabled: root.inspector.canLowerPriority
                        onClicked: root.inspector.stepRunPriority(-1)
                    }
                    RoundButton {
                        objectName: "AgentInspectorPriorityUp"
                        text: "+"
                        flat: true
                        enabled: root.inspector.canRaisePriority
                        onClicked: root.inspector.stepRunPriority(1)
                    }
                }
                Switch {
                    objectName: "AgentInspectorEnabled"
                    // In line with the labels above.
                    leftPadding: 0
                    text: "Enabled"
                    checked: root.inspector.enabled
                    onToggled: root.inspector.enabled = checked
                }
                Switch {
                    objectName: "AgentInspectorLead"
                    leftPadding: 0
                    text: "Lead"
                    checked: root.inspector.isLead
                    onToggled: root.inspector.isLead = checked
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button { objectName: "AgentInspectorCancel"; text: "Cancel"; onClicked: root.done() }
            Button { objectName: "AgentInspectorSave"; text: "Save"; highlighted: true; onClicked: root.save() }
        }
    }
}
