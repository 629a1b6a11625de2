// A pane of a kind few windows show, in the pane slot that made it: the diff, a web page, the
// memory graph or a workflow's canvas with its inspectors.
import QtQuick
import Kestrune
import "../Review"

Loader {
    id: root
    required property Item slot
    required property Component grip
    // "diff", "browser", "graph" or "workflow".
    required property string kind

    sourceComponent: kind === "diff" ? diffPane : kind === "browser" ? browserPane : kind === "graph" ? graphPane : workflowPane

    Component {
        id: diffPane
        DiffPaneView {
            controller: root.slot.parts.diff
            grip: root.grip
            onCloseRequested: root.slot.controller.closePane(root.slot.itemKey)
            TapHandler { onTapped: root.slot.controller.selectPane(root.slot.itemKey) }
        }
    }
    Component {
        id: browserPane
        BrowserPaneView {
            paneID: root.slot.itemKey
            controller: root.slot.controller.windowModel.browserController(root.slot.itemKey)
            initialURL: root.slot.controller.windowModel.browserInitialURL(root.slot.itemKey)
            grip: root.grip
            onClose: root.slot.controller.closePane(root.slot.itemKey)
            onViewPressed: root.slot.controller.selectPane(root.slot.itemKey)
        }
    }
    // The graph's web engine starts only when a graph pane is first shown.
    Component {
        id: graphPane
        MemoryGraphView {
            paneID: root.slot.itemKey
            controller: root.slot.controller.windowModel.graphController(root.slot.itemKey)
            workspacePath: root.slot.controller.windowModel.selectedWorkspacePath
            closable: true
            grip: root.grip
            onClose: root.slot.controller.closePane(root.slot.itemKey)
            onPagePressed: root.slot.controller.selectPane(root.slot.itemKey)
            TapHandler { onTapped: root.slot.controller.selectPane(root.slot.itemKey) }
        }
    }
    Component {
        id: workflowPane
        WorkflowCanvasView {
            controller: root.slot.parts.canvas
            agentInspectorView: agentInspectorPane
            stageInspectorView: stageInspectorPane
            createStageView: createStagePane
            convertView: convertPane
            TapHandler { onTapped: root.slot.controller.selectPane(root.slot.itemKey) }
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
}
