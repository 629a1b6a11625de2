// The orchestration sheet: goal, orchestrator, reviewers, workers, guardrails and the prompt
// editor, with the footer outside the scrolling area. Every text and decision comes from the
// sheet object; this file only lays out and forwards events.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "OrchestrateSheet"

    required property var sheet
    // The window's theme, light or dark.
    property color background: KestruneTheme.palette.elevated
    property color surface: KestruneTheme.palette.surface
    property color border: KestruneTheme.palette.border
    property color muted: KestruneTheme.palette.muted
    property color textSecondary: KestruneTheme.palette.textSecondary
    property color textPrimary: KestruneTheme.palette.textPrimary
    property color accent: KestruneTheme.palette.accent
    property color blocked: KestruneTheme.status.blocked
    property real uiScale: KestruneTheme.uiScale
    // The height the window leaves it; the sections scroll, the footer always shows.
    property real maxHeight: Infinity
    readonly property var glyphs: ({
        "arrow.triangle.2.circlepath": "\u21BB", "checkmark.seal": "\u2713", "plus": "+", "xmark": "\u2715",
        "chevron.up.chevron.down": "\u2195", "chevron.down": "\u25BE", "chevron.right": "\u25B8", "checkmark": "\u2713"
    })

    implicitWidth: 480
    implicitHeight: Math.min(column.implicitHeight + 44, maxHeight)
    color: background

    component Caption: Text {
        color: root.textSecondary
        font.pixelSize: 12 * root.uiScale
        font.weight: Font.DemiBold
    }

    component Chip: Rectangle {
        id: chip
        property string title
        property string glyph
        property bool selected
        signal clicked()
        implicitWidth: chipRow.implicitWidth + 22
        implicitHeight: 32
        radius: 11
        color: Qt.rgba(root.surface.r, root.surface.g, root.surface.b, selected ? 1 : 0.45)
        border.color: selected ? root.accent : root.border
        border.width: selected ? 1.5 : 1
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
            Text { visible: chip.glyph !== ""; text: chip.glyph; color: root.textSecondary; font.pixelSize: 12 * root.uiScale }
            Text { text: chip.title; color: root.textPrimary; font.pixelSize: 13 * root.uiScale; font.weight: Font.Medium }
        }
        TapHandler { onTapped: chip.clicked() }
        // Tab reaches it and Space picks it (Return starts the orchestration).
        activeFocusOnTab: true
        Keys.onSpacePressed: chip.clicked()
        FocusRing { target: chip }
    }

    component MenuLabel: Rectangle {
        id: menuLabel
        property string title
        property real maxWidth: 110
        signal activated()
        TapHandler { onTapped: menuLabel.activated() }
        activeFocusOnTab: true
        Keys.onSpacePressed: menuLabel.activated()
        FocusRing { target: menuLabel }
        implicitWidth: Math.min(maxWidth, labelRow.implicitWidth + 18)
        implicitHeight: 26
        radius: 7
        clip: true
        color: Qt.rgba(root.surface.r, root.surface.g, root.surface.b, 0.55)
        border.color: root.border
        Row {
            id: labelRow
            anchors.verticalCenter: parent.verticalCenter
            x: 9
            spacing: 4
            Text { text: parent.parent.title; color: root.textSecondary; font.pixelSize: 12 * root.uiScale; font.weight: Font.Medium }
            Text { text: root.glyphs["chevron.up.chevron.down"]; color: root.muted; font.pixelSize: 10 * root.uiScale }
        }
    }

    component ModelMenu: Row {
        id: modelMenu
        property string key
        spacing: 6
        MenuLabel {
            title: root.sheet.modelTitle(modelMenu.key, root.sheet.revision)
            onActivated: modelPopup.popup()
            Menu {
                id: modelPopup
                Repeater {
                    model: root.sheet.modelOptions(modelMenu.key, root.sheet.revision)
                    MenuItem { text: modelData.label; onTriggered: root.sheet.chooseModel(modelMenu.key, modelData.token) }
                }
                MenuSeparator {}
                MenuItem { text: "Custom\u2026"; onTriggered: root.sheet.beginCustomModel(modelMenu.key) }
            }
        }
        TextField {
            visible: root.sheet.editingModel(modelMenu.key, root.sheet.revision)
            width: 120
            placeholderText: "model id"
            text: root.sheet.modelOf(modelMenu.key, root.sheet.revision)
            font.pixelSize: 12 * root.uiScale
            color: root.textPrimary
            onTextEdited: root.sheet.setCustomModel(modelMenu.key, text)
            background: Rectangle { radius: 7; color: Qt.rgba(root.surface.r, root.surface.g, root.surface.b, 0.6); border.color: root.border }
        }
    }

    component SkillsMenu: MenuLabel {
        id: skillsMenu
        property string key
        maxWidth: 78
        title: root.sheet.skillsTitle(key, root.sheet.revision)
        ToolTip.visible: skillsHover.hovered
        ToolTip.delay: KestruneTheme.toolTipDelay
        ToolTip.text: "Skills for this agent"
        HoverHandler { id: skillsHover }
        onActivated: skillsPopup.popup()
        Menu {
            id: skillsPopup
            MenuItem { visible: root.sheet.skillCatalog.length === 0; enabled: false; text: "No skills available" }
            Repeater {
                model: root.sheet.skillCatalog
                MenuItem {
                    text: (root.sheet.hasSkill(skillsMenu.key, modelData.id, root.sheet.revision) ? root.glyphs["checkmark"] + " " : "") + modelData.name
                    onTriggered: root.sheet.toggleSkill(skillsMenu.key, modelData.id)
                }
            }
        }
    }

    component RoleSection: ColumnLayout {
        id: role
        property string key
        property string title
        property string noAgentTitle
        property string noAgentGlyph
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Caption { text: role.title }
            Item { Layout.fillWidth: true }
            ModelMenu { key: role.key; visible: root.sheet.selectedID(role.key, root.sheet.revision) !== "" && root.sheet.agents.some(a => a.id === root.sheet.selectedID(role.key, root.sheet.revision)) }
            SkillsMenu { key: role.key; visible: root.sheet.agents.some(a => a.id === root.sheet.selectedID(role.key, root.sheet.revision)) }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Chip {
                visible: role.noAgentTitle !== ""
                title: role.noAgentTitle
                glyph: root.glyphs[role.noAgentGlyph] || ""
                selected: root.sheet.selectedID(role.key, root.sheet.revision) === ""
                onClicked: root.sheet.chooseNoAgent(role.key)
            }
            Repeater {
                model: root.sheet.agents
                Chip {
                    objectName: "OrchestrateChip_" + role.key + "_" + modelData.id
                    title: modelData.name
                    selected: root.sheet.selectedID(role.key, root.sheet.revision) === modelData.id
                    onClicked: root.sheet.chooseAgent(role.key, modelData.id)
                }
            }
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 22
        spacing: 18

        ColumnLayout {
            spacing: 3
            Text { text: "Orchestrate"; color: root.textPrimary; font.pixelSize: 18 * root.uiScale; font.weight: Font.DemiBold }
            Text {
                Layout.preferredWidth: 436
                wrapMode: Text.WordWrap
                text: "One agent breaks your goal into tasks, launches a worker per task in its own worktree, reviews and reworks, then merges."
                color: root.muted
                font.pixelSize: 13 * root.uiScale
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 60
            contentWidth: availableWidth
            Layout.preferredHeight: Math.min(620, sections.implicitHeight)
            clip: true
            ColumnLayout {
                id: sections
                width: scroll.availableWidth
                spacing: 18

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Caption { text: "Name" }
                    TextField {
                        id: nameField
                        objectName: "OrchestrateNameField"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32
                        text: root.sheet.name
                        placeholderText: root.sheet.namePlaceholder
                        placeholderTextColor: root.muted
                        color: root.textPrimary
                        font.pixelSize: 13 * root.uiScale
                        onTextEdited: root.sheet.name = text
                        background: Rectangle { radius: 7; color: root.surface; border.color: parent.activeFocus ? root.accent : root.border }
                    }
                    Caption { text: "Goal" }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 96
                        radius: 7
                        color: Qt.rgba(root.surface.r, root.surface.g, root.surface.b, 0.5)
                        border.color: root.border
                        TextArea {
                            id: goalEditor
                            objectName: "OrchestrateGoalEditor"
                            anchors.fill: parent
                            anchors.margins: 4
                            text: root.sheet.goal
                            wrapMode: TextEdit.Wrap
                            color: root.textPrimary
                            font.pixelSize: 13 * root.uiScale
                            background: null
                            onTextChanged: if (text !== root.sheet.goal) root.sheet.goal = text
                            // Tab leaves the editor instead of typing a tab.
                            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        }
                        Text {
                            visible: root.sheet.goal === ""
                            x: 9; y: 12
                            text: "Describe what the orchestration should accomplish\u2026"
                            color: root.muted
                            font.pixelSize: 13 * root.uiScale
                        }
                    }
                }

                RoleSection { key: "orch"; title: "Orchestrator" }
                RoleSection { key: "reviewer"; title: "Reviewer"; noAgentTitle: "Orchestrator reviews"; noAgentGlyph: "arrow.triangle.2.circlepath" }
                RoleSection { key: "prreviewer"; title: "PR reviewer"; noAgentTitle: "No PR review"; noAgentGlyph: "checkmark.seal" }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        Caption { text: "Workers" }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: root.sheet.workerCountText
                            color: root.sheet.workerCountOutOfBounds ? root.blocked : root.muted
                            font.pixelSize: 12 * root.uiScale
                            font.weight: Font.Medium
                        }
                    }
                    Repeater {
                        model: root.sheet.workerRows
                        Rectangle {
                            id: workerRow
                            required property var modelData
                            Layout.fillWidth: true
                            implicitHeight: rowLayout.implicitHeight + 14
                            radius: 11
                            color: Qt.rgba(root.surface.r, root.surface.g, root.surface.b, 0.45)
                            border.color: root.border
                            RowLayout {
                                id: rowLayout
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 10
                                MenuLabel {
                                    title: workerRow.modelData.agentLabel
                                    maxWidth: 96
                                    onActivated: agentPopup.popup()
                                    Menu {
                                        id: agentPopup
                                        Repeater {
                                            model: root.sheet.agents
                                            MenuItem { text: modelData.name; onTriggered: root.sheet.chooseAgent(workerRow.modelData.id, modelData.id) }
                                        }
                                    }
                                }
                                ModelMenu { key: workerRow.modelData.id }
                                SkillsMenu { key: workerRow.modelData.id }
                                Item { Layout.fillWidth: true }
                                Text {
                                    id: removeWorkerButton
                                    text: root.glyphs["xmark"]
                                    color: root.muted
                                    opacity: root.sheet.canRemoveWorker ? 1 : 0.4
                                    font.pixelSize: 12 * root.uiScale
                                    ToolTip.visible: removeHover.hovered
                                    ToolTip.delay: KestruneTheme.toolTipDelay
                                    ToolTip.text: "Remove worker"
                                    HoverHandler { id: removeHover }
                                    TapHandler { enabled: root.sheet.canRemoveWorker; onTapped: root.sheet.removeWorker(workerRow.modelData.id) }
                                    activeFocusOnTab: root.sheet.canRemoveWorker
                                    Keys.onSpacePressed: if (root.sheet.canRemoveWorker) root.sheet.removeWorker(workerRow.modelData.id)
                                    FocusRing { target: removeWorkerButton }
                                }
                            }
                        }
                    }
                    Rectangle {
                        id: addWorkerButton
                        objectName: "OrchestrateAddWorker"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32
                        radius: 11
                        color: "transparent"
                        border.color: root.border
                        Text {
                            anchors.centerIn: parent
                            text: root.glyphs["plus"] + " Add worker"
                            color: root.sheet.canAddWorker ? root.accent : root.muted
                            font.pixelSize: 13 * root.uiScale
                            font.weight: Font.Medium
                        }
                        TapHandler { enabled: root.sheet.canAddWorker; onTapped: root.sheet.addWorker() }
                        activeFocusOnTab: root.sheet.canAddWorker
                        Keys.onSpacePressed: if (root.sheet.canAddWorker) root.sheet.addWorker()
                        FocusRing { target: addWorkerButton }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Caption { text: "Guardrails" }
                            Text { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: root.sheet.guardrailsText; color: root.muted; font.pixelSize: 12 * root.uiScale }
                        }
                        SpinBox {
                            Layout.preferredWidth: 110; from: 1; to: 5; value: root.sheet.maxRework; onValueModified: root.sheet.maxRework = value }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Text { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: "Close finished workers once their work is merged."; color: root.muted; font.pixelSize: 12 * root.uiScale }
                        Switch { checked: root.sheet.autoCloseWorkers; onToggled: root.sheet.autoCloseWorkers = checked }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        id: promptToggle
                        Layout.fillWidth: true
                        spacing: 6
                        Text { text: root.glyphs[root.sheet.showPromptEditor ? "chevron.down" : "chevron.right"]; color: root.muted; font.pixelSize: 10 * root.uiScale }
                        Caption { text: "Edit prompt" }
                        Text { visible: root.sheet.promptDirty; text: "edited"; color: root.accent; font.pixelSize: 11 * root.uiScale; font.weight: Font.Medium }
                        Item { Layout.fillWidth: true }
                        TapHandler { onTapped: root.sheet.togglePromptEditor() }
                        activeFocusOnTab: true
                        Keys.onSpacePressed: root.sheet.togglePromptEditor()
                        FocusRing { target: promptToggle }
                    }
                    Rectangle {
                        visible: root.sheet.showPromptEditor
                        Layout.fillWidth: true
                        Layout.preferredHeight: 200
                        radius: 7
                        color: Qt.rgba(root.surface.r, root.surface.g, root.surface.b, 0.5)
                        border.color: root.border
                        ScrollView {
                            anchors.fill: parent
                            anchors.margins: 6
                            TextArea {
                                objectName: "OrchestratePromptEditor"
                                text: root.sheet.promptText
                                font.family: "monospace"
                                font.pixelSize: 12 * root.uiScale
                                color: root.textPrimary
                                wrapMode: TextEdit.Wrap
                                background: null
                                onTextChanged: if (text !== root.sheet.promptText) root.sheet.promptText = text
                                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            }
                        }
                    }
                    RowLayout {
                        visible: root.sheet.showPromptEditor
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: root.sheet.promptDirty
                                  ? "Your edits launch as-is. Roster or goal changes won't reflect until you regenerate."
                                  : "Edit to hand-author the orchestrator's prompt; otherwise it tracks the settings above."
                            color: root.muted
                            font.pixelSize: 12 * root.uiScale
                        }
                        Text {
                            id: regenerateButton
                            visible: root.sheet.promptDirty
                            text: "Regenerate from settings"
                            color: root.accent
                            font.pixelSize: 12 * root.uiScale
                            font.weight: Font.Medium
                            TapHandler { onTapped: root.sheet.regenerate() }
                            activeFocusOnTab: true
                            Keys.onSpacePressed: root.sheet.regenerate()
                            FocusRing { target: regenerateButton }
                        }
                    }
                }
                Item { Layout.preferredHeight: 4 }
            }
        }

        Text {
            objectName: "OrchestrateMissingTools"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: root.sheet.missingToolsText
            color: root.blocked
            font.pixelSize: 12 * root.uiScale
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button { text: "Cancel"; onClicked: root.sheet.cancel() }
            Button {
                objectName: "OrchestrateStartButton"
                text: "Start orchestration"
                highlighted: true
                enabled: root.sheet.canKickoff
                onClicked: root.sheet.start()
            }
        }
    }
    // Tab moves through the sections: the one it reaches scrolls into view.
    function reveal(item) {
        let p = item
        while (p && p !== sections) p = p.parent
        if (!p) return
        const flick = scroll.contentItem
        const top = item.mapToItem(sections, 0, 0).y - 8
        const bottom = top + item.height + 16
        if (top < flick.contentY) flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height), bottom - flick.height)
    }
    Connections {
        id: focusWatch
        target: root.Window.window
        // A sheet on its way out no longer has its items.
        function onActiveFocusItemChanged() {
            if (!root || !focusWatch || !focusWatch.target) return
            const item = focusWatch.target.activeFocusItem
            if (item) root.reveal(item)
        }
    }
    // The sheet opens with the keyboard in its first field.
    function focusFirstField() { nameField.forceActiveFocus() }
    Component.onCompleted: Qt.callLater(focusFirstField)
    Shortcut { sequences: [StandardKey.Cancel]; onActivated: root.sheet.cancel() }
    Shortcut { sequence: "Return"; enabled: root.sheet.canKickoff; onActivated: root.sheet.start() }
}
