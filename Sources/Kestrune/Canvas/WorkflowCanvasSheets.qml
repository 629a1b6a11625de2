// The board editor's sheets and popovers: adding an agent or a context source, creating a
// stage, the agent and stage inspectors, renaming a board and editing its task, the dry run, the
// stage-board conversion and the question before a board is deleted. Each shows while its flag
// in the controller's view is set (the inspectors while their model is there); the content of
// the stage, inspector and conversion sheets is the views handed in.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: sheets
    required property WorkflowCanvasController controller
    required property var view
    required property Item agentAnchor
    required property Item taskAnchor
    property Component agentInspectorView: null
    property Component stageInspectorView: null
    property Component createStageView: null
    property Component convertView: null
    readonly property var pal: KestruneTheme.palette
    anchors.fill: parent

    component Sheet: Popup {
        id: sheet
        property string flag
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: 24
        closePolicy: Popup.CloseOnEscape
        onClosed: if (sheets.view[flag]) sheets.controller.setFlag(flag, false)
        background: Rectangle { radius: 12; color: sheets.pal.background; border.color: sheets.pal.border }
    }
    // A handed-in view made with its inputs while they are set; its done() closes the inspector.
    component Hosted: Item {
        id: host
        property Component view: null
        property var inputs: null
        property Item item: null
        implicitWidth: item ? item.implicitWidth : 0
        implicitHeight: item ? item.implicitHeight : 0
        function rebuild() {
            if (item) {
                item.destroy()
                item = null
            }
            if (!view || !inputs) return
            item = view.createObject(host, inputs)
            if (!item) return
            item.anchors.fill = host
            item.done.connect(() => sheets.controller.closeInspector())
            item.forceActiveFocus()
        }
        onInputsChanged: rebuild()
        onViewChanged: rebuild()
    }
    component Title: Text { font: KestruneTheme.fonts.body(18, Font.DemiBold); color: sheets.pal.textPrimary }

    Popup {
        id: addAgent
        objectName: "WorkflowAddAgentPopover"
        parent: sheets.agentAnchor
        y: sheets.agentAnchor.height + 6
        visible: !!sheets.view.showAddAgent
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: if (sheets.view.showAddAgent) sheets.controller.setFlag("showAddAgent", false)
        background: PopupBackground { radius: 10 }
        ColumnLayout {
            spacing: 12
            Text { text: "Add agent"; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: sheets.pal.textPrimary }
            ComboBox {
                objectName: "WorkflowAddAgentProfile"
                Layout.preferredWidth: 180
                model: sheets.view.profiles || []
                textRole: "name"
                valueRole: "id"
                currentIndex: Math.max(0, indexOfValue(sheets.view.addAgentProfileID))
                onActivated: sheets.controller.setAddAgentProfile(currentValue)
            }
            ComboBox {
                objectName: "WorkflowAddAgentModel"
                Layout.preferredWidth: 180
                model: sheets.view.models || []
                textRole: "label"
                valueRole: "token"
                currentIndex: Math.max(0, indexOfValue(sheets.view.addAgentModel))
                onActivated: sheets.controller.setAddAgentModel(currentValue)
            }
            Button { objectName: "WorkflowAddToCanvas"; text: "Add to canvas"; highlighted: true; onClicked: sheets.controller.addAgentNode() }
        }
    }

    Sheet {
        flag: "showAddContext"
        objectName: "WorkflowAddContextSheet"
        visible: !!sheets.view.showAddContext
        onOpened: { contextTitle.text = ""; contextURL.text = ""; contextTitle.forceActiveFocus() }
        // Sized by what it holds: a sheet takes its size from the content's implicit size.
        ColumnLayout {
            spacing: 12
            Title { text: "Add context" }
            TextField { id: contextTitle; objectName: "WorkflowContextTitle"; Layout.fillWidth: true; Layout.preferredWidth: 312; placeholderText: "Title" }
            TextField { id: contextURL; objectName: "WorkflowContextURL"; Layout.fillWidth: true; placeholderText: "URL or path" }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: "Cancel"; onClicked: sheets.controller.setFlag("showAddContext", false) }
                Button {
                    objectName: "WorkflowContextAdd"
                    text: "Add"; highlighted: true
                    enabled: contextTitle.text.replace(/^[ \t]+|[ \t]+$/g, "") !== "" && contextURL.text.replace(/^[ \t]+|[ \t]+$/g, "") !== ""
                    onClicked: sheets.controller.addContextNode(contextTitle.text, contextURL.text)
                }
            }
        }
    }

    Sheet {
        flag: "showCreateStage"
        objectName: "WorkflowCreateStageSheet"
        visible: !!sheets.view.showCreateStage && !!sheets.createStageView
        Loader {
            id: createStage
            active: !!sheets.view.showCreateStage
            sourceComponent: sheets.createStageView
            onLoaded: {
                item.agents = Qt.binding(() => sheets.view.stageAgents || [])
                item.kind = Qt.binding(() => sheets.view.stageKind || 0)
                item.label = Qt.binding(() => sheets.view.stageLabel || "")
            }
        }
        Connections {
            target: createStage.item
            ignoreUnknownSignals: true
            function onToggled(nodeID) { sheets.controller.toggleStageParticipant(nodeID) }
            function onKindChosen(kind) { sheets.controller.setNewStageKind(kind) }
            function onLabelEdited(label) { sheets.controller.setNewStageLabel(label) }
            function onCreate() { sheets.controller.createStage() }
            function onCancel() { sheets.controller.setFlag("showCreateStage", false) }
        }
    }

    // The inspectors: closing the sheet in any way other than Save leaves the board untouched.
    Sheet {
        objectName: "WorkflowAgentInspectorSheet"
        visible: !!sheets.controller.agentInspector && !!sheets.agentInspectorView
        onClosed: sheets.controller.closeInspector()
        Hosted {
            view: sheets.agentInspectorView
            inputs: sheets.controller.agentInspector ? { inspector: sheets.controller.agentInspector } : null
        }
    }
    Sheet {
        objectName: "WorkflowStageInspectorSheet"
        visible: !!sheets.controller.stageInspector && !!sheets.stageInspectorView
        onClosed: sheets.controller.closeInspector()
        Hosted {
            view: sheets.stageInspectorView
            inputs: sheets.controller.stageInspector ? { inspector: sheets.controller.stageInspector } : null
        }
    }

    Sheet {
        flag: "showBoardRename"
        objectName: "WorkflowRenameSheet"
        visible: !!sheets.view.showBoardRename
        onOpened: { renameField.text = sheets.view.boardName; renameField.forceActiveFocus() }
        ColumnLayout {
            spacing: 12
            Title { text: "Rename board" }
            TextField { id: renameField; objectName: "WorkflowRenameField"; Layout.fillWidth: true; Layout.preferredWidth: 272; placeholderText: "Name" }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: "Cancel"; onClicked: sheets.controller.setFlag("showBoardRename", false) }
                Button { objectName: "WorkflowRenameSave"; text: "Save"; highlighted: true; onClicked: sheets.controller.renameBoard(renameField.text) }
            }
        }
    }

    Popup {
        objectName: "WorkflowTaskEditor"
        parent: sheets.taskAnchor
        y: sheets.taskAnchor.height + 6
        visible: !!sheets.view.showTaskEditor
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onOpened: {
            taskBox.text = sheets.view.task
            taskBox.editor.text = sheets.view.task
            taskBox.editor.forceActiveFocus()
            taskBox.editor.cursorPosition = taskBox.editor.length
        }
        // Every way of closing commits what was typed.
        onClosed: if (sheets.view.showTaskEditor) sheets.controller.commitTask(taskBox.editor.text)
        background: PopupBackground { radius: 10 }
        ColumnLayout {
            spacing: 8
            Text { text: "Board task"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: sheets.pal.textPrimary }
            Text { text: "Rides every agent's brief on this board."; font: KestruneTheme.fonts.body(11); color: sheets.pal.muted }
            // A long task scrolls inside the box.
            InspectorTextEditor {
                id: taskBox
                Layout.preferredWidth: 320
                Layout.preferredHeight: 120
                editorName: "WorkflowTaskDraft"
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { objectName: "WorkflowTaskDone"; text: "Done"; highlighted: true; onClicked: sheets.controller.commitTask(taskBox.editor.text) }
            }
        }
    }

    Sheet {
        flag: "showDryRun"
        objectName: "WorkflowDryRunSheet"
        visible: !!sheets.view.showDryRun
        width: 560
        height: 560
        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Title { text: "Dry run" }
            Text { text: "Nothing is launched. This is what Run would do."; font: KestruneTheme.fonts.body(11); color: sheets.pal.muted }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                TextEdit {
                    objectName: "WorkflowDryRunText"
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: sheets.view.dryRunText || ""
                    font: KestruneTheme.fonts.mono(11)
                    color: sheets.pal.textPrimary
                }
            }
            RowLayout {
                Button { objectName: "WorkflowDryRunCopy"; text: "Copy"; enabled: !!sheets.view.hasPlan; onClicked: sheets.controller.copyDryRun() }
                Item { Layout.fillWidth: true }
                Button { text: "Done"; highlighted: true; onClicked: sheets.controller.setFlag("showDryRun", false) }
            }
        }
    }

    Sheet {
        flag: "showConvertBoard"
        objectName: "WorkflowConvertSheet"
        visible: !!sheets.view.showConvertBoard && !!sheets.convertView
        padding: 16
        Loader {
            id: convert
            active: !!sheets.view.showConvertBoard
            sourceComponent: sheets.convertView
            focus: true
            onLoaded: {
                item.notes = Qt.binding(() => sheets.view.convertNotes || [])
                item.refusal = Qt.binding(() => sheets.view.convertRefusal || "")
                item.forceActiveFocus()
            }
        }
        Connections {
            target: convert.item
            ignoreUnknownSignals: true
            function onConvert() { sheets.controller.convertBoardToLinkFlow() }
            function onCancel() { sheets.controller.setFlag("showConvertBoard", false) }
        }
    }

    Sheet {
        flag: "confirmDeleteBoard"
        objectName: "WorkflowDeleteBoardConfirm"
        visible: !!sheets.view.confirmDeleteBoard
        onClosed: if (sheets.view.confirmDeleteBoard) sheets.controller.answerDeleteBoard(false)
        ColumnLayout {
            spacing: 12
            Title { text: "Delete \u201C" + sheets.view.boardName + "\u201D?" }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: 340
                wrapMode: Text.WordWrap
                text: "The board and its run history are removed. A run in progress is cancelled."
                color: sheets.pal.textSecondary
                font: KestruneTheme.fonts.body(12)
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { objectName: "WorkflowDeleteBoardCancel"; text: "Cancel"; onClicked: sheets.controller.answerDeleteBoard(false) }
                Button { objectName: "WorkflowDeleteBoardConfirmButton"; text: "Delete"; highlighted: true; onClicked: sheets.controller.answerDeleteBoard(true) }
            }
        }
    }
}
