// Shown in a tab without panes: one chip per agent profile and one for the shell, the newest
// titled sessions of the workspace's folder, and "New task", which opens the launch palette.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: root
    objectName: "LaunchDeckView"
    required property MainPanelController controller
    required property var pal
    property string hoveredRecentID: ""

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: root.pal.background }
        GradientStop { position: 0.5; color: Qt.rgba(root.pal.panel.r, root.pal.panel.g, root.pal.panel.b, 0.55) }
        GradientStop { position: 1; color: root.pal.background }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 32
        spacing: 24

        ColumnLayout {
            spacing: 4
            Text { text: "Start an agent"; color: root.pal.textPrimary; font.pixelSize: 18 * root.pal.uiScale; font.bold: true }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Click an agent to split it into this tab. Search everything with New task."
                color: root.pal.muted
                font.pixelSize: 13 * root.pal.uiScale
            }
        }

        // A sample workspace stands for no project: say where its agents would work.
        Rectangle {
            objectName: "DeckFolderlessNote"
            visible: root.controller.deck.folderlessName !== ""
            Layout.fillWidth: true
            Layout.maximumWidth: 640
            implicitHeight: folderlessText.implicitHeight + 20
            radius: 8
            color: Qt.rgba(root.pal.accent.r, root.pal.accent.g, root.pal.accent.b, 0.08)
            border.width: 1
            border.color: Qt.rgba(root.pal.accent.r, root.pal.accent.g, root.pal.accent.b, 0.35)
            Text {
                id: folderlessText
                objectName: "DeckFolderlessText"
                anchors.fill: parent
                anchors.margins: 10
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: "“" + root.controller.deck.folderlessName + "” is a sample workspace with no project folder: "
                      + "agents started here work in your home folder. Add your project with + beside WORKSPACES "
                      + "(Add Local Folder… or Create Workspace…); the samples go once it is there."
                color: root.pal.textPrimary
                font.pixelSize: 12 * root.pal.uiScale
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Text { text: "AGENTS"; color: root.pal.muted; font.pixelSize: 11 * root.pal.uiScale; font.bold: true; font.letterSpacing: 0.6 }
            // Chips that do not fit on one line go on to the next, so none is cut at the edge.
            Flow {
                objectName: "DeckChips"
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: root.controller.deck.chips
                    delegate: QuickStartChip {
                        required property string profileID
                        // symbol, label and help are the chip's own required properties, set from
                        // the roles; its kind is set from the role of that name.
                        required kind
                        objectName: "Chip-" + profileID
                        hasTint: root.controller.brandTint(kind).valid
                        tint: root.controller.brandTint(kind)
                        pal: root.pal
                        reduceMotion: root.controller.reduceMotion
                        onClicked: root.controller.launchChip(profileID)
                    }
                }
            }
        }

        ColumnLayout {
            visible: root.controller.deck.recents.count > 0
            Layout.maximumWidth: 480
            Layout.preferredWidth: 480
            spacing: 8
            Text { text: "RECENT"; color: root.pal.muted; font.pixelSize: 11 * root.pal.uiScale; font.bold: true; font.letterSpacing: 0.6 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Repeater {
                    model: root.controller.deck.recents
                    delegate: Rectangle {
                        id: recent
                        required property string sessionID
                        required property string title
                        required property string when
                        required property string help
                        required property string line
                        objectName: "RecentRow"
                        readonly property bool hovered: root.hoveredRecentID === sessionID
                        Layout.fillWidth: true
                        implicitHeight: recentRow.implicitHeight + 16
                        radius: 8
                        color: Qt.rgba(root.pal.elevated.r, root.pal.elevated.g, root.pal.elevated.b, hovered ? 0.95 : 0.35)
                        border.width: 1
                        border.color: Qt.rgba(root.pal.border.r, root.pal.border.g, root.pal.border.b, hovered ? 1.0 : 0.4)
                        ToolTip.text: recent.help
                        ToolTip.visible: hovered
                        ToolTip.delay: KestruneTheme.toolTipDelay
                        RowLayout {
                            id: recentRow
                            anchors.fill: parent
                            anchors.leftMargin: 12; anchors.rightMargin: 12
                            spacing: 10
                            Text {
                                objectName: "RecentRowTitle"
                                Layout.fillWidth: true
                                text: recent.line
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: root.pal.textSecondary
                                font.pixelSize: 13 * root.pal.uiScale
                                font.weight: Font.Medium
                            }
                            // Says what a click does: the title becomes the palette's task; nothing is resumed.
                            Text {
                                objectName: "RecentRowHint"
                                visible: recent.hovered
                                text: "Use as task in the palette"
                                color: root.pal.accent
                                font.pixelSize: 11 * root.pal.uiScale
                                font.weight: Font.Medium
                            }
                            Text { Layout.leftMargin: 12; visible: !recent.hovered; text: recent.when; color: root.pal.muted; font.family: "monospace"; font.pixelSize: 11 * root.pal.uiScale }
                        }
                        HoverHandler {
                            onHoveredChanged: {
                                if (hovered) root.hoveredRecentID = recent.sessionID
                                else if (root.hoveredRecentID === recent.sessionID) root.hoveredRecentID = ""
                            }
                        }
                        TapHandler { onTapped: root.controller.openPalette(recent.title) }
                    }
                }
            }
        }

        Rectangle {
            id: cta
            objectName: "NewTaskButton"
            Layout.topMargin: 4
            implicitWidth: ctaRow.implicitWidth + 24
            implicitHeight: 30
            radius: 11
            color: Qt.rgba(root.pal.elevated.r, root.pal.elevated.g, root.pal.elevated.b, ctaHover.hovered ? 0.95 : 0.55)
            border.width: 1
            border.color: Qt.rgba(root.pal.borderStrong.r, root.pal.borderStrong.g, root.pal.borderStrong.b, ctaHover.hovered ? 1.0 : 0.75)
            ToolTip.text: "Open the command palette"
            ToolTip.visible: ctaHover.hovered
            ToolTip.delay: KestruneTheme.toolTipDelay
            Row {
                id: ctaRow
                anchors.centerIn: parent
                spacing: 8
                Text { anchors.verticalCenter: parent.verticalCenter; text: SymbolGlyphs.glyph("magnifyingglass"); font.family: SymbolGlyphs.family; color: root.pal.textSecondary; font.pixelSize: 12 * root.pal.uiScale; font.weight: Font.DemiBold }
                Text { anchors.verticalCenter: parent.verticalCenter; text: "New task"; color: root.pal.textSecondary; font.pixelSize: 13 * root.pal.uiScale; font.weight: Font.DemiBold }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: keycap.implicitWidth + 16; height: keycap.implicitHeight + 6
                    radius: height / 2
                    color: Qt.rgba(root.pal.accent.r, root.pal.accent.g, root.pal.accent.b, 0.12)
                    Text { id: keycap; anchors.centerIn: parent; text: DesignComponents.keyText("cmd+k"); color: root.pal.textSecondary; font.family: "monospace"; font.pixelSize: 11 * root.pal.uiScale; font.weight: Font.DemiBold }
                }
            }
            HoverHandler { id: ctaHover }
            TapHandler { onTapped: root.controller.openPalette("") }
        }
    }
}
