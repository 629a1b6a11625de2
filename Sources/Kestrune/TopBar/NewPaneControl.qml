import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The new-pane control: a plus that opens the launch palette and a chevron with a menu that
// adds an empty tab, a browser or memory-graph pane, or opens the Hermes wizard.
RowLayout {
    id: root
    required property UnifiedBarController controller

    objectName: "NewPaneControl"
    spacing: 1

    Item {
        objectName: "NewPanePlus"
        implicitWidth: 28
        implicitHeight: 24
        // Rounded on the left only: a rounded rectangle with its right half squared off.
        Item {
            anchors.fill: parent
            clip: true
            Rectangle {
                width: parent.width + 7
                height: parent.height
                radius: 7
                color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.16)
            }
        }
        Symbol { anchors.centerIn: parent; name: "plus"; size: 12; color: KestruneTheme.palette.accent; font.bold: true }
        HitTargetButton {
            id: plus
            objectName: "NewPanePlusButton"
            anchors.fill: parent
            Accessible.name: "New pane — search agents"
            onActivated: root.controller.newTask()
        }
        ToolTip.text: "New pane — search agents   " + DesignComponents.keyText("cmd+k")
        ToolTip.visible: plus.containsMouse
        ToolTip.delay: 500
    }

    Item {
        objectName: "NewPaneMenu"
        implicitWidth: 16
        implicitHeight: 24
        Item {
            anchors.fill: parent
            clip: true
            Rectangle {
                x: -7
                width: parent.width + 7
                height: parent.height
                radius: 7
                color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.1)
            }
        }
        Symbol { anchors.centerIn: parent; name: "chevron.down"; size: 8; color: KestruneTheme.palette.accent; font.bold: true }
        HitTargetButton {
            id: chevron
            objectName: "NewPaneMenuButton"
            anchors.fill: parent
            Accessible.name: "New tab or browser"
            onActivated: {
                menu.active = true
                menu.item.popup(0, parent.height)
            }
        }
        ToolTip.text: "New empty tab or browser pane"
        ToolTip.visible: chevron.containsMouse && !(menu.item && menu.item.visible)
        ToolTip.delay: 500

        // Made the first time it opens.
        Loader {
            id: menu
            active: false
            sourceComponent: Menu {
                objectName: "NewPaneDropdown"
                SymbolMenuItem {
                    objectName: "NewPaneEmptyTab"
                    text: root.controller.emptyTabTitle
                    symbol: "plus.rectangle"
                    onTriggered: root.controller.addEmptyTab()
                }
                SymbolMenuItem {
                    objectName: "NewPaneBrowser"
                    text: root.controller.browserTitle
                    symbol: "globe"
                    onTriggered: root.controller.addBrowser()
                }
                SymbolMenuItem {
                    objectName: "NewPaneMemoryGraph"
                    text: "Memory graph"
                    symbol: "point.3.connected.trianglepath.dotted"
                    onTriggered: root.controller.addGraph()
                }
                SymbolMenuItem {
                    objectName: "NewPaneAddHermes"
                    text: "Add Hermes agent…"
                    symbol: "sparkles"
                    onTriggered: root.controller.addHermes()
                }
            }
        }
    }
}
