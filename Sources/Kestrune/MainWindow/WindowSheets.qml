import QtQuick
import QtQuick.Layouts
import Kestrune

// The window's sheets: remote and new workspaces, agents, orchestrations.
Item {
    id: root
    objectName: "WindowSheets"
    property WindowModel windowModel: null

}
