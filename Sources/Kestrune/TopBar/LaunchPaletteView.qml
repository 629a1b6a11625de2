import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The launch palette: a dimmed backdrop over the window and, centred on it, the card with the
// task field, the launchable rows, the action rows, the recent sessions and the key hint. Every
// decision is the controller's; this file draws it and forwards clicks.
Item {
    id: root
    required property LaunchPaletteController controller
    readonly property var theme: KestruneTheme

    objectName: "LaunchPaletteView"
    anchors.fill: parent

    function font(size, weight) { return KestruneTheme.fonts.body(size, weight) }

    // Where the rows start in the window: with hundreds of profiles the card runs far past the
    // window's edges, and only rows inside the window draw their content.
    readonly property real rowsTop: card.y + column.y + rowsColumn.y

    Component.onCompleted: {
        controller.attachKeyMonitor(root)
        taskField.forceActiveFocus()
    }

    // An arrow moved the selection while the field keeps the keyboard: the row it reached is told
    // as focused (on opening the field is).
    Connections {
        target: root.controller
        function onSelectionMoved() {
            if (!root.controller.fieldFocused) return
            const i = root.controller.selectedIndex
            const recentAt = i - root.controller.firstRecentIndex
            const row = i === root.controller.orchestrateIndex ? orchestrateRow
                      : i === root.controller.addHermesIndex ? addHermesRow
                      : root.controller.firstRecentIndex >= 0 && recentAt >= 0 ? recentRepeater.itemAt(recentAt)
                      : rowsRepeater.itemAt(i)
            if (row) AccessibleItems.tellFocus(row)
        }
    }

    // Backdrop: a click anywhere outside the card cancels.
    Rectangle {
        objectName: "LaunchPaletteBackdrop"
        anchors.fill: parent
        color: KestruneTheme.faded(KestruneTheme.palette.backdrop, 0.45)
        MouseArea {
            anchors.fill: parent
            onClicked: root.controller.cancel()
        }
    }

    // The card's shadow: the backdrop colour, 16 points down, spread in steps that fade out.
    Repeater {
        model: 6
        delegate: Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 5
            x: card.x - spread
            y: card.y + 16 - spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            radius: 11 + spread
            color: KestruneTheme.faded(KestruneTheme.palette.backdrop, 0.4 / 6)
        }
    }

    Rectangle {
        id: card
        objectName: "LaunchPaletteCard"
        width: 520
        height: column.implicitHeight + 32
        anchors.centerIn: parent
        radius: 11
        color: KestruneTheme.opaque(KestruneTheme.palette.elevated)
        border.color: KestruneTheme.palette.borderStrong
        border.width: 1
        // Clicks inside the card never reach the backdrop.
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            Text {
                text: "Launch an agent"
                font: root.font(18, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }

            TextField {
                id: taskField
                objectName: "LaunchPaletteTaskField"
                Accessible.name: "Task"
                Accessible.description: placeholderText
                Layout.fillWidth: true
                // Typing never changes the card's layout (with hundreds of rows that is the cost).
                implicitWidth: 488
                placeholderText: "What should the agent do?"
                text: root.controller.task
                onTextEdited: root.controller.task = text
                font: root.font(16, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
                placeholderTextColor: KestruneTheme.palette.muted
                leftPadding: 8
                rightPadding: 8
                topPadding: 8
                bottomPadding: 8
                focus: root.controller.fieldFocused
                onActiveFocusChanged: root.controller.fieldFocused = activeFocus
                // Return is the key monitor's; a submit that still arrives launches as Return does.
                onAccepted: root.controller.launchDefault()
                background: Rectangle {
                    radius: 7
                    color: KestruneTheme.faded(KestruneTheme.palette.surface,
                                               Math.min(KestruneTheme.surfaces.inputGlass / 0.2, 1))
                    border.color: KestruneTheme.palette.border
                    border.width: 1
                }
                Connections {
                    target: root.controller
                    function onFieldFocusedChanged() {
                        if (root.controller.fieldFocused) taskField.forceActiveFocus()
                    }
                }
            }

            ColumnLayout {
                id: rowsColumn
                objectName: "LaunchPaletteRows"
                Accessible.role: Accessible.List
                Accessible.name: "Agents"
                Layout.fillWidth: true
                spacing: 2

                // One hover handler for all rows: the window re-delivers hover on every frame,
                // and a handler per row made each keystroke walk hundreds of them.
                HoverHandler {
                    id: rowsHover
                    property int rowIndex: -1
                    function rowAt(p) {
                        const item = rowsColumn.childAt(p.x, p.y)
                        return item && item.isProfileRow === true ? item.index : -1
                    }
                    function follow() {
                        const i = hovered ? rowAt(point.position) : -1
                        if (i === rowIndex) return
                        const left = rowIndex
                        rowIndex = i
                        if (left >= 0) root.controller.hoverLeft(left)
                        if (i >= 0) root.controller.hoverEntered(i)
                    }
                    onPointChanged: follow()
                    onHoveredChanged: follow()
                }

                Repeater {
                    id: rowsRepeater
                    model: root.controller.rows
                    delegate: Rectangle {
                        id: row
                        readonly property Item modelChip: modelChipBox
                        required property int index
                        required property string profileID
                        required property string name
                        required property string kind
                        required property bool isShell
                        required property bool selected
                        required property bool hovered
                        required property bool picked
                        required property string modelLabel
                        required property bool hasModel
                        required property bool supportsModel
                        required property var modelOptions
                        required property string toggleLabel
                        required property string modelMenuLabel
                        // While the typed text names other rows, this one is left out.
                        required property bool shown
                        visible: shown
                        readonly property color content: selected ? KestruneTheme.palette.backdrop
                                                                  : KestruneTheme.palette.textPrimary
                        // Hidden content still sizes the row (layouts count explicitly visible
                        // items), so the card keeps its height; the renderer skips it each frame.
                        readonly property bool inView: root.rowsTop + y + height > 0 && root.rowsTop + y < root.height

                        readonly property bool isProfileRow: true
                        objectName: "LaunchPaletteRow_" + profileID
                        Layout.fillWidth: true
                        implicitHeight: rowContent.implicitHeight + 12
                        radius: 7
                        color: selected ? KestruneTheme.palette.accent
                                        : hovered ? KestruneTheme.faded(KestruneTheme.palette.textPrimary, 0.06)
                                                  : "transparent"
                        Behavior on color {
                            enabled: !KestruneTheme.reduceMotion
                            ColorAnimation { duration: 120; easing.type: Easing.OutQuad }
                        }

                        TapHandler { onTapped: root.controller.clickRow(row.index) }
                        Accessible.role: Accessible.ListItem
                        Accessible.name: row.name + (row.hasModel ? ", " + row.modelLabel : "")
                        Accessible.selectable: true
                        Accessible.selected: row.selected
                        Accessible.checkable: true
                        Accessible.checked: row.picked
                        Accessible.onPressAction: root.controller.clickRow(row.index)
                        // The field keeps the keyboard; the row the arrows reach is told as focused.
                        Accessible.focusable: true
                        Accessible.focused: row.selected && root.controller.fieldFocused

                        Item {
                            anchors.fill: parent
                            visible: row.inView
                            RowLayout {
                                id: rowContent
                                x: 8
                                width: parent.width - 16
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8

                                Item {
                                    implicitWidth: 16
                                    implicitHeight: 16
                                    Symbol {
                                        objectName: "LaunchPaletteCompareToggle"
                                        visible: !row.isShell
                                        anchors.centerIn: parent
                                        name: row.picked ? "checkmark.circle.fill" : "circle"
                                        size: 13
                                        color: row.picked ? (row.selected ? KestruneTheme.palette.backdrop : KestruneTheme.palette.accent)
                                                          : (row.selected ? KestruneTheme.faded(KestruneTheme.palette.backdrop, 0.6)
                                                                          : KestruneTheme.palette.muted)
                                        Accessible.name: row.toggleLabel
                                        ToolTip.text: row.toggleLabel
                                        ToolTip.visible: toggleHover.hovered
                                        ToolTip.delay: KestruneTheme.toolTipDelay
                                        HoverHandler { id: toggleHover }
                                        // Takes the click, so the row under it does not launch.
                                        MouseArea {
                                            objectName: "LaunchPaletteCompareArea"
                                            anchors.fill: parent
                                            anchors.margins: -3
                                            onClicked: root.controller.toggleCompareAt(row.index)
                                        }
                                    }
                                }
                                // The agent's own mark, as the top bar shows it.
                                Item {
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 16
                                    AgentMark {
                                        objectName: "PaletteRowMark"
                                        anchors.centerIn: parent
                                        width: 13; height: 13
                                        kind: row.kind
                                        color: row.content
                                    }
                                }
                                Text {
                                    text: row.name
                                    font: root.font(13, Font.Medium)
                                    color: row.content
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Text {
                                    visible: row.selected
                                    text: root.controller.selectedRowHint
                                    font: root.font(11, Font.Normal)
                                    color: KestruneTheme.faded(KestruneTheme.palette.backdrop, 0.8)
                                }
                                Rectangle {
                                    id: modelChipBox
                                    objectName: "LaunchPaletteModelMenu"
                                    visible: row.supportsModel
                                    implicitHeight: 20
                                    implicitWidth: modelChip.implicitWidth + 10
                                    radius: 7
                                    // On the highlighted row the accent is the row's own ground: the chip
                                    // reads in the row's text colour there, not in accent over accent.
                                    color: !row.hasModel ? "transparent"
                                           : row.selected ? KestruneTheme.faded(KestruneTheme.palette.backdrop, 0.22)
                                                          : KestruneTheme.faded(KestruneTheme.palette.accent, 0.14)
                                    readonly property color tint: row.selected ? (row.hasModel ? KestruneTheme.palette.backdrop
                                                                                               : KestruneTheme.faded(KestruneTheme.palette.backdrop, 0.7))
                                                                               : row.hasModel ? KestruneTheme.palette.accent : KestruneTheme.palette.muted
                                    Accessible.name: row.modelMenuLabel
                                    ToolTip.text: row.modelMenuLabel + " (Alt+M)"
                                    ToolTip.visible: menuHover.hovered
                                    ToolTip.delay: KestruneTheme.toolTipDelay
                                    HoverHandler { id: menuHover }
                                    RowLayout {
                                        id: modelChip
                                        anchors.centerIn: parent
                                        spacing: 3
                                        Text {
                                            objectName: "LaunchPaletteModelLabel"
                                            visible: row.hasModel
                                            text: row.modelLabel
                                            font: root.font(11, Font.Medium)
                                            color: parent.parent.tint
                                            maximumLineCount: 1
                                        }
                                        Symbol {
                                            name: "chevron.up.chevron.down"
                                            size: 10
                                            color: parent.parent.tint
                                        }
                                    }
                                    // Takes the click, so the row under it does not launch.
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: root.openModelMenu(row.index, row.modelOptions, modelChipBox)
                                    }
                                }
                            }
                        }
                    }
                }

                PaletteActionRow {
                    id: orchestrateRow
                    objectName: "PaletteActionRow_orchestrate"
                    visible: root.controller.orchestrateShown
                    selected: root.controller.selectedIndex === root.controller.orchestrateIndex
                    fieldFocused: root.controller.fieldFocused
                    symbol: "square.stack.3d.up"
                    title: "Orchestrate…"
                    onActivated: root.controller.orchestrate()
                }
                PaletteActionRow {
                    id: addHermesRow
                    objectName: "PaletteActionRow_addHermes"
                    visible: root.controller.addHermesShown
                    selected: root.controller.selectedIndex === root.controller.addHermesIndex
                    fieldFocused: root.controller.fieldFocused
                    symbol: "sparkles"
                    title: "Add Hermes agent…"
                    onActivated: root.controller.addHermes()
                }
            }

            ColumnLayout {
                visible: root.controller.recentTitles.length > 0 && !root.controller.searching
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.topMargin: 2
                    text: "Recent"
                    font: root.font(11, Font.DemiBold)
                    color: KestruneTheme.palette.muted
                }
                Repeater {
                    id: recentRepeater
                    model: root.controller.recentTitles
                    delegate: Rectangle {
                        id: recent
                        required property int index
                        required property string modelData
                        readonly property bool selected: root.controller.selectedIndex === root.controller.firstRecentIndex + index
                        objectName: "LaunchPaletteRecent"
                        Layout.fillWidth: true
                        implicitHeight: recentRow.implicitHeight + 10
                        radius: 7
                        color: selected ? KestruneTheme.palette.accent : "transparent"
                        TapHandler { onTapped: root.controller.pickRecent(recent.index) }
                        Accessible.role: Accessible.ListItem
                        Accessible.name: recent.modelData
                        Accessible.selectable: true
                        Accessible.selected: recent.selected
                        Accessible.onPressAction: root.controller.pickRecent(recent.index)
                        Accessible.focusable: true
                        Accessible.focused: recent.selected && root.controller.fieldFocused
                        RowLayout {
                            id: recentRow
                            x: 8
                            width: parent.width - 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            Symbol {
                                Layout.preferredWidth: 16
                                name: "clock.arrow.circlepath"
                                size: 12
                                color: recent.selected ? KestruneTheme.palette.backdrop : KestruneTheme.palette.muted
                            }
                            Text {
                                objectName: "LaunchPaletteRecentText"
                                Layout.fillWidth: true
                                text: recent.modelData
                                // A prompt is shown as written, never read as markup.
                                textFormat: Text.PlainText
                                font: root.font(13, Font.Normal)
                                color: recent.selected ? KestruneTheme.palette.backdrop : KestruneTheme.palette.textSecondary
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "LaunchPaletteFooter"
                Layout.topMargin: 2
                text: root.controller.footerHint
                font: root.font(12, Font.Normal)
                color: KestruneTheme.palette.muted
            }
        }
    }

    // One model menu for all rows, filled for the row it opens on: with hundreds of rows a menu
    // per row would cost most of the palette's opening time.
    Menu {
        id: modelMenu
        objectName: "LaunchPaletteModelOptions"
        property int rowIndex: -1
        onOpened: root.controller.setMenuOpen(true)
        onClosed: root.controller.setMenuOpen(false)
    }
    // The menu's key opens it on the selected row.
    Connections {
        target: root.controller
        function onModelMenuRequested(index) {
            const row = rowsRepeater.itemAt(index)
            if (row) root.openModelMenu(index, row.modelOptions, row.modelChip)
        }
    }
    Component {
        id: modelOption
        MenuItem {
            property int option: -1
            onTriggered: option >= 0 ? root.controller.chooseModel(modelMenu.rowIndex, option)
                                     : root.controller.openCustomModel(modelMenu.rowIndex)
        }
    }
    Component {
        id: modelDivider
        MenuSeparator {}
    }
    // Built for the row each time, in order: the presets, a divider and "Custom…".
    function openModelMenu(index, options, anchor) {
        while (modelMenu.count > 0) modelMenu.takeItem(0).destroy()
        modelMenu.rowIndex = index
        for (let i = 0; i < options.length; ++i)
            modelMenu.addItem(modelOption.createObject(modelMenu, {text: options[i], option: i}))
        modelMenu.addItem(modelDivider.createObject(modelMenu))
        modelMenu.addItem(modelOption.createObject(modelMenu, {text: "Custom…", option: -1}))
        modelMenu.popup(anchor, 0, anchor.height)
    }

    // The custom-model prompt, shown while the controller has a row to set; closing it in any way
    // clears that row, after "Use" has stored its text.
    Dialog {
        id: customModel
        objectName: "LaunchPaletteCustomModel"
        title: "Custom model"
        modal: true
        width: 340
        anchors.centerIn: Overlay.overlay
        // With the focus, Escape reaches it and closes it; it opens in its field.
        focus: true
        onOpened: customModelField.forceActiveFocus()
        onClosed: Qt.callLater(root.controller.dismissCustomModel)
        contentItem: TextField {
            id: customModelField
            objectName: "LaunchPaletteCustomModelField"
            placeholderText: "model id / flag value"
            text: root.controller.customModelText
            onTextEdited: root.controller.customModelText = text
            onAccepted: useButton.clicked()
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                id: useButton
                text: "Use"
                onClicked: {
                    root.controller.useCustomModel()
                    customModel.close()
                }
            }
            Button {
                text: "Cancel"
                onClicked: customModel.close()
            }
        }
        Connections {
            target: root.controller
            function onCustomModelChanged() {
                if (root.controller.customModelOpen && !customModel.visible) customModel.open()
                else if (!root.controller.customModelOpen && customModel.visible) customModel.close()
            }
        }
    }
}
