import QtQuick
import Kestrune

// The launch palette over the whole window while the window's showPalette is on; a fresh palette
// each time it opens.
Item {
    id: root
    objectName: "LaunchPaletteOverlay"
    property WindowModel windowModel: null
    readonly property LaunchPaletteOverlayController controller: overlay
    visible: overlay.palette !== null

    LaunchPaletteOverlayController {
        id: overlay
        windowModel: root.windowModel
    }

    // The view gets its palette once, at creation, so closing never leaves it bound to nothing.
    Loader {
        id: loader
        objectName: "LaunchPaletteLoader"
        anchors.fill: parent
    }
    function load() {
        if (overlay.palette) loader.setSource(Qt.resolvedUrl("LaunchPaletteView.qml"), {controller: overlay.palette})
        else loader.source = ""
    }
    Connections {
        target: overlay
        function onPaletteChanged() { root.load() }
    }
    Component.onCompleted: load()
}
