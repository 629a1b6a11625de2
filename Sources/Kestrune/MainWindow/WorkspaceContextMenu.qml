import QtQuick
import QtQuick.Controls
import Kestrune

// A workspace row's context menu, built from the workspace as it is when the menu opens.
Menu {
    id: menu
    required property WorkspaceSidebarController sidebar
    property string spaceID: ""
    property var made: []

    objectName: "WorkspaceContextMenu"

    Component {
        id: actionItem
        MenuItem {
            property string entryAction: ""
            property bool destructive: false
            onTriggered: menu.sidebar.perform(menu.spaceID, entryAction)
        }
    }
    Component { id: separatorItem; MenuSeparator {} }
    Component { id: submenuItem; Menu {} }

    function fill(target, entries) {
        for (const entry of entries) {
            if (entry.kind === "separator") {
                const sep = separatorItem.createObject(null);
                made.push(sep);
                target.addItem(sep);
            } else if (entry.kind === "submenu") {
                const sub = submenuItem.createObject(null, {title: entry.title});
                made.push(sub);
                fill(sub, entry.items);
                target.addMenu(sub);
            } else {
                const item = actionItem.createObject(null, {
                    text: entry.title, entryAction: entry.action, destructive: entry.destructive,
                    checkable: entry.checked, checked: entry.checked, objectName: "WorkspaceMenu:" + entry.action});
                made.push(item);
                target.addItem(item);
            }
        }
    }
    // Opens at `at` (a point of `item`).
    function openFor(id, item, at) {
        while (count > 0) takeItem(0);
        for (const o of made) o.destroy();
        made = [];
        spaceID = id;
        fill(menu, sidebar.contextMenu(id));
        popup(item, at.x, at.y);
    }
}
