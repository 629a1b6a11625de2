import QtQuick
import QtQuick.Layouts
import Kestrune

// The main window's stack for the screenshot mode: the top bar, a rule, the workspace sidebar
// beside the pane area, over the theme's backdrop.
Item {
    id: root
    required property WindowModel windowModel
    property bool showsBar: true
    // A gradient from the backdrop to the background, else the backdrop alone.
    property bool gradient: true

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: KestruneTheme.palette.backdrop }
            GradientStop { position: 1; color: root.gradient ? KestruneTheme.palette.background : KestruneTheme.palette.backdrop }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        UnifiedBarView {
            visible: root.showsBar
            Layout.fillWidth: true
            z: 10
            windowModel: root.windowModel
            dragController: mainPanel.controller.drag
        }
        Rectangle {
            visible: root.showsBar
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: KestruneTheme.palette.borderStrong
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            WorkspaceBarView {
                Layout.fillHeight: true
                windowModel: root.windowModel
                paneArea: mainPanel.controller
            }
            MainPanelView {
                id: mainPanel
                Layout.fillWidth: true
                Layout.fillHeight: true
                windowModel: root.windowModel
            }
        }
    }
}
