import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The main window's menu bar: the application's menus, their items and key equivalents. The key
// equivalents work in every window of the application.
MenuBar {
    id: bar
    required property AppMenuModel menuModel

    objectName: "AppMenuBar"

    Component {
        id: menuComponent
        Menu {
            id: menu
            // The menu's entry of the model; its items are made the first time it opens (or is
            // looked into), not with the window.
            property var entry: null
            property bool filled: false
            Accessible.name: title
            function fill() {
                if (filled) return;
                filled = true;
                for (const item of entry.items) {
                    if (item.title === "") {
                        addItem(separatorComponent.createObject(bar));
                        continue;
                    }
                    addItem(itemComponent.createObject(bar, {
                        text: item.title, command: item.action, targetsDelegate: item.targetsDelegate
                    }));
                }
            }
            onAboutToShow: fill()
            // Once the pointer has moved on (a hover opens the next menu), not during the close.
            onClosed: Qt.callLater(MenuBarRest.settle, bar)
            // As wide as its widest item: a long title never runs into its key text.
            width: {
                let widest = implicitWidth;
                for (let i = 0; i < count; ++i) {
                    const entry = itemAt(i);
                    if (entry) widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding);
                }
                return widest;
            }
        }
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: itemComponent
        MenuItem {
            id: menuItem
            // The action sent ("copy:").
            property string command
            property bool targetsDelegate
            // Empty while a key binding takes the key.
            property string shortcut: bar.menuModel.shortcutOf(command, bar.menuModel.revision)
            property string shortcutText: bar.menuModel.shortcutTextOf(command, bar.menuModel.revision)
            objectName: "AppMenuItem"
            // Read after the title: the key that does the same.
            Accessible.description: shortcutText
            contentItem: RowLayout {
                spacing: 24
                Text {
                    text: menuItem.text
                    font: menuItem.font
                    color: menuItem.palette.windowText
                    Layout.fillWidth: true
                }
                Text {
                    visible: menuItem.shortcutText !== ""
                    text: menuItem.shortcutText
                    font: menuItem.font
                    color: menuItem.palette.windowText
                    opacity: 0.6
                }
            }
            onTriggered: bar.menuModel.trigger(command)
        }
    }
    Component {
        id: shortcutComponent
        Shortcut {
            property string command
            property bool alternate: false
            sequence: alternate ? bar.menuModel.alternateShortcutOf(command, bar.menuModel.revision)
                                : bar.menuModel.shortcutOf(command, bar.menuModel.revision)
            context: Qt.ApplicationShortcut
            onActivated: bar.menuModel.trigger(command)
        }
    }

    Component.onCompleted: {
        for (const entry of bar.menuModel.menus) {
            const menu = menuComponent.createObject(bar, { title: entry.title, objectName: "AppMenu", entry: entry });
            // The keys work from the start, whether or not their menu was ever opened.
            for (const item of entry.items) {
                if (item.title === "") continue;
                if (item.hasKey)
                    shortcutComponent.createObject(bar, { command: item.action });
                if (item.hasAlternateKey)
                    shortcutComponent.createObject(bar, { command: item.action, alternate: true });
            }
            bar.addMenu(menu);
        }
    }
}
