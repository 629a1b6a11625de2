// One agent or terminal pane: the header row (status, title with inline rename, badges and
// controls), the resume banner, and the pane's terminal below. Every text and decision comes
// from the controller; this file only lays out and forwards events.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "AgentPaneView"

    required property var controller
    // Colours and scale of the app theme; the window passes its theme's values.
    property color accent: "#5b8cff"
    property color panel: "#1f2330"
    property color muted: "#8a90a2"
    property color textPrimary: "#e8eaf0"
    property color textSecondary: "#b4b9c6"
    property color border: "#3a4050"
    property color terminalBackground: "#14161d"
    property real terminalOpacity: 1
    property real uiScale: 1
    property var statusColors: ({ "idle": "#8a90a2", "running": "#4cc38a", "blocked": "#f0a030", "done": "#5b8cff", "failed": "#e5484d" })
    // The pane's terminal item, put into the content area by the pane area.
    property Item terminalItem: null
    // What the pane area puts first in the header row (its drag grip).
    property Component headerAccessory: null
    // The chat form's view: chat panes sit above this folder, so the pane area hands it in.
    property Component chatView: null

    // A symbol name drawn as its glyph of the icon set (the symbol table's).
    function glyph(name) { return SymbolGlyphs.glyph(name) }
    // The header's menus are made the first time they open, then kept by the item they open
    // over (its `menu`): a pane that never shows one costs its start and its memory nothing.
    function popUp(over, component) {
        if (!over.menu) over.menu = component.createObject(over)
        over.menu.popup()
    }

    // The header's controls, most needed first: close, start or stop, the splits, the chat
    // toggle, the changes capsule. The title gives way first (to its first letters); what then
    // still has no room leaves the row for the header's menu, behind a button of its own.
    readonly property real headerTitleFloor: Math.min(paneTitle.implicitWidth, 24)
    // The row inside its margins, less what comes before the controls at its narrowest: the
    // leading items, the title's first letters, and the spacing of each chip, which gives way to
    // nothing but keeps its place in the row.
    readonly property real headerControlsRoom: header.width - 16 - paneTitle.x - headerTitleFloor - 6
                                               - 6 * root.controller.badges.length
    readonly property int headerControlsShown: DesignComponents.fittingControls(headerControlsRoom, [
        22,
        root.controller.startStopVisible ? 26 : 0,
        splitGroupLoader.made ? 50 : 0,
        root.controller.showsChatToggle ? 26 : 0,
        root.controller.showsChanges ? 28 : 0], 22, 6)
    readonly property bool closeFits: headerControlsShown >= 1
    readonly property bool startStopFits: headerControlsShown >= 2
    readonly property bool splitFits: headerControlsShown >= 3
    readonly property bool chatToggleFits: headerControlsShown >= 4
    readonly property bool changesFits: headerControlsShown >= 5
    // The header's menu: what has no room in the row, then the title's own items.
    readonly property var headerMenuActions: {
        const out = []
        if (root.controller.showsChanges && !root.changesFits) out.push({ action: "review", label: "Review Changes" })
        if (root.controller.showsChatToggle && !root.chatToggleFits) out.push({ action: "chat", label: root.controller.chatToggleLabel })
        if (!root.splitFits) {
            out.push({ action: "splitRight", label: "Split Right" })
            out.push({ action: "splitDown", label: "Split Down" })
        }
        if (root.controller.startStopVisible && !root.startStopFits) out.push({ action: "startStop", label: root.controller.startStopLabel })
        if (!root.closeFits) out.push({ action: "close", label: "Close Pane" })
        return out
    }
    function runHeaderAction(action) {
        switch (action) {
        case "review": root.controller.review(); break
        case "chat": root.controller.toggleChatView(); break
        case "splitRight": root.controller.split("horizontal", false, ""); break
        case "splitDown": root.controller.split("vertical", false, ""); break
        case "startStop": root.controller.startStop(); break
        case "close": root.controller.closePane(); break
        }
    }

    TapHandler { onTapped: root.controller.activate() }

    Rectangle { anchors.fill: parent; color: root.terminalBackground }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header row.
        Rectangle {
            id: header
            objectName: "PaneHeaderRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            color: Qt.rgba(root.panel.r, root.panel.g, root.panel.b, 0.62)
            // Shown and hidden, not made and destroyed: a pane's status may flip many times a second.
            Rectangle {
                objectName: "PaneRunningTint"
                anchors.fill: parent
                visible: root.controller.paneStatus === "running" && !root.controller.hostUnreachable
                color: root.statusColors["running"]
                opacity: 0.04
            }
            // A row too full for a narrow pane is cut at the pane's edge, never drawn over its neighbour.
            clip: true
            HoverHandler { onHoveredChanged: root.controller.headerHovered = hovered }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: root.border; opacity: 0.5 }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6

                Loader {
                    active: root.headerAccessory !== null
                    visible: active
                    sourceComponent: root.headerAccessory
                }

                // The status, whose help also tells the digest of the agent's last reply.
                StatusBadge {
                    objectName: "StatusBadge"
                    readonly property string helpText: root.controller.hostUnreachable ? root.controller.hostUnreachableHelp
                        : root.controller.digest === "" ? help : help + "\n" + root.controller.digest
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    status: root.controller.hostUnreachable ? "unknown"
                        : root.controller.processStopped ? "stopped" : root.controller.paneStatus
                    size: "badge"
                    helpSuffix: root.controller.badgeHelpSuffix
                    ToolTip.text: helpText
                    ToolTip.delay: KestruneTheme.toolTipDelay
                }
                // The agent's mark; kinds without a logo show none.
                AgentMark {
                    objectName: "PaneHeaderMark"
                    visible: hasLogo
                    kind: root.controller.kind
                    color: root.muted
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    Layout.alignment: Qt.AlignVCenter
                }

                Text {
                    id: paneTitle
                    objectName: "PaneTitle"
                    property Menu menu: null
                    visible: !root.controller.isRenamingPane
                    // The name gives way with the chips when the pane is narrow (a row's item that
                    // does not fill keeps its width), keeping its first letters after they are gone.
                    // Whole pixels: a width a fraction short of the text would elide it.
                    Layout.fillWidth: true
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: root.headerTitleFloor
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: root.controller.title
                    color: root.textPrimary
                    font.pixelSize: 12 * root.uiScale
                    font.weight: Font.DemiBold
                    topPadding: 8; bottomPadding: 8
                    ToolTip.visible: titleHover.hovered
                    ToolTip.delay: KestruneTheme.toolTipDelay
                    ToolTip.text: root.controller.titleHelp
                    HoverHandler { id: titleHover }
                    TapHandler { acceptedButtons: Qt.LeftButton; onDoubleTapped: root.controller.beginPaneRename() }
                    TapHandler { acceptedButtons: Qt.RightButton; onTapped: root.popUp(paneTitle, titleMenuComponent) }
                    Component {
                        id: titleMenuComponent
                        Menu {
                            id: titleMenu
                            objectName: "PaneTitleMenu"
                            Instantiator {
                                model: root.headerMenuActions
                                delegate: MenuItem {
                                    required property var modelData
                                    objectName: "PaneHeaderMenu-" + modelData.action
                                    text: modelData.label
                                    onTriggered: root.runHeaderAction(modelData.action)
                                }
                                onObjectAdded: (index, object) => titleMenu.insertItem(index, object)
                                onObjectRemoved: (index, object) => titleMenu.removeItem(object)
                            }
                            MenuItem { text: "Rename Pane"; onTriggered: root.controller.beginPaneRename() }
                            Menu {
                                id: restartMenu
                                title: "Restart from Session\u2026"
                                enabled: root.controller.restartSessions.length > 0
                                Instantiator {
                                    model: root.controller.restartSessions
                                    delegate: MenuItem {
                                        required property var modelData
                                        text: modelData.label
                                        enabled: modelData.enabled
                                        onTriggered: root.controller.restartFromSession(modelData.sessionID)
                                    }
                                    onObjectAdded: (index, object) => restartMenu.insertItem(index, object)
                                    onObjectRemoved: (index, object) => restartMenu.removeItem(object)
                                }
                            }
                            Component.onCompleted: if (!root.controller.restartMenuVisible) titleMenu.removeMenu(restartMenu)
                        }
                    }
                }
                // The rename field, made while the pane is renamed.
                Loader {
                    active: root.controller.isRenamingPane
                    visible: active
                    Layout.preferredWidth: 140
                    sourceComponent: TextField {
                        objectName: "PaneRenameField"
                        text: root.controller.draftPaneName
                        onTextEdited: root.controller.draftPaneName = text
                        onAccepted: root.controller.commitPaneRename()
                        Keys.onEscapePressed: root.controller.cancelPaneRename()
                        Component.onCompleted: Qt.callLater(forceActiveFocus)
                    }
                }

                // The title the program in the pane set for itself, after the pane's own.
                Text {
                    objectName: "PaneProgramTitle"
                    readonly property string programTitle: root.controller.host ? root.controller.host.title : ""
                    visible: programTitle !== "" && programTitle !== root.controller.title && !root.controller.isRenamingPane
                    // At most a third of the header, so a long title never pushes the controls out.
                    Layout.preferredWidth: Math.min(implicitWidth, parent ? parent.width / 3 : implicitWidth)
                    Layout.minimumWidth: 0
                    text: programTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: root.muted
                    font.pixelSize: 11 * root.uiScale
                }

                Repeater {
                    model: root.controller.badges
                    delegate: PaneBadgeChip {
                        required property var modelData
                        // The chips give way too, whole or not at all, so the buttons stay.
                        Layout.fillWidth: true
                        Layout.preferredWidth: implicitWidth
                        Layout.maximumWidth: implicitWidth
                        Layout.minimumWidth: 0
                        opacity: width >= implicitWidth - 0.5 ? 1 : 0
                        text: modelData.text
                        color: modelData.color === "running" ? root.statusColors["running"] : root.muted
                    }
                }

                Item { Layout.fillWidth: true }

                // The header's controls that most panes never show are made when first shown.
                Loader {
                    active: root.controller.showsChanges
                    visible: active && root.changesFits
                    // Short of room the capsule keeps its symbol alone.
                    Layout.fillWidth: true
                    Layout.preferredWidth: implicitWidth
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumWidth: active ? 28 : 0
                    sourceComponent: Button {
                        id: reviewButton
                        objectName: "ReviewChangesButton"
                        implicitWidth: 76; implicitHeight: 24
                        padding: 0
                        text: "Changes"
                        icon.source: ""
                        // The symbol and the word side by side, centred in the capsule; the style's
                        // own padding would leave the word too little room.
                        contentItem: Item {
                            Row {
                                anchors.centerIn: parent
                                spacing: 4
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: root.glyph("doc.text.magnifyingglass")
                                    font.family: SymbolGlyphs.family
                                    font.pixelSize: 12 * root.uiScale
                                    color: root.textSecondary
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: reviewButton.width >= reviewButton.implicitWidth - 0.5
                                    text: "Changes"
                                    font.pixelSize: 11 * root.uiScale
                                    font.weight: Font.Medium
                                    color: root.textSecondary
                                }
                            }
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.12)
                            border.width: 1
                            border.color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.22)
                        }
                        Accessible.name: "Review changes"
                        ToolTip.text: "Review changes"
                        ToolTip.visible: reviewHover.hovered
                        ToolTip.delay: KestruneTheme.toolTipDelay
                        HoverHandler { id: reviewHover }
                        opacity: pressed ? 0.7 : 1
                        onClicked: root.controller.review()
                    }
                }
                Loader {
                    active: root.controller.showsChatToggle
                    visible: active && root.chatToggleFits
                    sourceComponent: PaneHeaderButton {
                        objectName: "AgentViewToggle"
                        text: root.glyph(root.controller.chatToggleSymbol)
                        font.family: SymbolGlyphs.family
                        textColor: root.controller.isChat ? root.accent : root.muted
                        tint: root.accent
                        help: root.controller.chatToggleHelp
                        Accessible.name: root.controller.chatToggleLabel
                        onClicked: root.controller.toggleChatView()
                    }
                }
                // The split buttons show on the focused or hovered pane: made the first time they
                // show, then kept for their fade.
                Loader {
                    id: splitGroupLoader
                    property bool made: false
                    Binding on made { when: root.controller.splitGroupVisible; value: true; restoreMode: Binding.RestoreNone }
                    active: made
                    visible: made && root.splitFits
                    sourceComponent: Row {
                        objectName: "SplitGroup"
                        spacing: 2
                        opacity: root.controller.splitGroupVisible ? 1 : 0
                        enabled: root.controller.splitGroupVisible
                        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                        Repeater {
                            model: [
                                { layout: "horizontal", symbol: "rectangle.split.2x1", help: "Split right \u2014 inherits this pane's agent (Alt to pick another)" },
                                { layout: "vertical", symbol: "rectangle.split.1x2", help: "Split down \u2014 inherits this pane's agent (Alt to pick another)" }
                            ]
                            delegate: PaneHeaderButton {
                                id: splitButton
                                required property var modelData
                                readonly property string layoutName: modelData.layout
                                property Menu menu: null
                                objectName: "Split-" + layoutName
                                implicitWidth: 24; implicitHeight: 26
                                text: root.glyph(modelData.symbol)
                                font.family: SymbolGlyphs.family
                                textColor: KestruneTheme.palette.textSecondary
                                help: modelData.help
                                // The quiet chrome: nothing until the pointer is over it.
                                background: ChromeQuiet {}
                                // A plain click splits (Alt: pick another agent); the right button opens the models.
                                MouseArea {
                                    anchors.fill: parent
                                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                                    onClicked: (mouse) => {
                                        if (mouse.button === Qt.RightButton) {
                                            if (root.controller.splitUsesMenu) root.popUp(splitButton, splitMenuComponent)
                                            return
                                        }
                                        root.controller.split(splitButton.layoutName, (mouse.modifiers & Qt.AltModifier) !== 0, "")
                                    }
                                }
                                Component {
                                    id: splitMenuComponent
                                    Menu {
                                        id: splitMenu
                                        objectName: "SplitMenu"
                                        Instantiator {
                                            model: root.controller.splitPresets
                                            delegate: MenuItem {
                                                required property var modelData
                                                text: modelData.label
                                                onTriggered: root.controller.split(splitButton.layoutName, false, modelData.token)
                                            }
                                            onObjectAdded: (index, object) => splitMenu.insertItem(index, object)
                                            onObjectRemoved: (index, object) => splitMenu.removeItem(object)
                                        }
                                        MenuSeparator {}
                                        MenuItem { text: "Custom\u2026"; onTriggered: root.controller.beginCustomSplit(splitButton.layoutName) }
                                    }
                                }
                            }
                        }
                    }
                }
                PaneHeaderButton {
                    objectName: "StartStopButton"
                    visible: root.controller.startStopVisible && root.startStopFits
                    text: root.glyph(root.controller.startStopSymbol)
                    font.family: SymbolGlyphs.family
                    textColor: root.muted
                    tint: root.accent
                    help: root.controller.startStopLabel
                    onClicked: root.controller.startStop()
                }
                PaneHeaderButton {
                    objectName: "ClosePaneButton"
                    visible: root.closeFits
                    implicitWidth: 22; implicitHeight: 22
                    text: "\u2715"
                    textColor: root.muted
                    tint: root.accent
                    help: root.controller.closePaneHelp
                    onClicked: root.controller.closePane()
                }
                // What the row has no room for, in the header's menu.
                PaneHeaderButton {
                    id: headerMenuButton
                    objectName: "PaneHeaderMenuButton"
                    property Menu menu: null
                    visible: root.headerMenuActions.length > 0
                    implicitWidth: 22; implicitHeight: 22
                    text: root.glyph("ellipsis")
                    font.family: SymbolGlyphs.family
                    textColor: root.muted
                    tint: root.accent
                    help: "More"
                    onClicked: root.popUp(headerMenuButton, titleMenuComponent)
                }
            }
        }

        // Resume banner, made while it shows (most panes never show one).
        Loader {
            objectName: "ResumeBanner"
            active: root.controller.resumeBannerVisible
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? 32 : 0
            sourceComponent: Rectangle {
                color: Qt.rgba(root.panel.r, root.panel.g, root.panel.b, 0.9)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 8
                    Text {
                        text: root.glyph(root.controller.resumeBannerIcon)
                        font.family: SymbolGlyphs.family
                        color: root.controller.resumeBannerFailed || !root.controller.resumeBannerShowsStartFresh
                               ? root.statusColors["blocked"] : root.textSecondary
                    }
                    Text { text: root.controller.resumeBannerText; color: root.textPrimary; font.pixelSize: 12 * root.uiScale }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "ResumeButton"
                        visible: root.controller.resumeBannerShowsResume
                        flat: true
                        text: "Resume"
                        font.pixelSize: 12 * root.uiScale
                        font.weight: Font.DemiBold
                        palette.buttonText: root.accent
                        onClicked: root.controller.resumeSession()
                    }
                    Button {
                        objectName: "StartFreshButton"
                        visible: root.controller.resumeBannerShowsStartFresh
                        flat: true
                        text: "Start fresh"
                        font.pixelSize: 12 * root.uiScale
                        font.weight: Font.DemiBold
                        palette.buttonText: root.muted
                        onClicked: root.controller.startFresh()
                    }
                }
            }
        }

        // Content in the chat form: the pane's conversation.
        Loader {
            objectName: "ChatForm"
            active: root.controller.isChat
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.chatView
            onLoaded: {
                // The folder and command first: the pane id makes the conversation.
                item.workspaceRoot = Qt.binding(() => root.controller.chatWorkspaceRoot)
                item.command = Qt.binding(() => root.controller.chatCommand)
                item.kind = Qt.binding(() => root.controller.kind)
                item.paneID = Qt.binding(() => root.controller.paneID)
                item.terminalRunning = Qt.binding(() => root.controller.terminalRunning)
                item.showsStopTerminal = Qt.binding(() => root.controller.terminalRunning)
                item.mentionPanes = Qt.binding(() => root.controller.mentionPanes)
                item.stopTerminal.connect(root.controller.stopTerminalFromChat)
                item.showTerminal.connect(root.controller.showTerminalFromChat)
            }
        }

        // Content in the terminal form: the terminal surface with its padding and background.
        Rectangle {
            objectName: "TerminalSurface"
            visible: !root.controller.isChat
            Layout.fillWidth: true
            Layout.fillHeight: true
            // What is shown over the terminal (the cards, the notice) stays inside the pane, however small.
            clip: true
            color: Qt.rgba(root.terminalBackground.r, root.terminalBackground.g, root.terminalBackground.b, root.terminalOpacity)
            Item {
                id: terminalSlot
                anchors.fill: parent
                anchors.leftMargin: 8; anchors.rightMargin: 8
                anchors.topMargin: 5; anchors.bottomMargin: 5
            }
            // The terminal keeps its size when this goes (a relayout, the window closing): put back, the
            // size it had before it was shown would cut its lines and resize its program.
            Binding { target: root.terminalItem; property: "parent"; value: terminalSlot; when: root.terminalItem !== null; restoreMode: Binding.RestoreNone }
            Binding { target: root.terminalItem; property: "width"; value: terminalSlot.width; when: root.terminalItem !== null; restoreMode: Binding.RestoreNone }
            Binding { target: root.terminalItem; property: "height"; value: terminalSlot.height; when: root.terminalItem !== null; restoreMode: Binding.RestoreNone }

            // Input the pane's process did not get, for a few seconds after it happened; made while shown.
            Loader {
                readonly property string text: root.controller.host ? root.controller.host.inputNotice : ""
                active: text !== ""
                visible: active
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 6
                sourceComponent: Rectangle {
                    objectName: "InputNotice"
                    readonly property string text: parent ? parent.text : ""
                    height: inputNoticeText.implicitHeight + 12
                    radius: 6
                    color: root.panel
                    border.color: root.statusColors["blocked"]
                    border.width: 1
                    Text {
                        id: inputNoticeText
                        objectName: "InputNoticeText"
                        anchors.fill: parent
                        anchors.margins: 6
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        text: parent.text
                        color: root.textPrimary
                        font.pixelSize: 11 * root.uiScale
                    }
                }
            }

            // Over a terminal that was left for the chat form and not started; made while shown.
            Loader {
                objectName: "StoppedTerminalEmptyState"
                active: root.controller.stoppedEmptyStateVisible
                visible: active
                anchors.centerIn: parent
                sourceComponent: ColumnLayout {
                    spacing: 8
                    Text { Layout.alignment: Qt.AlignHCenter; text: root.glyph("terminal"); font.family: SymbolGlyphs.family; color: root.muted; font.pixelSize: 16 * root.uiScale }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: root.controller.stoppedEmptyStateTitle
                        color: root.textPrimary
                        font.pixelSize: 12 * root.uiScale
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 380
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        text: root.controller.stoppedEmptyStateMessage
                        color: root.textSecondary
                        font.pixelSize: 11 * root.uiScale
                    }
                    Button {
                        objectName: "StartStoppedTerminal"
                        Layout.alignment: Qt.AlignHCenter
                        text: root.controller.stoppedEmptyStateButton
                        onClicked: root.controller.startStoppedTerminal()
                    }
                }
            }

            // Over a terminal whose process ended: the last output stays readable above the card.
            // A remote pane waiting for its tunnel: typed keys are held until it is back.
            Loader {
                objectName: "ReconnectingTerminalState"
                active: root.controller.reconnectingText !== ""
                visible: active
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                sourceComponent: Rectangle {
                    width: Math.min(terminalSlot.width - 16, reconnectingRow.implicitWidth + 32)
                    height: reconnectingRow.implicitHeight + 20
                    radius: 8
                    color: root.panel
                    border.color: root.border
                    border.width: 1
                    RowLayout {
                        id: reconnectingRow
                        anchors.centerIn: parent
                        spacing: 12
                        BusyIndicator {
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            running: true
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.maximumWidth: Math.max(120, terminalSlot.width - 220)
                            Text {
                                objectName: "ReconnectingTerminalTitle"
                                text: root.controller.reconnectingText
                                color: root.textPrimary
                                font.pixelSize: 12 * root.uiScale
                                font.weight: Font.DemiBold
                            }
                            // Why the tunnel is down, as ssh said it.
                            Text {
                                objectName: "ReconnectingTerminalDetail"
                                visible: text !== ""
                                Layout.fillWidth: true
                                text: root.controller.reconnectingDetail
                                color: root.textSecondary
                                wrapMode: Text.WordWrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                font.pixelSize: 11 * root.uiScale
                            }
                        }
                        Button {
                            objectName: "StopReconnectingTerminal"
                            visible: root.controller.reconnectingStoppable
                            text: "Stop Waiting"
                            onClicked: root.controller.stopReconnecting()
                        }
                    }
                }
            }

            // Made while it shows.
            Loader {
                id: exitedCard
                objectName: "ExitedTerminalState"
                active: root.controller.exitedStateVisible
                visible: active
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                sourceComponent: Rectangle {
                    width: Math.min(terminalSlot.width - 16, exitedColumn.implicitWidth + 32)
                    height: exitedColumn.implicitHeight + 24
                    radius: 8
                    color: root.panel
                    border.color: root.border
                    border.width: 1
                    ColumnLayout {
                        id: exitedColumn
                        anchors.centerIn: parent
                        width: parent.width - 32
                        spacing: 8
                        Text {
                            objectName: "ExitedTerminalTitle"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: root.controller.exitedStateTitle
                            color: root.textPrimary
                            font.pixelSize: 12 * root.uiScale
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "ExitedTerminalMessage"
                            Layout.fillWidth: true
                            Layout.maximumWidth: 380
                            Layout.alignment: Qt.AlignHCenter
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: root.controller.exitedStateMessage
                            color: root.textSecondary
                            font.pixelSize: 11 * root.uiScale
                        }
                        TextEdit {
                            objectName: "ExitedInstallCommand"
                            visible: text !== ""
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: TextEdit.WrapAnywhere
                            readOnly: true
                            selectByMouse: true
                            text: root.controller.exitedStateCommand
                            color: root.textPrimary
                            font.family: "monospace"
                            font.pixelSize: 11 * root.uiScale
                        }
                        Button {
                            objectName: "RestartExitedTerminal"
                            Layout.alignment: Qt.AlignHCenter
                            text: root.controller.exitedStateButton
                            onClicked: root.controller.startStoppedTerminal()
                        }
                    }
                }
            }
        }
    }

    // Focus border.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: root.accent
        border.width: 1
        opacity: root.controller.focusBorderOpacity
    }

    // "Custom model" alert, made while it is asked for.
    Loader {
        active: root.controller.customModelAlertVisible
        sourceComponent: Dialog {
            objectName: "CustomModelAlert"
            title: "Custom model"
            parent: root
            anchors.centerIn: parent
            modal: true
            visible: true
            standardButtons: Dialog.NoButton
            // With the focus, Escape reaches it and cancels; it opens in its field, and Return splits.
            focus: true
            onOpened: customModelField.forceActiveFocus()
            onClosed: if (root.controller.customModelAlertVisible) root.controller.cancelCustomSplit()
            ColumnLayout {
                TextField {
                    id: customModelField
                    objectName: "CustomModelField"
                    placeholderText: "model id / flag value"
                    text: root.controller.splitCustomModel
                    onTextEdited: root.controller.splitCustomModel = text
                    onAccepted: root.controller.confirmCustomSplit()
                }
                RowLayout {
                    Button { objectName: "CustomModelSplit"; text: "Split"; onClicked: root.controller.confirmCustomSplit() }
                    Button { objectName: "CustomModelCancel"; text: "Cancel"; onClicked: root.controller.cancelCustomSplit() }
                }
            }
        }
    }

    Component.onCompleted: controller.appeared()
    Component.onDestruction: controller.disappeared()
}
