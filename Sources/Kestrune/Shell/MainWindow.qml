import QtQuick
import QtQuick.Controls
import Kestrune

// The main window: the application's menu, and the themed root over the window model's content.
ApplicationWindow {
    id: window
    required property WindowModel windowModel
    property AppMenuModel menuModel: null

    objectName: "KestruneMainWindow"
    minimumWidth: 920
    minimumHeight: 560
    width: 1280
    height: 820
    color: KestruneTheme.palette.background
    ThemedPalette { target: window }
    menuBar: menuModel ? menuBarComponent.createObject(window, { menuModel: window.menuModel }) : null

    // Tooltips open above their item, or below it where above would cover the menu bar.
    Item {
        Component.onCompleted: {
            const tip = ToolTip.toolTip;
            tip.y = Qt.binding(function() {
                const over = tip.parent;
                const above = -tip.implicitHeight - 3;
                if (!over) return above;
                const barHeight = window.menuBar ? window.menuBar.height : 0;
                return over.mapToItem(null, 0, 0).y + above < barHeight ? over.height + 3 : above;
            });
        }
    }

    Component {
        id: menuBarComponent
        AppMenuBar {}
    }

    ThemedRoot {
        objectName: "ThemedRootView"
        anchors.fill: parent
        backdrop: true
        ContentView {
            anchors.fill: parent
            windowModel: window.windowModel
        }
    }
}
