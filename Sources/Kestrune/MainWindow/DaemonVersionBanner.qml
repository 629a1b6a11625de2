import QtQuick
import QtQuick.Layouts
import Kestrune

// Shown while an older daemon still runs panes: it can be stopped and replaced.
Item {
    id: root
    objectName: "DaemonVersionBanner"
    property WindowModel windowModel: null
    implicitHeight: 0
}
