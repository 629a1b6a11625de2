import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The right sidebar: a strip of four tabs over the chosen tab's content, drawn at the window's
// stored width kept between 300 and 820 points. The chosen tab is kept across launches.
Item {
    id: root
    objectName: "RightSidebarView"
    // The window model the sidebar reads its workspaces from.
    property QtObject windowModel: null
    readonly property RightSidebarController controller: sidebar
    readonly property real sidebarWidth: Math.min(820, Math.max(300, windowModel ? windowModel.rightSidebarWidth : 320))
    implicitWidth: sidebarWidth
    width: sidebarWidth
    // The tabs' content is built when the sidebar first shows and kept from then on: a window
    // that starts with it collapsed builds none of it, and the graph's page starts no web engine.
    property bool contentWanted: false
    Component.onCompleted: if (visible) contentWanted = true
    onVisibleChanged: if (visible) contentWanted = true

    RightSidebarController {
        id: sidebar
        window: root.windowModel
    }

    Rectangle {
        anchors.fill: parent
        color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.sidebarGlass)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "RightSidebarTabStrip"
            Layout.fillWidth: true
            Layout.margins: 6
            spacing: 2
            Repeater {
                model: sidebar.tabs
                delegate: Item {
                    id: tabButton
                    required property var modelData
                    readonly property bool selected: sidebar.selectedTab === modelData.id
                    readonly property bool hovered: sidebar.hoveredTabID === modelData.id
                    objectName: "RightSidebarTab_" + modelData.id
                    implicitWidth: label.implicitWidth + 16
                    implicitHeight: label.implicitHeight + 8
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.accessibleName
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: KestruneTheme.palette.elevated
                        opacity: tabButton.selected ? KestruneTheme.surfaces.sidebarSelection : tabButton.hovered ? 1 : 0
                        Behavior on opacity {
                            enabled: !KestruneTheme.reduceMotion
                            NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
                        }
                    }
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: tabButton.modelData.title
                        font.weight: Font.DemiBold
                        font.pixelSize: Math.round(12 * KestruneTheme.uiScale)
                        color: tabButton.selected ? KestruneTheme.palette.textPrimary : KestruneTheme.palette.muted
                    }
                    HoverHandler {
                        id: hover
                        onHoveredChanged: hovered ? sidebar.hoverEnter(tabButton.modelData.id) : sidebar.hoverLeave(tabButton.modelData.id)
                    }
                    TapHandler { onTapped: sidebar.selectedTab = tabButton.modelData.id }
                    ToolTip.visible: hover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: modelData.help
                }
            }
            Item { Layout.fillWidth: true }
        }
        Hairline {}

        Loader {
            id: content
            objectName: "RightSidebarContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.contentWanted
            sourceComponent: sidebar.content === RightSidebarController.AssistantContent ? (sidebar.hasWorkspace ? assistantTab : assistantPlaceholder)
                           : sidebar.content === RightSidebarController.SkillsContent ? skillsTab
                           : sidebar.content === RightSidebarController.RunsContent ? runsTab : graphTab
        }
    }

    Component {
        id: assistantTab
        AssistantTabView { sidebar: root.controller }
    }
    Component {
        id: skillsTab
        SkillsSectionView { sidebar: root.controller }
    }
    Component {
        id: runsTab
        RunsPanelView { sidebar: root.controller }
    }
    Component {
        id: assistantPlaceholder
        ColumnLayout {
            objectName: "AssistantPlaceholder"
            spacing: 6
            Item { Layout.fillHeight: true }
            Symbol { name: "sparkle"; size: 28; color: KestruneTheme.palette.muted; Layout.alignment: Qt.AlignHCenter }
            Text {
                text: "AI assistant"
                font.weight: Font.DemiBold
                color: KestruneTheme.palette.textSecondary
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "Open a workspace to chat"
                color: KestruneTheme.palette.muted
                Layout.alignment: Qt.AlignHCenter
            }
            Item { Layout.fillHeight: true }
        }
    }
    // The memory graph of the selected workspace, on the sidebar's one shared page.
    Component {
        id: graphTab
        ColumnLayout {
            objectName: "GraphTabContent"
            spacing: 0
            MemoryGraphView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                controller: sidebar.graphController()
                workspacePath: sidebar.workspacePath
            }
            Hairline {}
            RowLayout {
                objectName: "JanitorFooter"
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 6
                BusyIndicator {
                    visible: sidebar.janitorStatus === RightSidebarController.JanitorRunning
                    running: visible
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                Symbol {
                    visible: sidebar.janitorStatus !== RightSidebarController.JanitorRunning
                    readonly property bool janitorFailed: sidebar.janitorStatus === RightSidebarController.JanitorFailed
                    name: janitorFailed ? "exclamationmark.triangle.fill" : "sparkles"
                    color: janitorFailed ? KestruneTheme.status.error : KestruneTheme.palette.muted
                }
                Text {
                    objectName: "JanitorFooterText"
                    text: sidebar.janitorFooterText
                    color: KestruneTheme.palette.muted
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "JanitorRunNowButton"
                    text: "Run now"
                    flat: true
                    font.weight: Font.DemiBold
                    enabled: sidebar.janitorStatus !== RightSidebarController.JanitorRunning
                    Accessible.name: "Run memory janitor now"
                    ToolTip.visible: hovered
                    ToolTip.text: "Run the memory janitor in the background"
                    onClicked: sidebar.runJanitor()
                }
            }
        }
    }
}
