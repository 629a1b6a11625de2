import QtQuick
import QtQuick.Layouts
import Kestrune

// The launch palette over the window while it is shown.
Item {
    id: root
    objectName: "LaunchPaletteOverlay"
    property WindowModel windowModel: null

}
