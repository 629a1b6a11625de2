import QtQuick
import QtQuick.Layouts
import Kestrune

// The window's top bar: workspace name and branch, the tab strip, agent chips, the new-pane control and the blocked-agents bell.
Item {
    id: root
    objectName: "UnifiedBarView"
    property WindowModel windowModel: null
    implicitHeight: 38
}
