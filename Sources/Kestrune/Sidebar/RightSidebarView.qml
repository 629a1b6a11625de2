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

        // Each tab by its file: a tab's views are compiled when it first shows, not with the window.
        Loader {
            id: content
            objectName: "RightSidebarContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.contentWanted
            readonly property string page: sidebar.content === RightSidebarController.AssistantContent
                                               ? (sidebar.hasWorkspace ? "AssistantTabView.qml" : "AssistantPlaceholder.qml")
                                           : sidebar.content === RightSidebarController.SkillsContent ? "SkillsSectionView.qml"
                                           : sidebar.content === RightSidebarController.RunsContent ? "RunsPanelView.qml"
                                           : "RightSidebarGraphTab.qml"
            onPageChanged: setSource(page, { sidebar: root.controller })
            Component.onCompleted: setSource(page, { sidebar: root.controller })
        }
    }
}
