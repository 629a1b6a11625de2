import QtQuick
import QtQuick.Controls
import Kestrune

// Connect your agents: a card per agent program, the one command box of the page, and the
// install terminal once a command has run.
Item {
    id: root
    objectName: "OnboardingAgentsPage"
    required property OnboardingController flow
    required property InstallTerminal terminal
    property var mockStatuses: ({})

    readonly property OnboardingAgentsController agents: OnboardingAgentsController {
        terminal: root.terminal
        mockStatuses: root.mockStatuses
        onAgentsCounted: count => root.flow.setAgentsReady(count)
    }

    component CardText: Text {
        font: KestruneTheme.fonts.body(11)
        color: KestruneTheme.palette.muted
        elide: Text.ElideRight
    }

    Column {
        id: column
        // The cards scroll above the install terminal while it shows.
        width: parent.width
        height: parent.height - (panel.visible ? panel.height + 10 : 0)
        spacing: 14
        OnboardingPageHeader {
            id: header
            width: parent.width
            title: "Connect your agents"
            lede: "Detect the coding CLIs you have, install the ones you don't, and sign in — right here."
        }
        Flickable {
            id: cardsArea
            objectName: "AgentCardsArea"
            // Scrolls a card whose command box opened below (or above) the visible part into view.
            function show(card) {
                if (card && card.revealed) showArea(card)
            }
            function showArea(target) {
                const r = target.mapToItem(grid, 0, 0, target.width, target.height)
                if (r.y + r.height > contentY + height) contentY = Math.max(0, Math.min(contentHeight - height, r.y + r.height - height))
                if (r.y < contentY) contentY = r.y
            }
            // A button reached with Tab below or above the visible cards scrolls into view too.
            Connections {
                target: root.Window.window
                function onActiveFocusItemChanged() {
                    const focused = root.Window.activeFocusItem
                    for (let at = focused; at; at = at.parent)
                        if (at === grid) return cardsArea.showArea(focused)
                }
            }
            width: parent.width
            height: Math.max(0, column.height - header.height - column.spacing)
            contentHeight: grid.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A row cut at the bottom edge is a row to scroll to, not one the terminal covers:
            // the bar and the fade say there is more below.
            readonly property bool moreBelow: contentY + height < contentHeight - 1
            ScrollBar.vertical: ScrollBar {
                id: cardsBar
                objectName: "AgentCardsScrollBar"
                policy: cardsArea.contentHeight > cardsArea.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Rectangle {
                objectName: "AgentCardsMoreBelow"
                parent: cardsArea
                visible: cardsArea.moreBelow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 28
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.alpha(KestruneTheme.palette.backdrop, 0) }
                    GradientStop { position: 1; color: KestruneTheme.palette.backdrop }
                }
            }
            Grid {
                id: grid
                columns: 2
                spacing: 10
                // The bar takes its own room, beside the cards rather than over their buttons.
                width: column.width - (cardsBar.policy === ScrollBar.AlwaysOn ? cardsBar.width + 4 : 0)
                readonly property real cellWidth: Math.floor((width - spacing) / 2)
                Repeater {
                    model: root.agents.kinds
                    AgentCardShell {
                        id: card
                        required property string modelData
                        readonly property int rev: root.agents.revision
                        readonly property int cardState: rev >= 0 ? root.agents.statusCase(modelData) : OnboardingAgentsController.Unprobed
                        readonly property bool revealed: root.agents.revealedKind === modelData
                        width: grid.cellWidth
                        kind: modelData
                        name: root.agents.displayName(modelData)
                        status: cardState
                        onRevealedChanged: Qt.callLater(cardsArea.show, card)
                        onHeightChanged: Qt.callLater(cardsArea.show, card)

                        Column {
                            width: parent.width
                            spacing: 6
                            visible: card.revealed
                            Rectangle {
                                width: parent.width
                                height: commandText.implicitHeight + 12
                                radius: 7
                                color: Qt.alpha(KestruneTheme.palette.background, 0.6)
                                TextEdit {
                                    id: commandText
                                    objectName: "RevealedCommand"
                                    x: 8; y: 6
                                    width: parent.width - 16
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: TextEdit.WrapAnywhere
                                    text: card.revealed ? root.agents.revealedCommand : ""
                                    font: KestruneTheme.fonts.mono(12)
                                    color: KestruneTheme.palette.textPrimary
                                }
                            }
                            CardText {
                                visible: text !== ""
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: card.revealed ? root.agents.revealedNote : ""
                            }
                            Row {
                                spacing: 8
                                OnboardingPill { title: "Run in terminal"; onClicked: root.agents.runRevealed() }
                                OnboardingPill { title: "Cancel"; filled: false; onClicked: root.agents.cancelReveal() }
                            }
                            Text {
                                objectName: "AgentsNotice"
                                visible: text !== ""
                                text: card.revealed ? root.agents.notice : ""
                                font: KestruneTheme.fonts.body(11)
                                color: KestruneTheme.status.blocked
                            }
                        }
                        Item {
                            width: parent.width
                            height: 24
                            visible: !card.revealed && card.cardState !== OnboardingAgentsController.Failed
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                visible: card.cardState === OnboardingAgentsController.Installing || card.cardState === OnboardingAgentsController.Authenticating
                                OnboardingSpinner { anchors.verticalCenter: parent.verticalCenter; running: parent.visible }
                                CardText { anchors.verticalCenter: parent.verticalCenter; text: card.cardState === OnboardingAgentsController.Installing ? "Installing…" : "Signing in…" }
                            }
                            CardText {
                                objectName: "AgentCardLine"
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - trailing.width - 8
                                text: card.cardState === OnboardingAgentsController.Ready ? (root.agents.statusText(card.modelData) || "Ready")
                                    : card.cardState === OnboardingAgentsController.NeedsAuth ? "Installed — sign in to finish"
                                    : card.cardState === OnboardingAgentsController.NotInstalled && root.agents.timedOut ? "Not found" : ""
                            }
                            // A row, so that only the shown button takes room.
                            Row {
                                id: trailing
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                height: 24
                                OnboardingPill {
                                    visible: card.cardState === OnboardingAgentsController.NotInstalled
                                    title: "Install"
                                    onClicked: root.agents.reveal(card.modelData, false)
                                }
                                OnboardingPill {
                                    visible: card.cardState === OnboardingAgentsController.NeedsAuth && root.agents.hasAuth(card.modelData)
                                    title: "Sign in"
                                    onClicked: root.agents.reveal(card.modelData, true)
                                }
                                OnboardingPill {
                                    visible: card.cardState === OnboardingAgentsController.Ready && root.agents.hasAuth(card.modelData)
                                    title: "Re-auth"; filled: false
                                    onClicked: root.agents.reveal(card.modelData, true)
                                }
                                Text {
                                    id: recheck
                                    objectName: "RecheckButton"
                                    Accessible.role: Accessible.Button
                                    Accessible.name: text
                                    Accessible.onPressAction: root.agents.recheck()
                                    visible: card.cardState === OnboardingAgentsController.Installing || card.cardState === OnboardingAgentsController.Authenticating
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Re-check"
                                    font: KestruneTheme.fonts.body(12, Font.DemiBold)
                                    color: KestruneTheme.palette.accent
                                    activeFocusOnTab: visible
                                    Keys.onSpacePressed: root.agents.recheck()
                                    Keys.onReturnPressed: root.agents.recheck()
                                    Keys.onEnterPressed: root.agents.recheck()
                                    FocusRing { target: recheck }
                                    TapHandler { onTapped: root.agents.recheck() }
                                }
                            }
                        }
                        Column {
                            width: parent.width
                            spacing: 4
                            visible: !card.revealed && card.cardState === OnboardingAgentsController.Failed
                            Text {
                                objectName: "AgentCardFailure"
                                width: parent.width
                                wrapMode: Text.WordWrap
                                // Read again at every change of the cards, not once.
                                text: card.rev >= 0 ? root.agents.statusText(card.modelData) : ""
                                font: KestruneTheme.fonts.body(11)
                                color: KestruneTheme.status.blocked
                            }
                            OnboardingPill { title: "Try again"; onClicked: root.agents.reveal(card.modelData, false) }
                        }
                    }
                }
                AgentCardShell {
                    width: grid.cellWidth
                    kind: "hermes"
                    name: "Hermes"
                    Item {
                        width: parent.width
                        height: 24
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Runs on a VPS you provision"
                            font: KestruneTheme.fonts.body(11)
                            color: KestruneTheme.palette.muted
                        }
                        OnboardingPill {
                            anchors.right: parent.right
                            title: "Set up…"; filled: false
                            onClicked: root.agents.setUpHermes()
                        }
                    }
                }
            }
        }
    }
    InstallTerminalPanel {
        id: panel
        visible: root.agents.panelShown
        anchors.bottom: parent.bottom
        width: parent.width
        height: 176
        terminal: root.terminal
        mock: root.agents.mock
        runningLabel: root.terminal ? root.terminal.runningLabel : ""
    }
    Component.onCompleted: agents.appear()
}
