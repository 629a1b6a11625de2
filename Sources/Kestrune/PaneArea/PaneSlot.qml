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

    // The kinds few windows show (diff, browser, memory graph, workflow canvas) are in a file of
    // their own: their views, and the modules those import, load with the first such pane.
    readonly property string otherKind: values.host === PaneSlotModel.Agent ? ""
                                      : values.kind === "diff" && parts.diff ? "diff"
                                      : values.host === PaneSlotModel.Later && values.kind === "browser" ? "browser"
                                      : values.host === PaneSlotModel.Later && values.kind === "graph" ? "graph"
                                      : values.kind === "workflow" && parts.canvas ? "workflow" : ""
    Loader {
        anchors.fill: parent
        active: slot.otherKind === ""
        sourceComponent: slot.values.host === PaneSlotModel.Agent ? agentPane : placeholder
    }
    Loader {
        id: otherKindLoader
        anchors.fill: parent
        function show() {
            if (slot.otherKind === "") source = ""
            else setSource("PaneSlotOtherKind.qml", { "slot": slot, "grip": gripComponent, "kind": slot.otherKind })
        }
        Connections { target: slot; function onOtherKindChanged() { otherKindLoader.show() } }
        Component.onCompleted: show()
    }
    Component {
        id: agentPane
        AgentPaneView {
            controller: slot.controller.paneController(slot.itemKey)
            terminalItem: slot.controller.terminalItem(slot.itemKey)
            headerAccessory: gripComponent
            chatView: controller && controller.isChat ? slot.chatPaneView() : null
            accent: slot.pal.accent
            panel: slot.pal.panel
            muted: slot.pal.muted
            textPrimary: slot.pal.textPrimary
            textSecondary: slot.pal.textSecondary
            border: slot.pal.border
            uiScale: slot.pal.uiScale
            terminalBackground: slot.pal.terminalBackground
            terminalOpacity: slot.pal.terminalOpacity
            statusColors: ({ "idle": slot.pal.idle, "running": slot.pal.running, "blocked": slot.pal.blocked, "done": slot.pal.done, "failed": slot.pal.failed })
        }
    }
    // The chat form's view loads with the first pane shown as a chat.
    readonly property var loaded: ({})
    function chatPaneView() {
        if (!loaded.chat) loaded.chat = Qt.createComponent("../ChatPanes/ChatPaneView.qml")
        return loaded.chat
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
        Loader {
            anchors.fill: parent
            active: dropArea.highlighted
            sourceComponent: Rectangle {
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(slot.pal.accent.r, slot.pal.accent.g, slot.pal.accent.b, 0.85)
            }
        }
    }

    // The dashed outline of the pane being dragged; made while it is.
    Loader {
        anchors.fill: parent
        anchors.margins: 2
        active: slot.values.dragged
        sourceComponent: Rectangle {
            color: "transparent"
            radius: 7
            border.width: 1.5
            border.color: Qt.rgba(slot.pal.accent.r, slot.pal.accent.g, slot.pal.accent.b, 0.6)
        }
    }
}
