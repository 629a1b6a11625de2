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
    property color background: "#14161d"
    property color panel: "#1f2330"
    property color surface: "#232838"
    property color elevated: "#2a3042"
    property color border: "#3a4050"
    property color borderStrong: "#4a5166"
    property color muted: "#8a90a2"
    property color textSecondary: "#b4b9c6"
    property color textPrimary: "#e8eaf0"
    property color accent: "#5b8cff"
    property color running: "#4cc38a"
    property color blocked: "#f0a030"
    property color done: "#5b8cff"
    property color error: "#e5534b"
    property real uiScale: 1
    readonly property var glyphs: ({
        "brain": "\u2742", "exclamationmark.triangle.fill": "\u26A0", "gearshape.fill": "\u2699",
        "chevron.down": "\u25BE", "chevron.right": "\u25B8", "checkmark.circle.fill": "\u2714",
        "xmark.octagon.fill": "\u2716", "hand.raised.fill": "\u2691", "clock.badge.xmark": "\u231B",
        "bolt.slash.fill": "\u26A1"
    })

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
            Text { text: root.glyphs[symbol] || ""; color: iconColor; font.pixelSize: 13 * root.uiScale; Layout.alignment: Qt.AlignTop }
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
                    Text {
                        text: root.glyphs["brain"] + " " + row.model.text
                        wrapMode: Text.Wrap
                        color: root.muted
                        font.pixelSize: 11 * root.uiScale
                        font.italic: true
                    }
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
                                Text {
                                    text: root.glyphs[row.model.expanded ? "chevron.down" : "chevron.right"]
                                    color: root.muted
                                    font.pixelSize: 10 * root.uiScale
                                    font.weight: Font.DemiBold
                                }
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
                                    text: ({ "running": "running\u2026", "succeeded": root.glyphs["checkmark.circle.fill"],
                                             "failed": root.glyphs["xmark.octagon.fill"], "unknown": "done",
                                             "abandoned": "never finished" })[verdict]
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
                            Text {
                                text: root.glyphs["hand.raised.fill"] + " " + row.model.approvalTitle
                                color: root.textPrimary
                                font.pixelSize: 12 * root.uiScale
                                font.weight: Font.DemiBold
                            }
                            Mono { text: row.model.detail }
                            RowLayout {
                                visible: row.model.approvalState === "pending"
                                spacing: 8
                                Button {
                                    objectName: "ChatApprovalAllow"
                                    text: "Allow"
                                    palette.buttonText: root.accent
                                    onClicked: ctl.answer(row.model.rowID, "allowOnce")
                                }
                                Button {
                                    objectName: "ChatApprovalAllowAll"
                                    text: row.model.allowAllTitle
                                    palette.buttonText: root.accent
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
                            Text {
                                objectName: "ChatApprovalState"
                                visible: row.model.approvalState !== "pending"
                                readonly property string state: row.model.approvalState
                                text: (state === "expired" ? root.glyphs["clock.badge.xmark"] + " " : "") + row.model.stateText
                                color: state === "deny" ? root.error
                                       : (state === "allowOnce" || state === "allowForSession") ? root.done : root.muted
                                font.pixelSize: 11 * root.uiScale
                                font.weight: Font.Medium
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
                        Text {
                            id: failureText
                            anchors.fill: parent
                            anchors.margins: 8
                            text: root.glyphs["exclamationmark.triangle.fill"] + " " + row.model.text
                            wrapMode: Text.Wrap
                            color: root.error
                            font.pixelSize: 12 * root.uiScale
                        }
                    }
                }
                Component {
                    id: noticeRow
                    Text {
                        text: root.glyphs["gearshape.fill"] + " " + row.model.text
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: root.muted
                        font.pixelSize: 11 * root.uiScale
                        font.weight: Font.Medium
                    }
                }
            }
        }

        ChatComposerView {
            Layout.fillWidth: true
            composer: ctl.composer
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
