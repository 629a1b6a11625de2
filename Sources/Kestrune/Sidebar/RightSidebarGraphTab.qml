import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The memory graph of the selected workspace, on the sidebar's one shared page, over the
// memory janitor's footer.
ColumnLayout {
    id: tab
    objectName: "GraphTabContent"
    required property RightSidebarController sidebar
    spacing: 0
    MemoryGraphView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        controller: tab.sidebar.graphController()
        workspacePath: tab.sidebar.workspacePath
    }
    Hairline {}
    RowLayout {
        objectName: "JanitorFooter"
        Layout.fillWidth: true
        Layout.margins: 8
        spacing: 6
        BusyIndicator {
            visible: tab.sidebar.janitorStatus === RightSidebarController.JanitorRunning
            running: visible
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Symbol {
            visible: tab.sidebar.janitorStatus !== RightSidebarController.JanitorRunning
            readonly property bool janitorFailed: tab.sidebar.janitorStatus === RightSidebarController.JanitorFailed
            name: janitorFailed ? "exclamationmark.triangle.fill" : "sparkles"
            color: janitorFailed ? KestruneTheme.status.error : KestruneTheme.palette.muted
        }
        Text {
            objectName: "JanitorFooterText"
            text: tab.sidebar.janitorFooterText
            color: KestruneTheme.palette.muted
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Button {
            objectName: "JanitorRunNowButton"
            text: "Run now"
            flat: true
            font.weight: Font.DemiBold
            enabled: tab.sidebar.janitorStatus !== RightSidebarController.JanitorRunning
            Accessible.name: "Run memory janitor now"
            ToolTip.visible: hovered
            ToolTip.text: "Run the memory janitor in the background"
            onClicked: tab.sidebar.runJanitor()
        }
    }
}
