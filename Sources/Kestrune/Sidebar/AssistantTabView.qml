import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The assistant tab: header with the brain, model and display switches, the call strip, then the
// speaking orb, or the transcript above the input bar, or the notice that automation is off.
Item {
    id: root
    objectName: "AssistantTabView"
    required property RightSidebarController sidebar
    readonly property AssistantTabController controller: tab

    AssistantTabController {
        id: tab
        sidebar: root.sidebar
    }
    Component.onCompleted: tab.appeared()
    Component.onDestruction: tab.disappeared()

    component IconButton: Item {
        id: button
        property string symbol
        property color tint: KestruneTheme.palette.textSecondary
        property string help
        property bool enabled: true
        signal activated()
        implicitWidth: 22
        implicitHeight: 22
        opacity: enabled ? 1 : 0.4
        Accessible.role: Accessible.Button
        Accessible.name: help
        Symbol { anchors.centerIn: parent; name: button.symbol; size: 14; color: button.tint }
        HoverHandler { id: iconHover }
        TapHandler { enabled: button.enabled; onTapped: button.activated() }
        ToolTip.visible: iconHover.hovered && help.length > 0
        ToolTip.delay: 600
        ToolTip.text: help
    }

    component MicButton: Item {
        id: mic
        objectName: "AssistantMicButton"
        implicitWidth: 26
        implicitHeight: 26
        Accessible.role: Accessible.Button
        Accessible.name: "Hold to talk"
        scale: tab.micListening ? 1.15 : 1.0
        Behavior on scale { enabled: !KestruneTheme.reduceMotion; NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        opacity: tab.micEnabled ? 1 : 0.5
        Symbol {
            anchors.centerIn: parent
            name: tab.micListening ? "mic.fill" : "mic"
            size: 15
            color: tab.micListening ? KestruneTheme.palette.accent : tab.micEnabled ? KestruneTheme.palette.textSecondary : KestruneTheme.palette.muted
        }
        HoverHandler { id: micHover }
        // Press and hold: one press however long, the release ends the recording.
        TapHandler {
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onPressedChanged: pressed ? tab.pressToTalk() : tab.releaseToTalk()
        }
        ToolTip.visible: micHover.hovered
        ToolTip.delay: 600
        ToolTip.text: tab.micHelp
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 16
            color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.35)
            RowLayout {
                id: header
                objectName: "AssistantHeader"
                anchors.fill: parent
                anchors.margins: 8
                spacing: 4
                Text {
                    text: tab.workspaceName
                    font.weight: Font.DemiBold
                    color: KestruneTheme.palette.textSecondary
                    elide: Text.ElideRight
                    Layout.maximumWidth: 70
                }
                Item {
                    objectName: "AssistantBrainMenuButton"
                    implicitWidth: brainLabel.implicitWidth + 16
                    implicitHeight: 22
                    opacity: tab.thinking ? 0.4 : 1
                    RowLayout {
                        id: brainLabel
                        anchors.centerIn: parent
                        spacing: 2
                        Text { text: tab.brainName; color: KestruneTheme.palette.textPrimary }
                        Symbol { name: "chevron.down"; size: 9; color: KestruneTheme.palette.muted }
                    }
                    TapHandler { enabled: !tab.thinking; onTapped: brainMenu.open() }
                    ToolTip.visible: brainHover.hovered
                    ToolTip.text: "Assistant brain"
                    HoverHandler { id: brainHover }
                    Menu {
                        id: brainMenu
                        objectName: "AssistantBrainMenu"
                        y: parent.height
                        Repeater {
                            model: tab.brains
                            MenuItem {
                                required property var modelData
                                objectName: "AssistantBrain_" + modelData.id
                                text: (modelData.id === tab.brainID ? "✓ " : "") + modelData.name
                                onTriggered: tab.chooseBrain(modelData.id)
                            }
                        }
                    }
                }
                Item {
                    objectName: "AssistantModelMenuButton"
                    implicitWidth: modelLabel.implicitWidth + 12
                    implicitHeight: 22
                    opacity: tab.thinking ? 0.4 : 1
                    RowLayout {
                        id: modelLabel
                        anchors.centerIn: parent
                        spacing: 2
                        Symbol { name: tab.model === "smart" ? "sparkles" : "bolt"; size: 11; color: KestruneTheme.palette.textSecondary }
                        Text { text: tab.model === "smart" ? "Smart" : "Fast"; color: KestruneTheme.palette.textSecondary }
                        Symbol { name: "chevron.down"; size: 9; color: KestruneTheme.palette.muted }
                    }
                    TapHandler { enabled: !tab.thinking; onTapped: modelMenu.open() }
                    HoverHandler { id: modelHover }
                    ToolTip.visible: modelHover.hovered
                    ToolTip.text: "Assistant model: Fast (haiku) or Smart (account default)"
                    Menu {
                        id: modelMenu
                        y: parent.height
                        MenuItem { objectName: "AssistantModelFast"; text: "Fast"; onTriggered: tab.model = "fast" }
                        MenuItem { objectName: "AssistantModelSmart"; text: "Smart"; onTriggered: tab.model = "smart" }
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                BusyIndicator {
                    visible: tab.thinking
                    running: visible
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                }
                IconButton {
                    objectName: "AssistantHeaderStopButton"
                    visible: tab.thinking
                    symbol: "stop.circle"
                    tint: KestruneTheme.status.error
                    help: "Stop"
                    Accessible.name: "Stop the assistant"
                    onActivated: tab.stop()
                }
                IconButton {
                    objectName: "AssistantToolActivityToggle"
                    symbol: "wrench.adjustable"
                    tint: tab.showToolActivity ? KestruneTheme.palette.textSecondary : KestruneTheme.faded(KestruneTheme.palette.muted, 0.45)
                    help: tab.showToolActivity ? "Hide tool activity" : "Show tool activity"
                    onActivated: tab.showToolActivity = !tab.showToolActivity
                }
                IconButton {
                    objectName: "AssistantOrbToggle"
                    symbol: "waveform.circle"
                    tint: tab.voiceOrb ? KestruneTheme.palette.textSecondary : KestruneTheme.faded(KestruneTheme.palette.muted, 0.45)
                    help: tab.voiceOrb ? "Hide speaking orb" : "Show speaking orb"
                    onActivated: tab.voiceOrb = !tab.voiceOrb
                }
                RowLayout {
                    visible: tab.callAvailable
                    spacing: 8
                    Text {
                        visible: tab.inCall
                        text: tab.callTimeText
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        color: KestruneTheme.palette.textSecondary
                    }
                    IconButton {
                        objectName: tab.inCall ? "AssistantEndCallButton" : "AssistantStartCallButton"
                        symbol: tab.inCall ? "phone.down.fill" : "phone.fill"
                        tint: tab.inCall ? KestruneTheme.status.error : KestruneTheme.palette.textSecondary
                        help: tab.inCall ? "End call" : "Start a voice call"
                        Accessible.name: tab.inCall ? "End voice call" : "Start voice call"
                        onActivated: tab.inCall ? tab.endCall() : tab.startCall()
                    }
                }
                Rectangle {
                    objectName: "AssistantMuteToggle"
                    implicitWidth: 27
                    implicitHeight: 22
                    radius: 11
                    color: tab.muted ? "transparent" : KestruneTheme.faded(KestruneTheme.palette.accent, 0.14)
                    border.width: tab.muted ? 0 : 1
                    border.color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.24)
                    Accessible.role: Accessible.Button
                    Accessible.name: tab.muted ? "Unmute assistant" : "Mute assistant"
                    Symbol {
                        anchors.centerIn: parent
                        name: tab.muted ? "speaker.slash" : "speaker.wave.2.fill"
                        size: 13
                        color: tab.muted ? KestruneTheme.faded(KestruneTheme.palette.muted, 0.55) : KestruneTheme.palette.accent
                    }
                    HoverHandler { id: muteHover }
                    TapHandler { onTapped: tab.muted = !tab.muted }
                    ToolTip.visible: muteHover.hovered
                    ToolTip.text: tab.muted ? "Unmute assistant voice" : "Mute assistant voice"
                }
                IconButton {
                    objectName: "AssistantNewConversationButton"
                    symbol: "arrow.counterclockwise"
                    help: "New conversation"
                    onActivated: tab.newConversation()
                }
            }
        }
        Hairline {}
        CallStrip {
            Layout.fillWidth: true
            visible: tab.inCall
            callState: tab.callState
        }
        Text {
            objectName: "AssistantCallError"
            visible: tab.callError.length > 0 || tab.voiceError.length > 0
            text: tab.callError.length > 0 ? tab.callError : tab.voiceError
            color: KestruneTheme.status.error
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 4
            Layout.bottomMargin: 4
        }

        // Orb mode.
        ColumnLayout {
            objectName: "AssistantOrbView"
            visible: tab.voiceOrb
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 8
            spacing: 16
            Item { Layout.fillHeight: true }
            Item {
                Layout.fillWidth: true
                implicitHeight: 184
                VoiceOrb { diameter: 184; anchors.horizontalCenter: parent.horizontalCenter }
            }
            Text {
                objectName: "AssistantLatestLine"
                visible: tab.latestAssistantLine.length > 0
                text: tab.latestAssistantLine
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                color: KestruneTheme.palette.muted
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
            }
            Item {
                visible: !tab.inCall
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 26
                MicButton { anchors.horizontalCenter: parent.horizontalCenter }
            }
            Item { Layout.fillHeight: true }
        }

        // Transcript mode.
        AssistantTranscriptView {
            id: transcriptView
            visible: !tab.voiceOrb && tab.automationEnabled
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: tab
        }
        RowLayout {
            objectName: "AssistantInputBar"
            visible: !tab.voiceOrb && tab.automationEnabled
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            IconButton {
                id: atButton
                objectName: "AssistantMentionButton"
                symbol: "at"
                help: "Attach a pane's screen as context"
                Accessible.name: "Attach a pane as context"
                enabled: tab.mentionablePanes.length > 0 && !tab.voiceBusy && !tab.inCall
                onActivated: mentionMenu.open()
                Menu {
                    id: mentionMenu
                    objectName: "AssistantMentionMenu"
                    y: -implicitHeight
                    Repeater {
                        model: tab.mentionablePanes
                        MenuItem {
                            id: mentionItem
                            required property var modelData
                            objectName: "AssistantMention_" + modelData.name
                            text: modelData.name
                            // The pane's state beside its name.
                            readonly property string statusSymbol: ({ idle: "circle", running: "play.fill",
                                                                      blocked: "exclamationmark", done: "checkmark" })[modelData.status] || "circle"
                            contentItem: Row {
                                spacing: 6
                                Symbol {
                                    objectName: "AssistantMentionStatus"
                                    name: mentionItem.statusSymbol
                                    size: 11
                                    color: KestruneTheme.palette.textSecondary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: mentionItem.text
                                    font: mentionItem.font
                                    color: KestruneTheme.palette.textPrimary
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            onTriggered: {
                                tab.insertMention(modelData.name)
                                input.forceActiveFocus()
                            }
                        }
                    }
                    MenuItem {
                        objectName: "AssistantMentionNone"
                        visible: tab.mentionablePanes.length === 0
                        height: visible ? implicitHeight : 0
                        enabled: false
                        text: "No panes in this workspace"
                    }
                }
            }
            MicButton {}
            TextField {
                id: input
                objectName: "AssistantInput"
                Layout.fillWidth: true
                // The style's placeholder is one elided line; in a narrow sidebar the hint wraps
                // instead and the field grows to hold it.
                readonly property string hint: tab.inCall ? "On a voice call…" : "Ask about or drive this workspace…"
                Accessible.description: hint
                implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                         contentHeight + topPadding + bottomPadding,
                                         hintText.visible ? hintText.implicitHeight + topPadding + bottomPadding : 0)
                Text {
                    id: hintText
                    objectName: "AssistantInputPlaceholder"
                    x: input.leftPadding
                    y: input.topPadding
                    width: input.width - input.leftPadding - input.rightPadding
                    height: input.height - input.topPadding - input.bottomPadding
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.WordWrap
                    text: input.hint
                    font: input.font
                    color: input.placeholderTextColor
                    visible: input.length === 0 && input.preeditText === ""
                }
                text: tab.voiceBusy ? tab.partialText : tab.draft
                readOnly: tab.voiceBusy
                enabled: !tab.voiceBusy && !tab.inCall
                onTextEdited: if (!tab.voiceBusy) tab.draft = text
                onAccepted: tab.sendDraft()
                color: KestruneTheme.palette.textPrimary
                background: Rectangle {
                    radius: 8
                    color: KestruneTheme.faded(KestruneTheme.palette.surface, Math.min(KestruneTheme.surfaces.inputGlass / 0.2, 1))
                    border.color: KestruneTheme.palette.border
                }
            }
            IconButton {
                objectName: tab.thinking ? "AssistantStopButton" : "AssistantSendButton"
                symbol: tab.thinking ? "stop.circle.fill" : "arrow.up.circle.fill"
                tint: tab.thinking ? KestruneTheme.status.error : KestruneTheme.palette.accent
                help: tab.thinking ? "Stop" : ""
                Accessible.name: tab.thinking ? "Stop the assistant" : "Send to assistant"
                enabled: tab.thinking || tab.canSend
                onActivated: tab.thinking ? tab.stop() : tab.sendDraft()
            }
        }

        // Automation off.
        ColumnLayout {
            objectName: "AssistantAutomationOff"
            visible: !tab.voiceOrb && !tab.automationEnabled
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Item { Layout.fillHeight: true }
            Symbol { name: "bolt.slash"; size: 24; color: KestruneTheme.palette.muted; Layout.alignment: Qt.AlignHCenter }
            Text { text: "Automation is off"; font.weight: Font.DemiBold; color: KestruneTheme.palette.textPrimary; Layout.alignment: Qt.AlignHCenter }
            Text {
                text: "The assistant drives panes over the automation socket.\nEnable it in Settings ▸ Agents."
                horizontalAlignment: Text.AlignHCenter
                color: KestruneTheme.palette.muted
                Layout.alignment: Qt.AlignHCenter
            }
            Item { Layout.fillHeight: true }
        }
    }

    SidebarConfirmDialog { confirmation: tab.confirmation }
}
