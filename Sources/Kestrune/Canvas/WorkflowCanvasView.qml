// The board editor of a workflow pane: the toolbar, a pannable and zoomable dotted canvas with
// the board's links, groups, stage pills and node cards, and the banners, card, bar and sheets
// over it. Every decision is the controller's; this file lays out and forwards input.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Kestrune

Rectangle {
    id: root
    objectName: "WorkflowCanvasView"
    required property WorkflowCanvasController controller
    // The views of the inspector sheets: they sit beside this folder, so whoever makes the pane
    // hands them in. Each takes its model or values and says when it is done.
    property Component agentInspectorView: null
    property Component stageInspectorView: null
    property Component createStageView: null
    property Component convertView: null
    readonly property var v: controller.view
    readonly property var pal: KestruneTheme.palette
    readonly property var st: KestruneTheme.status
    readonly property real zf: controller.zoom

    color: pal.backdrop
    Component.onCompleted: controller.bootstrap()
    Component.onDestruction: controller.pointerCancelled()
    ThemedPalette { target: root }

    function named(name) {
        switch (name) {
        case "running": return st.running
        case "done": return st.done
        case "error": return st.error
        case "blocked": return st.blocked
        case "idle": return st.idle
        case "accent": return pal.accent
        case "star": return pal.star
        case "muted": return pal.muted
        }
        return pal.textSecondary
    }
    function faded(c, a) { return KestruneTheme.faded(c, a) }

    component ToolbarButton: ToolButton {
        id: tb
        property string symbol: ""
        property string help: ""
        property color tint: root.pal.textPrimary
        property bool elides: false
        // The width that shows the whole label, whatever width the button is given.
        readonly property real naturalWidth: leftPadding + rightPadding + (symbol !== "" ? 16 : 0) + labelMetrics.advanceWidth
        TextMetrics { id: labelMetrics; font: tb.font; text: tb.text }
        flat: true
        implicitHeight: 24
        padding: 2
        font: KestruneTheme.fonts.body(12, Font.Medium)
        ToolTip.text: help
        ToolTip.visible: help !== "" && hovered
        ToolTip.delay: KestruneTheme.toolTipDelay
        contentItem: Row {
            spacing: 4
            Symbol { name: tb.symbol; size: 12; color: tb.enabled ? tb.tint : root.pal.muted; visible: tb.symbol !== ""; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: tb.text; font: tb.font; color: tb.enabled ? tb.tint : root.pal.muted; visible: tb.text !== ""
                anchors.verticalCenter: parent.verticalCenter
                // A long label (the board's task) ends in an ellipsis within the button's width.
                width: tb.elides ? Math.max(0, Math.min(labelMetrics.advanceWidth, tb.width - tb.leftPadding - tb.rightPadding - (tb.symbol !== "" ? 16 : 0)))
                                 : implicitWidth
                elide: tb.elides ? Text.ElideRight : Text.ElideNone
            }
        }
        background: Item {}
    }
    component Divider: Item {
        implicitWidth: 1; implicitHeight: 24
        Rectangle { anchors.centerIn: parent; width: 1; height: 18; color: root.faded(root.pal.border, 0.8) }
    }
    // The width every control but the task chip takes on the toolbar's first line, spacing included.
    function toolbarFixedWidth() {
        let w = 0
        for (let i = 0; i < toolbarFlow.children.length; ++i) {
            const c = toolbarFlow.children[i]
            if (c === toolbarSpacer || c === taskChip || !c.visible) continue
            w += c.width + toolbarFlow.spacing
        }
        return w + toolbarFlow.spacing
    }
    // The width the toolbar's leading controls take on one line, spacing included.
    function toolbarLeadWidth() {
        let w = 0
        for (let i = 0; i < toolbarFlow.children.length; ++i) {
            const c = toolbarFlow.children[i]
            if (c === toolbarSpacer || c === toolbarEnd || !c.visible) continue
            w += c.width + toolbarFlow.spacing
        }
        return w
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // MARK: toolbar
        Rectangle {
            objectName: "WorkflowCanvasToolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: toolbarFlow.implicitHeight + 12
            color: root.faded(root.pal.panel, 0.85)
            clip: true
            // One line when everything fits, the run controls kept at its end; in a narrow pane
            // the controls wrap onto further lines rather than going out of reach.
            Flow {
                id: toolbarFlow
                x: 12; y: 6
                width: parent.width - 24
                spacing: 8
                ToolbarButton {
                    id: boardPicker
                    objectName: "WorkflowBoardPicker"
                    symbol: "rectangle.stack"
                    text: root.v.boardName + "  \u25BE"
                    font: KestruneTheme.fonts.body(12, Font.DemiBold)
                    onClicked: boardMenu.popup(boardPicker, 0, boardPicker.height)
                    Menu {
                        id: boardMenu
                        objectName: "WorkflowBoardMenu"
                        // The boards always come first: a Repeater's later items would land after
                        // the actions, so each is inserted at its own index.
                        Instantiator {
                            model: root.v.boardNames
                            delegate: MenuItem {
                                required property int index
                                required property var modelData
                                objectName: "WorkflowBoardMenuBoard"
                                text: modelData
                                onTriggered: root.controller.selectBoard(index)
                            }
                            onObjectAdded: (index, object) => boardMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => boardMenu.removeItem(object)
                        }
                        MenuSeparator {}
                        MenuItem { text: "New board\u2026"; onTriggered: root.controller.createBoard() }
                        MenuItem {
                            text: "Rename\u2026"; visible: root.v.hasBoard; height: visible ? implicitHeight : 0
                            onTriggered: root.controller.setFlag("showBoardRename", true)
                        }
                        MenuItem {
                            objectName: "WorkflowDeleteBoard"
                            text: "Delete board"; visible: root.v.hasBoard; height: visible ? implicitHeight : 0
                            onTriggered: root.controller.requestDeleteBoard()
                        }
                    }
                }
                Divider {}
                ToolbarButton {
                    id: taskChip
                    objectName: "WorkflowTaskChip"
                    symbol: "target"
                    text: root.v.taskLabel
                    tint: root.v.hasTask ? root.pal.textPrimary : root.pal.accent
                    enabled: root.v.hasBoard
                    help: "The task every agent on this board is briefed with"
                    // A long task shortens to what the line leaves, so Run stays where it was.
                    width: Math.max(60, Math.min(naturalWidth, 280, toolbarFlow.width - root.toolbarFixedWidth() - 1))
                    elides: true
                    clip: true
                    onClicked: root.controller.setFlag("showTaskEditor", true)
                }
                Divider {}
                ToolbarButton {
                    id: addAgentButton
                    objectName: "WorkflowAddAgent"
                    symbol: "plus.circle"; text: "Add agent"
                    onClicked: root.controller.toggleAddAgent()
                }
                ToolbarButton { objectName: "WorkflowAddCron"; symbol: "clock"; text: "Add cron"; onClicked: root.controller.addCronNode() }
                ToolbarButton {
                    objectName: "WorkflowAddContext"; symbol: "doc.text"; text: "Add context"
                    onClicked: root.controller.openAddContext()
                }
                ToolbarButton {
                    objectName: "WorkflowCreateStage"; symbol: "rectangle.3.group"; text: "Create stage"
                    help: "Group agents into a stage that runs them together"
                    onClicked: root.controller.openCreateStage()
                }
                ToolbarButton {
                    objectName: "WorkflowClassicStages"
                    visible: root.v.hasStages
                    symbol: "clock.arrow.circlepath"; text: "Classic stages"; tint: root.pal.muted
                    help: "This board runs stages. Gates and the cost ceiling apply, but loops do not \u2014 they need connections. Click to convert."
                    onClicked: root.controller.openConvert()
                }
                Item {
                    id: toolbarSpacer
                    height: 24
                    width: Math.max(0, toolbarFlow.width - root.toolbarLeadWidth() - toolbarEnd.width - toolbarFlow.spacing - 1)
                }
                Row {
                    id: toolbarEnd
                    objectName: "WorkflowToolbarEnd"
                    spacing: 8
                ToolbarButton {
                    objectName: "WorkflowCenter"; symbol: "scope"; enabled: root.v.hasBoard
                    help: "Center the board (fit all nodes in view)"
                    onClicked: root.controller.centerView()
                }
                Rectangle {
                    objectName: "WorkflowRunChip"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.v.runChip
                    implicitWidth: chipRow.implicitWidth + 16
                    implicitHeight: chipRow.implicitHeight + 8
                    radius: height / 2
                    color: root.faded(root.pal.surface, 0.7)
                    border.color: root.pal.border
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 8
                        StatusDot { color: root.named(root.v.runColor || "idle"); pulses: !!root.v.runPulses; pulseOn: true; size: 7; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: root.v.runWord || ""; font: KestruneTheme.fonts.mono(12, Font.Medium); color: root.pal.textSecondary }
                    }
                    HoverHandler { id: chipHover }
                    ToolTip.text: root.v.runHelpText || ""
                    ToolTip.visible: chipHover.hovered
                }
                ToolbarButton {
                    objectName: "WorkflowCancelRun"
                    visible: !!root.v.runCancellable
                    symbol: "stop.fill"; text: "Cancel"; tint: root.st.error
                    help: "Cancel this run — its agents stop"
                    onClicked: root.controller.cancelRun()
                }
                ToolbarButton {
                    objectName: "WorkflowDryRun"; symbol: "list.bullet.rectangle"; text: "Dry run"; enabled: root.v.hasBoard
                    help: "Show what this board would do \u2014 waves, models, context, gates and cost \u2014 without running it"
                    onClicked: root.controller.setFlag("showDryRun", true)
                }
                Button {
                    objectName: "WorkflowRun"
                    text: "\u25B6 Run"
                    highlighted: true
                    implicitHeight: 24
                    font: KestruneTheme.fonts.body(12, Font.DemiBold)
                    enabled: root.v.runEnabled
                    ToolTip.text: root.v.runHelp
                    ToolTip.visible: hovered
                    ToolTip.delay: KestruneTheme.toolTipDelay
                    onClicked: root.controller.runBoard()
                }
                ToolbarButton {
                    objectName: "WorkflowClose"; visible: root.controller.hasOnClose; symbol: "xmark"; tint: root.pal.textSecondary
                    help: "Close the Workflows pane"
                    onClicked: root.controller.close()
                }
                }
            }
        }
        Hairline {}

        // MARK: canvas area
        Item {
            id: area
            objectName: "WorkflowCanvasArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            activeFocusOnTab: true
            onWidthChanged: { root.controller.setCanvasSize(width, height); links.width = width + 2 * links.margin }
            onHeightChanged: { root.controller.setCanvasSize(width, height); links.height = height + 2 * links.margin }
            Component.onCompleted: root.controller.setCanvasSize(width, height)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Escape) {
                    event.accepted = root.controller.escapePressed()
                } else if (event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace) {
                    root.controller.deletePressed()
                    event.accepted = true
                }
            }

            WorkflowCanvasGrid {
                anchors.fill: parent
                panX: root.controller.panX
                panY: root.controller.panY
                zoom: root.controller.zoom
                backdrop: root.pal.backdrop
                dot: root.faded(root.pal.border, 0.55)
            }

            WorkflowCanvasLinksItem {
                id: links
                readonly property real margin: 400
                objectName: "WorkflowCanvasLinks"
                visible: root.v.hasBoard
                controller: root.controller
                colors: ({ "accent": root.pal.accent, "running": root.st.running, "done": root.st.done, "error": root.st.error,
                           "star": root.pal.star, "textSecondary": root.pal.textSecondary })
            }

            // Board units: one unit is one point at zoom 1; the layer carries the pan and zoom.
            Item {
                id: layer
                objectName: "WorkflowCanvasLayer"
                x: root.controller.panX
                y: root.controller.panY
                scale: root.controller.zoom
                transformOrigin: Item.TopLeft
                visible: root.v.hasBoard

                Repeater {
                    model: root.controller.groups
                    delegate: Item {
                        id: group
                        required property string itemKey
                        required property var values
                        x: values.bx; y: values.by
                        width: values.bw; height: values.bh
                        Rectangle {
                            anchors.fill: parent
                            radius: 16
                            color: root.faded(root.pal.surface, 0.12)
                            border.width: (group.values.selected ? 1.5 : 1) / root.zf
                            border.color: group.values.selected ? root.faded(root.pal.accent, 0.9) : root.faded(root.pal.borderStrong, 0.7)
                        }
                        Text {
                            x: 12 / root.zf; y: 8 / root.zf
                            transformOrigin: Item.TopLeft; scale: 1 / root.zf
                            text: group.values.name
                            font: KestruneTheme.fonts.body(12, Font.DemiBold)
                            color: root.pal.textSecondary
                        }
                        Rectangle {
                            width: 22; height: 22; radius: 11
                            transformOrigin: Item.TopRight; scale: 1 / root.zf
                            x: parent.width - width - 8 / root.zf; y: 8 / root.zf
                            color: root.pal.accent
                            Text { anchors.centerIn: parent; text: group.values.order; font: KestruneTheme.fonts.mono(12, Font.Bold); color: root.pal.backdrop }
                        }
                    }
                }

                Repeater {
                    model: root.controller.stages
                    delegate: Rectangle {
                        id: pill
                        required property string itemKey
                        required property var values
                        objectName: "WorkflowStagePill"
                        x: values.bx - width / 2; y: values.by - height / 2
                        width: pillColumn.implicitWidth + 24; height: pillColumn.implicitHeight + 16
                        radius: height / 2
                        color: root.faded(root.pal.elevated, 0.92)
                        border.width: values.selected ? 1.5 : 1
                        border.color: values.selected ? root.pal.star : root.pal.border
                        Column {
                            id: pillColumn
                            anchors.centerIn: parent
                            spacing: 4
                            Row {
                                anchors.horizontalCenter: parent.horizontalCenter
                                spacing: 8
                                Text { text: pill.values.label; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: root.pal.textPrimary }
                                StatusDot { visible: pill.values.hasRun; color: root.named(pill.values.runColor || "idle"); pulses: !!pill.values.runPulses; pulseOn: true; size: 6; anchors.verticalCenter: parent.verticalCenter }
                            }
                            Text { anchors.horizontalCenter: parent.horizontalCenter; text: pill.values.caption; font: KestruneTheme.fonts.mono(10, Font.Medium); color: root.pal.muted }
                        }
                    }
                }

                Repeater {
                    model: root.controller.nodes
                    delegate: WorkflowNodeCard {
                        controller: root.controller
                        x: values.bx
                        y: values.by
                    }
                }
            }

            // An empty board says what it is for and where to begin.
            Column {
                objectName: "WorkflowEmptyHint"
                visible: root.controller.nodes.count === 0 && root.controller.stages.count === 0
                anchors.centerIn: parent
                width: Math.min(440, parent.width - 48)
                spacing: 8
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "An empty workflow board"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: KestruneTheme.fonts.body(14, Font.DemiBold)
                    color: root.pal.textPrimary
                }
                Text {
                    objectName: "WorkflowEmptyHintText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Add agent puts an agent on the board; drag from an agent's port to another agent to hand its work on. "
                          + "Set task\u2026 says what the board works on, and Run starts its agents in this workspace."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: KestruneTheme.fonts.body(12, Font.Normal)
                    color: root.pal.textSecondary
                }
            }

            // The link being drawn, in display points above the board.
            Shape {
                id: pending
                objectName: "WorkflowPendingLink"
                visible: root.v.pending
                readonly property var p: root.v.pendingPath || [0, 0, 0, 0, 0, 0]
                ShapePath {
                    strokeColor: root.faded(root.pal.accent, 0.85)
                    strokeWidth: 1.25
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [6 / 1.25, 5 / 1.25]
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    startX: pending.p[0]; startY: pending.p[1]
                    PathQuad { controlX: pending.p[2]; controlY: pending.p[3]; x: pending.p[4]; y: pending.p[5] }
                }
            }

            Text {
                visible: !root.v.hasBoard
                text: "Create a board to start"
                font: KestruneTheme.fonts.body(13)
                color: root.pal.muted
            }

            // One input area for the whole canvas: the controller hit-tests ports, cards, pills,
            // frames and links, and tells a click from a drag.
            MouseArea {
                id: input
                objectName: "WorkflowCanvasInput"
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: (mouse) => {
                    area.forceActiveFocus()
                    if (mouse.button === Qt.RightButton) {
                        const target = root.controller.contextTarget(mouse.x, mouse.y)
                        if (target.id) {
                            contextMenu.target = target
                            contextMenu.popup()
                        }
                        return
                    }
                    root.controller.press(mouse.x, mouse.y, mouse.modifiers)
                }
                onPositionChanged: (mouse) => {
                    if (pressed && (pressedButtons & Qt.LeftButton)) root.controller.move(mouse.x, mouse.y, mouse.modifiers)
                    else root.controller.hover(mouse.x, mouse.y)
                }
                onReleased: (mouse) => { if (mouse.button === Qt.LeftButton) root.controller.release(mouse.x, mouse.y, mouse.modifiers) }
                onDoubleClicked: (mouse) => root.controller.doubleClick(mouse.x, mouse.y)
                onExited: root.controller.hoverExited()
                onCanceled: root.controller.pointerCancelled()
                onWheel: (wheel) => { wheel.accepted = root.controller.wheel(wheel.angleDelta.y, wheel.modifiers) }
            }
            PinchHandler {
                target: null
                onActiveChanged: if (active) root.controller.pinchStarted()
                onActiveScaleChanged: if (active) root.controller.pinchChanged(activeScale)
            }
            Menu {
                id: contextMenu
                objectName: "WorkflowCanvasContextMenu"
                property var target: ({})
                MenuItem {
                    objectName: "WorkflowEditStage"
                    text: "Edit stage\u2026"
                    visible: !!contextMenu.target.isStage
                    height: visible ? implicitHeight : 0
                    onTriggered: root.controller.editStage(contextMenu.target.id)
                }
                MenuItem {
                    objectName: "WorkflowDeleteItem"
                    text: contextMenu.target.label || ""
                    onTriggered: root.controller.deleteItem(contextMenu.target.id)
                }
            }


            Rectangle {
                objectName: "WorkflowRefusalLabel"
                visible: root.v.refusalLabel !== ""
                x: root.v.cursorX + 26 - width / 2
                y: root.v.cursorY - 14 - height / 2
                width: refusalText.implicitWidth + 12
                height: refusalText.implicitHeight + 4
                radius: height / 2
                color: root.faded(root.pal.elevated, 0.95)
                Accessible.name: root.v.refusalAccessible
                Text { id: refusalText; anchors.centerIn: parent; text: root.v.refusalLabel; font: KestruneTheme.fonts.mono(9, Font.DemiBold); color: root.st.error }
            }

            Rectangle {
                id: noticeBanner
                objectName: "WorkflowNotice"
                visible: root.v.notice !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                readonly property color tint: root.v.noticeIsError ? root.st.error : root.pal.accent
                width: noticeRow.implicitWidth + 24
                height: noticeRow.implicitHeight + 16
                radius: height / 2
                color: root.faded(root.pal.elevated, 0.97)
                border.color: root.faded(tint, 0.6)
                Row {
                    id: noticeRow
                    anchors.centerIn: parent
                    spacing: 4
                    Symbol { name: root.v.noticeIsError ? "exclamationmark.triangle.fill" : "info.circle.fill"; size: 12; color: parent.parent.tint; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: root.v.notice; font: KestruneTheme.fonts.body(12, Font.Medium); color: parent.parent.tint; anchors.verticalCenter: parent.verticalCenter }
                    ToolButton {
                        flat: true; text: "Dismiss"; font: KestruneTheme.fonts.body(12)
                        palette.buttonText: root.pal.accent
                        onClicked: root.controller.dismissNotice()
                    }
                }
            }

            // At the top edge on a backdrop, below a notice: centred, it was drawn over the
            // nodes, which sit in the middle of a new board.
            Rectangle {
                objectName: "WorkflowRunRefusalBanner"
                visible: root.v.runRefusal !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                y: noticeBanner.visible ? noticeBanner.y + noticeBanner.height + 8 : 12
                width: refusalBody.width
                height: refusalBody.implicitHeight
                radius: 11
                color: root.faded(root.pal.elevated, 0.97)
                border.color: root.faded(root.st.error, 0.6)
                Text {
                    id: refusalBody
                    objectName: "WorkflowRunRefusal"
                    width: Math.min(implicitWidth, root.width - 32)
                    leftPadding: 16; rightPadding: 16; topPadding: 8; bottomPadding: 8
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    text: root.v.runRefusal
                    font: KestruneTheme.fonts.body(13)
                    color: root.st.error
                }
            }

            WorkflowPausedRunCard { controller: root.controller; view: root.v }

            // The link inspector bar, at the bottom edge while one link is selected.
            Rectangle {
                objectName: "WorkflowEdgeInspector"
                visible: root.v.edgeInspector
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                width: edgeRow.implicitWidth + 24
                height: edgeRow.implicitHeight + 16
                radius: height / 2
                color: root.faded(root.pal.elevated, 0.95)
                border.color: root.pal.border
                RowLayout {
                    id: edgeRow
                    anchors.centerIn: parent
                    spacing: 12
                    Row {
                        Repeater {
                            model: ["then", "review", "revise", "delegate"]
                            delegate: Button {
                                required property int index
                                required property string modelData
                                objectName: "WorkflowLinkKind_" + modelData
                                text: modelData
                                checkable: true
                                checked: root.v.linkKind === index
                                width: 75
                                onClicked: root.controller.setLinkKind(index)
                            }
                        }
                    }
                    Divider { visible: !!root.v.loopSection }
                    SpinBox {
                        objectName: "WorkflowLoopRounds"
                        visible: !!root.v.hasLoop
                        from: 1; to: 20
                        value: root.v.loopRounds || 3
                        textFromValue: (value) => "max " + value
                        onValueModified: root.controller.setLoopRounds(value)
                    }
                    ComboBox {
                        objectName: "WorkflowLoopStop"
                        visible: !!root.v.hasLoop
                        model: root.v.loopStops || []
                        currentIndex: root.v.loopStop !== undefined ? root.v.loopStop : 0
                        implicitContentWidthPolicy: ComboBox.WidestText
                        onActivated: (i) => root.controller.setLoopStop(i)
                    }
                    Button { objectName: "WorkflowRemoveLoop"; visible: !!root.v.hasLoop; flat: true; text: "Remove loop"; onClicked: root.controller.removeLoop() }
                    Button { objectName: "WorkflowMakeLoop"; visible: !!root.v.loopSection && !root.v.hasLoop; flat: true; text: "Make this a loop"; onClicked: root.controller.declareLoop() }
                    Divider {}
                    Button {
                        objectName: "WorkflowDeleteConnection"
                        flat: true
                        text: "Delete connection"
                        contentItem: Row {
                            spacing: 4
                            Symbol { name: "trash"; size: 12; color: root.st.error }
                            Text { text: "Delete connection"; color: root.st.error; font: KestruneTheme.fonts.body(12) }
                        }
                        ToolTip.text: "Remove this connection. The agents it joins stay on the board."
                        ToolTip.visible: hovered
                        onClicked: root.controller.deleteSelectedLink()
                    }
                }
            }

            WorkflowHandoffPopover { controller: root.controller; view: root.v }
        }
    }

    WorkflowCanvasSheets {
        controller: root.controller; view: root.v; agentAnchor: addAgentButton; taskAnchor: taskChip
        agentInspectorView: root.agentInspectorView
        stageInspectorView: root.stageInspectorView
        createStageView: root.createStageView
        convertView: root.convertView
    }
}
