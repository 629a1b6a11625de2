import QtQuick
import Kestrune
import "../PaneArea"

// The main window's content: the pane area over the window's model.
Item {
    id: root
    objectName: "ContentView"
    // The window's model, set by the window that shows the view.
    property WindowModel windowModel: null

    MainPanelView {
        anchors.fill: parent
        windowModel: root.windowModel
    }
}
