import QtQuick
import QtQuick.Layouts
import Kestrune

// The workspace sidebar on the window's left edge.
Item {
    id: root
    objectName: "WorkspaceBarView"
    property WindowModel windowModel: null
    implicitWidth: 220
}
