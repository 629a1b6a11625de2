import QtQuick
import QtQuick.Layouts
import Kestrune

// The right sidebar, at the window's stored width.
Item {
    id: root
    objectName: "RightSidebarView"
    property WindowModel windowModel: null
    implicitWidth: windowModel ? windowModel.rightSidebarWidth : 320
}
