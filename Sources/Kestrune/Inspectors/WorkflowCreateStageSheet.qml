// The create-stage sheet: tick the agents that take part, pick the kind and give an optional
// label. The ticks, kind and label belong to the board editor, which makes the stage on Create.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "WorkflowCreateStageSheetView"
    // Rows of {id, persona, profileID, isLead, hasAgent, picked}, in board order.
    property var agents: []
    property int kind: 0
    property string label: ""
    readonly property var pal: KestruneTheme.palette
    readonly property int chosen: WorkflowCreateStageTexts.chosenCount(agents)
    readonly property bool canCreate: WorkflowCreateStageTexts.canCreate(chosen)
    signal toggled(string nodeID)
    signal kindChosen(int kind)
    signal labelEdited(string label)
    signal create()
    signal cancel()

    implicitWidth: 380 - 48
    implicitHeight: column.implicitHeight
    ThemedPalette { target: root }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        Text { text: "Create stage"; font: KestruneTheme.fonts.body(18, Font.DemiBold); color: root.pal.textPrimary }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Pick the agents that take part. A stage runs them together."
            font: KestruneTheme.fonts.body(13)
            color: root.pal.textSecondary
        }

        ScrollView {
            id: list
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(180, agentColumn.implicitHeight)
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: agentColumn.implicitHeight > 180 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ColumnLayout {
                id: agentColumn
                width: list.availableWidth
                spacing: 4
                Text {
                    visible: root.agents.length === 0
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "This board has no enabled agents yet. Add one first."
                    font: KestruneTheme.fonts.body(13)
                    color: root.pal.muted
                }
                Repeater {
                    model: root.agents
                    delegate: ThemedCheckBox {
                        id: box
                        required property var modelData
                        objectName: "CreateStageAgent_" + modelData.id
                        // A box without text has its indicator centred over the row; with it the
                        // indicator keeps to the left, and the name is what is read out.
                        text: modelData.hasAgent ? modelData.persona : modelData.id
                        checked: modelData.picked
                        onToggled: root.toggled(modelData.id)
                        // The row sits beside the indicator, as the style's own label does.
                        contentItem: Item {
                            implicitWidth: agentRow.implicitWidth + box.indicator.width + box.spacing
                            implicitHeight: agentRow.implicitHeight
                            RowLayout {
                                id: agentRow
                                x: box.indicator.width + box.spacing
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                Text {
                                    objectName: "CreateStageAgentName"
                                    text: box.text
                                    font: KestruneTheme.fonts.body(13)
                                    color: root.pal.textPrimary
                                }
                                Text {
                                    text: box.modelData.hasAgent ? box.modelData.profileID : ""
                                    font: KestruneTheme.fonts.mono(12)
                                    color: root.pal.muted
                                }
                                Text {
                                    objectName: "CreateStageLead"
                                    visible: box.modelData.hasAgent && box.modelData.isLead
                                    text: "LEAD"
                                    font: KestruneTheme.fonts.body(10, Font.DemiBold)
                                    color: root.pal.accent
                                }
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Text { text: "Kind"; font: KestruneTheme.fonts.body(13); color: root.pal.textPrimary; Layout.preferredWidth: 56 }
            ComboBox {
                objectName: "CreateStageKind"
                Layout.fillWidth: true
                model: ["Delegate", "Debate", "Review"]
                currentIndex: root.kind
                onActivated: (i) => root.kindChosen(i)
            }
        }
        Text {
            objectName: "CreateStageHint"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: WorkflowCreateStageTexts.hint(root.kind, root.chosen)
            font: KestruneTheme.fonts.body(12)
            color: WorkflowCreateStageTexts.hintBlocked(root.chosen) ? KestruneTheme.status.blocked : root.pal.muted
        }
        TextField {
            objectName: "CreateStageLabel"
            Layout.fillWidth: true
            placeholderText: "Label (optional)"
            text: root.label
            onTextEdited: root.labelEdited(text)
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button { objectName: "CreateStageCancel"; text: "Cancel"; onClicked: root.cancel() }
            Button {
                objectName: "CreateStageCreate"
                text: "Create"
                highlighted: true
                enabled: root.canCreate
                onClicked: if (root.canCreate) root.create()
            }
        }
    }
}
