// The input area of a chat pane: queued messages, the box with pills, the growing field and the
// controls row, and the completion list floating above. Every decision is the controller's.
import QtQuick
import QtQuick.Controls
import Kestrune
import QtQuick.Layouts

Rectangle {
    id: root
    objectName: "ChatComposerView"
    required property var composer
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
    property color blocked: KestruneTheme.status.blocked
    property real uiScale: KestruneTheme.uiScale
    // The height above the composer inside its pane: the completion list never reaches past it.
    property real roomAbove: 600

    color: background
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        // Queue rows.
        ColumnLayout {
            objectName: "ChatComposerQueue"
            visible: root.composer.queue.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            spacing: 4
            RowLayout {
                visible: root.composer.queueHeld
                Layout.fillWidth: true
                spacing: 8
                Symbol { name: "pause.circle.fill"; size: 11; color: root.blocked }
                Text {
                    text: "Paused after a failed turn"
                    color: root.blocked
                    font.family: KestruneTheme.bodyFamily
                    font.pixelSize: 11 * root.uiScale
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                ChromeQuietButton {
                    objectName: "ChatComposerReleaseQueue"
                    text: "Send now"
                    enabled: !root.composer.sendsBlocked
                    opacity: enabled ? 1 : 0.45
                    onClicked: root.composer.releaseQueue()
                }
            }
            Repeater {
                model: root.composer.queue
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 8
                    Symbol { name: "arrow.turn.down.right"; size: 10; color: root.muted }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.summary
                        color: root.textSecondary
                        font.pixelSize: 11 * root.uiScale
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    ChromeQuietButton {
                        symbol: "xmark"
                        Accessible.name: "Remove queued message: " + modelData.summary
                        onClicked: root.composer.unqueue(modelData.id)
                    }
                }
            }
        }

        // The box.
        Rectangle {
            id: box
            Layout.fillWidth: true
            Layout.margins: 12
            implicitHeight: boxColumn.implicitHeight + 24
            radius: 11
            color: root.panel
            border.width: 1
            border.color: root.composer.dropTargeted ? root.accent : root.borderStrong

            DropArea {
                anchors.fill: parent
                onEntered: root.composer.dropTargeted = true
                onExited: root.composer.dropTargeted = false
                onDropped: (drop) => {
                    root.composer.dropTargeted = false
                    if (drop.hasUrls) {
                        root.composer.attachURLs(drop.urls)
                        drop.accept()
                    }
                }
            }

            ColumnLayout {
                id: boxColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                Flow {
                    objectName: "ChatComposerPills"
                    visible: root.composer.pills.length > 0
                    Layout.fillWidth: true
                    spacing: 4
                    Repeater {
                        model: root.composer.pills
                        delegate: Rectangle {
                            required property var modelData
                            height: 24
                            width: pillRow.implicitWidth + 16
                            radius: 12
                            color: root.elevated
                            border.width: 1
                            border.color: root.border
                            RowLayout {
                                id: pillRow
                                anchors.centerIn: parent
                                spacing: 4
                                Symbol { name: modelData.symbol; size: 10; color: root.muted }
                                Text {
                                    text: modelData.title
                                    color: root.textPrimary
                                    font.pixelSize: 11 * root.uiScale
                                    font.weight: Font.Medium
                                    elide: Text.ElideMiddle
                                    Layout.maximumWidth: 220
                                }
                                Symbol {
                                    name: "xmark"
                                    size: 10
                                    color: root.muted
                                    font.weight: Font.DemiBold
                                    Accessible.role: Accessible.Button
                                    Accessible.name: "Remove " + modelData.title
                                    TapHandler { onTapped: root.composer.removePill(modelData.id) }
                                }
                            }
                        }
                    }
                }

                // One to ten lines high.
                    TextArea {
                        id: field
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(Math.max(implicitHeight, fieldMetrics.height), fieldMetrics.height * 10)
                        clip: true
                        objectName: "ChatComposerField"
                        wrapMode: TextEdit.Wrap
                        placeholderText: root.composer.placeholder
                        enabled: !root.composer.sendsBlocked
                        color: root.textPrimary
                        placeholderTextColor: root.muted
                        font.family: KestruneTheme.bodyFamily
                        font.pixelSize: 13 * root.uiScale
                        background: Item {}
                        padding: 0
                        Accessible.name: "ChatComposerField"
                        Component.onCompleted: text = root.composer.draft
                        onTextChanged: if (text !== root.composer.draft) root.composer.editDraft(text)
                        onActiveFocusChanged: root.composer.focused = activeFocus
                        Keys.onPressed: (event) => {
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
                                event.accepted = root.composer.pressReturn()
                            } else if (event.key === Qt.Key_Up) {
                                event.accepted = root.composer.pressUp()
                            } else if (event.key === Qt.Key_Down) {
                                event.accepted = root.composer.pressDown()
                            } else if (event.key === Qt.Key_Escape) {
                                event.accepted = root.composer.pressEscape()
                            } else if (event.matches(StandardKey.Paste)) {
                                event.accepted = root.composer.pasteFromClipboard()
                            }
                        }
                        Connections {
                            target: root.composer
                            function onChanged() {
                                if (field.text !== root.composer.draft) {
                                    field.text = root.composer.draft
                                    field.cursorPosition = field.length
                                }
                            }
                        }
                    }
                FontMetrics { id: fieldMetrics; font: field.font }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    PermissionsControl {
                        composer: root.composer
                        textPrimary: root.textPrimary
                        uiScale: root.uiScale
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    Text {
                        visible: text !== ""
                        text: root.composer.queueCountText
                        color: root.muted
                        font.pixelSize: 11 * root.uiScale
                    }
                    ChromeQuietButton {
                        objectName: root.composer.running ? "ChatComposerStop" : "ChatComposerSend"
                        text: root.composer.running ? "Stop" : "Send"
                        enabled: root.composer.running || root.composer.sendEnabled
                        opacity: enabled ? 1 : 0.45
                        onClicked: root.composer.running ? root.composer.stop() : root.composer.submit()
                    }
                }
            }
        }
    }

    // The completion list, floating above the composer.
    Rectangle {
        objectName: "ChatComposerCompletions"
        visible: root.composer.popoverVisible
        z: 10
        x: 12
        width: root.width - 24
        height: Math.max(0, Math.min(completionColumn.implicitHeight + 8, 600, root.roomAbove - 4))
        y: -height
        radius: 11
        // Floats over the conversation: opaque, so the text behind does not show through.
        color: KestruneTheme.opaque(root.surface)
        border.width: 1
        border.color: root.borderStrong
        ScrollView {
            id: completionScroll
            anchors.fill: parent
            anchors.margins: 4
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ColumnLayout {
                id: completionColumn
                width: completionScroll.availableWidth
                spacing: 4
                Repeater {
                    model: root.composer.sections
                    delegate: ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            text: modelData.title
                            color: root.muted
                            font.pixelSize: 11 * root.uiScale
                            font.weight: Font.DemiBold
                            leftPadding: 8; rightPadding: 8; topPadding: 4
                        }
                        Repeater {
                            model: modelData.rows
                            delegate: Rectangle {
                                required property var modelData
                                objectName: "ChatCompletionRow-" + modelData.id
                                Layout.fillWidth: true
                                implicitHeight: rowLayout.implicitHeight + 8
                                radius: 7
                                color: modelData.highlighted ? Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.16) : "transparent"
                                RowLayout {
                                    id: rowLayout
                                    anchors.fill: parent
                                    anchors.leftMargin: 8; anchors.rightMargin: 8
                                    spacing: 8
                                    Symbol {
                                        Layout.preferredWidth: 14
                                        name: modelData.symbol
                                        size: 11
                                        color: root.muted
                                    }
                                    Text {
                                        text: modelData.title
                                        color: root.textPrimary
                                        font.pixelSize: 12 * root.uiScale
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: modelData.subtitle
                                        color: root.textSecondary
                                        font.pixelSize: 11 * root.uiScale
                                        elide: Text.ElideMiddle
                                    }
                                }
                                TapHandler { onTapped: root.composer.acceptRow(modelData.flatIndex) }
                            }
                        }
                        Text {
                            visible: modelData.moreText !== ""
                            text: modelData.moreText
                            color: root.muted
                            font.pixelSize: 11 * root.uiScale
                            leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                        }
                    }
                }
            }
        }
    }
}
