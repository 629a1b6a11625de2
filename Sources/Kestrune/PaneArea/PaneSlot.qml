// One pane of the shown tab at the frame the controller laid out: the agent pane view with its
// terminal item, or the placeholder of a pane kind a later version shows.
import QtQuick
import Kestrune
import "../Panes"
import "../Review"

Item {
    id: slot
    objectName: "PaneSlot"
    required property string itemKey
    required property var values
    // The slot's controllers, made by the pane area with the slot.
    required property PaneSlotParts parts
    required property MainPanelController controller
    required property var pal

    x: values.x
    y: values.y
    width: values.width
    height: values.height
    z: values.dragged ? 1 : 0
    opacity: values.dragged ? 0.35 : 1
    clip: true
    Behavior on opacity { enabled: !slot.controller.reduceMotion; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

    Component {
        id: gripComponent
        Row {
            spacing: 6
            PaneDragGrip { paneID: slot.itemKey; tabID: slot.values.tabID; canDrag: slot.values.canDrag; controller: slot.controller; pal: slot.pal }
            Loader {
                id: checkpointsLoader
                anchors.verticalCenter: parent.verticalCenter
                readonly property var checkpoints: slot.values.host === PaneSlotModel.Agent ? slot.parts.checkpoints : null
                active: checkpoints !== null
                sourceComponent: CheckpointsButton { controller: checkpointsLoader.checkpoints }
            }
            Loader {
                id: pillLoader
                anchors.verticalCenter: parent.verticalCenter
                readonly property var progress: slot.controller.progressPills[slot.itemKey]
                active: progress !== undefined
                sourceComponent: PaneProgressPill { progress: pillLoader.progress; pal: slot.pal }
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: slot.values.host === PaneSlotModel.Agent ? agentPane
                       : slot.values.kind === "diff" && slot.parts.diff ? diffPane
                       : slot.values.host === PaneSlotModel.Later && slot.values.kind === "browser" ? browserPane
                       : slot.values.host === PaneSlotModel.Later && slot.values.kind === "graph" ? graphPane
                       : slot.values.kind === "workflow" && slot.parts.canvas ? workflowPane : placeholder
    }
    Component {
        id: diffPane
        DiffPaneView {
            controller: slot.parts.diff
            grip: gripComponent
            onCloseRequested: slot.controller.closePane(slot.itemKey)
            TapHandler { onTapped: slot.controller.selectPane(slot.itemKey) }
        }
    }
    Component {
        id: browserPane
        BrowserPaneView {
            paneID: slot.itemKey
            controller: slot.controller.windowModel.browserController(slot.itemKey)
            initialURL: slot.controller.windowModel.browserInitialURL(slot.itemKey)
            grip: gripComponent
            onClose: slot.controller.closePane(slot.itemKey)
            onViewPressed: slot.controller.selectPane(slot.itemKey)
        }
    }
    // The graph's web engine starts only when a graph pane is first shown.
    Component {
        id: graphPane
        MemoryGraphView {
            paneID: slot.itemKey
            controller: slot.controller.windowModel.graphController(slot.itemKey)
            workspacePath: slot.controller.windowModel.selectedWorkspacePath
            closable: true
            grip: gripComponent
            onClose: slot.controller.closePane(slot.itemKey)
            onPagePressed: slot.controller.selectPane(slot.itemKey)
            TapHandler { onTapped: slot.controller.selectPane(slot.itemKey) }
        }
    }
    Component {
        id: workflowPane
        WorkflowCanvasView {
            controller: slot.parts.canvas
            agentInspectorView: agentInspectorPane
            stageInspectorView: stageInspectorPane
            createStageView: createStagePane
            convertView: convertPane
            TapHandler { onTapped: slot.controller.selectPane(slot.itemKey) }
        }
    }
    Component {
        id: agentInspectorPane
        WorkflowAgentInspectorView {}
    }
    Component {
        id: stageInspectorPane
        WorkflowStageInspectorView {}
    }
    Component {
        id: createStagePane
        WorkflowCreateStageSheet {}
    }
    Component {
        id: convertPane
        WorkflowConvertSheet {}
    }
    Component {
        id: agentPane
        AgentPaneView {
            controller: slot.controller.paneController(slot.itemKey)
            terminalItem: slot.controller.terminalItem(slot.itemKey)
            headerAccessory: gripComponent
            chatView: chatPaneView
            accent: slot.pal.accent
            panel: slot.pal.panel
            muted: slot.pal.muted
            textPrimary: slot.pal.textPrimary
            textSecondary: slot.pal.textSecondary
            border: slot.pal.border
            uiScale: slot.pal.uiScale
            terminalBackground: slot.pal.terminalBackground
            terminalOpacity: slot.pal.terminalOpacity
            statusColors: ({ "idle": slot.pal.idle, "running": slot.pal.running, "blocked": slot.pal.blocked, "done": slot.pal.done })
        }
    }
    Component {
        id: chatPaneView
        ChatPaneView {}
    }
    Component {
        id: placeholder
        PaneKindPlaceholder {
            paneID: slot.itemKey
            values: slot.values
            controller: slot.controller
            pal: slot.pal
            grip: gripComponent
        }
    }

    // Files and images dropped onto the terminal, below the header.
    PaneTerminalDropArea {
        id: dropArea
        objectName: "PaneTerminalDropArea"
        visible: slot.values.host === PaneSlotModel.Agent
        anchors.fill: parent
        anchors.topMargin: 34
        paneID: slot.itemKey
        controller: slot.controller
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: dropArea.highlighted ? 2 : 0
            border.color: Qt.rgba(slot.pal.accent.r, slot.pal.accent.g, slot.pal.accent.b, 0.85)
        }
    }

    // The dashed outline of the pane being dragged.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        visible: slot.values.dragged
        color: "transparent"
        radius: 7
        border.width: 1.5
        border.color: Qt.rgba(slot.pal.accent.r, slot.pal.accent.g, slot.pal.accent.b, 0.6)
    }
}
