// The chat form of a Claude or Kimi pane: the banners, the transcript with tool and approval
// cards, and the composer. The pane's conversation lives in the chat pane store; this view
// only lays it out and forwards events to its controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "ChatPaneView"

    property string paneID
    property string kind: "claude"
    property string workspaceRoot
    property string command
    property bool terminalRunning: false
    property bool showsStopTerminal: false
    property var mentionPanes: []
    property bool showsCompletions: false
    signal stopTerminal()
    signal showTerminal()
    readonly property ChatPaneController controller: ctl

    // Colours and scale of the app theme; the host passes its theme's values.
    property color background: KestruneTheme.palette.background
    property color panel: KestruneTheme.palette.panel
    property color surface: KestruneTheme.palette.surface
    property color elevated: KestruneTheme.palette.elevated
    property color border: KestruneTheme.palette.border
    property color borderStrong: KestruneTheme.palette.borderStrong
    property color muted: KestruneTheme.palette.muted
    property color textSecondary: KestruneTheme.palette.textSecondary
    property color textPrimary: KestruneTheme.palette.textPrimary
    property color accent: KestruneTheme.palette.accent
    property color running: KestruneTheme.status.running
    property color blocked: KestruneTheme.status.blocked
    property color done: KestruneTheme.status.done
    property color error: KestruneTheme.status.error
    property real uiScale: KestruneTheme.uiScale

    color: background

    ChatPaneController {
        id: ctl
        paneID: root.paneID
        kind: root.kind
        workspaceRoot: root.workspaceRoot
        command: root.command
        terminalRunning: root.terminalRunning
        showsStopTerminal: root.showsStopTerminal
        mentionPanes: root.mentionPanes
        showsCompletions: root.showsCompletions
        accentColor: root.accent
        onStopTerminalRequested: root.stopTerminal()
        onShowTerminalRequested: root.showTerminal()
    }

    // A symbol and a text beside it, wrapping.
    component SymbolLabel: RowLayout {
        property string symbol
        property string text
        property color color: root.textPrimary
        property real size: 11
        property bool italic: false
        property int weight: Font.Normal
        spacing: 6
        Symbol { visible: parent.symbol !== ""; name: parent.symbol; size: parent.size; color: parent.color; Layout.alignment: Qt.AlignTop }
        Text {
            Layout.fillWidth: true
            text: parent.text
            wrapMode: Text.Wrap
            color: parent.color
            font.family: KestruneTheme.bodyFamily
            font.pixelSize: parent.size * root.uiScale
            font.italic: parent.italic
            font.weight: parent.weight
        }
    }

    component Banner: Rectangle {
        property string text
        property string symbol
        property color iconColor
        default property alias actions: actionRow.data
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.bottomMargin: 0
        implicitHeight: bannerRow.implicitHeight + 20
        radius: 9
        color: root.surface
        border.width: 1
        border.color: root.border
        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Symbol { name: symbol; size: 13; color: iconColor; Layout.alignment: Qt.AlignTop }
            Text {
                Layout.fillWidth: true
                text: parent.parent.text
                wrapMode: Text.WordWrap
                color: root.textPrimary
                font.pixelSize: 12 * root.uiScale
            }
            RowLayout { id: actionRow; spacing: 6 }
        }
    }

    component Mono: Rectangle {
        property string text
        Layout.fillWidth: true
        implicitHeight: monoText.implicitHeight + 16
        radius: 7
        color: root.elevated
        TextEdit {
            id: monoText
            anchors.fill: parent
            anchors.margins: 8
            text: parent.text
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 11 * root.uiScale
            color: root.textSecondary
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Banner {
            objectName: "ChatTerminalBanner"
            visible: ctl.terminalBannerVisible
            text: ctl.terminalBannerText
            symbol: "exclamationmark.triangle.fill"
            iconColor: root.blocked
            Button {
                objectName: "ChatStopTerminalAgent"
                visible: ctl.showsStopTerminal
                text: "Stop terminal agent"
                palette.buttonText: root.error
                onClicked: ctl.stopTerminal()
            }
        }
        Banner {
            objectName: "ChatAutomationBanner"
            visible: ctl.automationBannerVisible
            text: ctl.automationBannerText
            symbol: "bolt.slash.fill"
            iconColor: root.error
        }

        ListView {
            id: list
            objectName: "ChatTranscript"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 12
            topMargin: 16
            bottomMargin: 16
            model: ctl.transcript
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // Opens at the newest row and follows new rows while the user is at the bottom.
            property bool following: true
            onMovementEnded: following = atYEnd
            onCountChanged: if (following) Qt.callLater(positionViewAtEnd)
            Component.onCompleted: positionViewAtEnd()

            delegate: Item {
                id: row
                required property var model
                required property int index
                x: 16
                width: list.width - 32
                height: loader.item ? loader.item.implicitHeight : 0

                Loader {
                    id: loader
                    width: parent.width
                    sourceComponent: ({ "user": userRow, "text": textRow, "thinking": thinkingRow, "tool": toolRow,
                                        "approval": approvalRow, "failure": failureRow, "notice": noticeRow })[row.model.kind]
                }

                Component {
                    id: userRow
                    Item {
                        implicitHeight: bubble.height
                        Rectangle {
                            id: bubble
                            anchors.right: parent.right
                            width: Math.min(userText.implicitWidth + 24, parent.width)
                            height: userText.implicitHeight + 16
                            radius: 11
                            color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.16)
                            TextEdit {
                                id: userText
                                anchors.fill: parent
                                anchors.leftMargin: 12; anchors.rightMargin: 12; anchors.topMargin: 8; anchors.bottomMargin: 8
                                text: row.model.text
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                color: root.textPrimary
                                font.pixelSize: 13 * root.uiScale
                            }
                        }
                    }
                }
                Component {
                    id: textRow
                    ColumnLayout {
                        spacing: 8
                        Repeater {
                            model: row.model.blocks
                            delegate: Loader {
                                required property var modelData
                                Layout.fillWidth: true
                                sourceComponent: modelData.code ? codeBlock : proseBlock
                                Component {
                                    id: codeBlock
                                    Mono { text: modelData.text }
                                }
                                Component {
                                    id: proseBlock
                                    TextEdit {
                                        text: modelData.html
                                        textFormat: TextEdit.RichText
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: TextEdit.Wrap
                                        color: root.textPrimary
                                        font.pixelSize: 13 * root.uiScale
                                        onLinkActivated: (link) => Qt.openUrlExternally(link)
                                    }
                                }
                            }
                        }
                    }
                }
                Component {
                    id: thinkingRow
                    SymbolLabel { symbol: "brain"; text: row.model.text; color: root.muted; italic: true }
                }
                Component {
                    id: toolRow
                    Rectangle {
                        implicitHeight: toolColumn.implicitHeight + 16
                        radius: 11
                        color: root.surface
                        border.width: 1
                        border.color: root.border
                        ColumnLayout {
                            id: toolColumn
                            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
                            anchors.margins: 8
                            spacing: 8
                            RowLayout {
                                objectName: "ChatToolCardHeader"
                                Layout.fillWidth: true
                                spacing: 8
                                Symbol { name: row.model.expanded ? "chevron.down" : "chevron.right"; size: 10; color: root.muted }
                                Text {
                                    text: row.model.toolName
                                    color: root.textPrimary
                                    font.pixelSize: 12 * root.uiScale
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 8
                                    text: row.model.summary
                                    color: root.textSecondary
                                    font.family: "monospace"
                                    font.pixelSize: 12 * root.uiScale
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                }
                                Text {
                                    objectName: "ChatToolVerdict"
                                    readonly property string verdict: row.model.verdict
                                    readonly property bool symbolic: verdict === "succeeded" || verdict === "failed"
                                    text: ({ "running": "running\u2026", "succeeded": SymbolGlyphs.glyph("checkmark.circle.fill"),
                                             "failed": SymbolGlyphs.glyph("xmark.octagon.fill"), "unknown": "done",
                                             "abandoned": "never finished" })[verdict]
                                    font.family: symbolic ? SymbolGlyphs.family : KestruneTheme.bodyFamily
                                    color: ({ "running": root.running, "succeeded": root.done, "failed": root.error,
                                              "unknown": root.textSecondary, "abandoned": root.muted })[verdict]
                                    font.italic: verdict === "abandoned"
                                    font.pixelSize: (verdict === "succeeded" || verdict === "failed" ? 12 : 11) * root.uiScale
                                }
                                TapHandler { onTapped: ctl.transcript.toggleExpanded(row.model.rowID) }
                            }
                            Mono { visible: row.model.expanded; text: row.model.detail }
                            Mono { visible: row.model.expanded && row.model.output !== ""; text: row.model.output }
                        }
                    }
                }
                Component {
                    id: approvalRow
                    Rectangle {
                        objectName: "ChatApprovalCard"
                        implicitHeight: approvalColumn.implicitHeight + 24
                        radius: 11
                        color: Qt.rgba(root.blocked.r, root.blocked.g, root.blocked.b, 0.12)
                        border.width: 1
                        border.color: Qt.rgba(root.blocked.r, root.blocked.g, root.blocked.b, 0.5)
                        ColumnLayout {
                            id: approvalColumn
                            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
                            anchors.margins: 12
                            spacing: 8
                            SymbolLabel { Layout.fillWidth: true; symbol: "hand.raised.fill"; text: row.model.approvalTitle; size: 12; weight: Font.DemiBold }
                            Mono { text: row.model.detail }
                            RowLayout {
                                visible: row.model.approvalState === "pending"
                                spacing: 8
                                component AllowButton: Button {
                                    implicitHeight: 24
                                    contentItem: Text {
                                        text: parent.text
                                        color: root.accent
                                        font.family: KestruneTheme.bodyFamily
                                        font.pixelSize: 12 * root.uiScale
                                        leftPadding: 8; rightPadding: 8
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                    background: Rectangle {
                                        radius: 7
                                        color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, parent.down ? 0.24 : 0.12)
                                        border.width: 1
                                        border.color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.6)
                                    }
                                }
                                AllowButton {
                                    objectName: "ChatApprovalAllow"
                                    text: "Allow"
                                    onClicked: ctl.answer(row.model.rowID, "allowOnce")
                                }
                                AllowButton {
                                    objectName: "ChatApprovalAllowAll"
                                    text: row.model.allowAllTitle
                                    onClicked: ctl.answer(row.model.rowID, "allowForSession")
                                }
                                Button {
                                    objectName: "ChatApprovalDeny"
                                    implicitHeight: 24
                                    onClicked: ctl.answer(row.model.rowID, "deny")
                                    contentItem: Text {
                                        text: "Deny"
                                        color: "white"
                                        font.pixelSize: 12 * root.uiScale
                                        font.weight: Font.DemiBold
                                        leftPadding: 8; rightPadding: 8
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                    background: Rectangle { radius: 7; color: root.error }
                                }
                            }
                            SymbolLabel {
                                objectName: "ChatApprovalState"
                                Layout.fillWidth: true
                                visible: row.model.approvalState !== "pending"
                                readonly property string state: row.model.approvalState
                                symbol: state === "expired" ? "clock.badge.xmark" : ""
                                text: row.model.stateText
                                color: state === "deny" ? root.error
                                       : (state === "allowOnce" || state === "allowForSession") ? root.done : root.muted
                                weight: Font.Medium
                            }
                        }
                    }
                }
                Component {
                    id: failureRow
                    Rectangle {
                        implicitHeight: failureText.implicitHeight + 16
                        radius: 7
                        color: Qt.rgba(root.error.r, root.error.g, root.error.b, 0.12)
                        SymbolLabel {
                            id: failureText
                            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
                            anchors.margins: 8
                            symbol: "exclamationmark.triangle.fill"
                            text: row.model.text
                            color: root.error
                            size: 12
                        }
                    }
                }
                Component {
                    id: noticeRow
                    Item {
                        implicitHeight: noticeLabel.implicitHeight
                        SymbolLabel {
                            id: noticeLabel
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(implicitWidth, parent.width)
                            symbol: "gearshape.fill"
                            text: row.model.text
                            color: root.muted
                            weight: Font.Medium
                        }
                    }
                }
            }

            // An empty conversation says what the pane is for and what to type.
            Column {
                objectName: "ChatEmptyHint"
                // On the list itself, not in its moving content.
                parent: list
                visible: list.count === 0
                anchors.centerIn: parent
                width: Math.min(420, list.width - 48)
                spacing: 8
                readonly property string agent: root.kind.length > 0 ? root.kind.charAt(0).toUpperCase() + root.kind.slice(1) : "The agent"
                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "bubble.left.and.bubble.right"
                    size: 22
                    color: root.muted
                }
                Text {
                    objectName: "ChatEmptyHintTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Chat with " + parent.agent
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.textPrimary
                    font.family: KestruneTheme.bodyFamily
                    font.pixelSize: 14 * root.uiScale
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "ChatEmptyHintText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Write a task below and press Return to send it. " + parent.agent + " works in "
                          + (root.workspaceRoot.length > 0 ? root.workspaceRoot : "this workspace's folder")
                          + "; its replies, the tools it runs and the approvals it asks for show here."
                          + " Type / for commands, @ to add a file or another pane."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.textSecondary
                    font.family: KestruneTheme.bodyFamily
                    font.pixelSize: 12 * root.uiScale
                    lineHeight: 1.2
                }
            }
        }

        ChatComposerView {
            Layout.fillWidth: true
            composer: ctl.composer
            roomAbove: y
            background: root.background
            panel: root.panel
            surface: root.surface
            elevated: root.elevated
            border: root.border
            borderStrong: root.borderStrong
            muted: root.muted
            textSecondary: root.textSecondary
            textPrimary: root.textPrimary
            accent: root.accent
            blocked: root.blocked
            uiScale: root.uiScale
        }
    }
}
