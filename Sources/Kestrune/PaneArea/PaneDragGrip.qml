// The grip in a pane's header that starts a pane drag; a press elsewhere on the pane starts none.
import QtQuick
import QtQuick.Controls
import Kestrune

Item {
    id: root
    objectName: "PaneDragGrip"
    required property string paneID
    required property string tabID
    required property bool canDrag
    required property MainPanelController controller
    required property var pal

    implicitWidth: 20
    implicitHeight: 20
    Accessible.name: "Drag to move this pane"
    ToolTip.text: "Drag to move this pane"
    ToolTip.visible: hover.hovered && !drag.active
    ToolTip.delay: KestruneTheme.toolTipDelay

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: Qt.rgba(root.pal.accent.r, root.pal.accent.g, root.pal.accent.b, hover.hovered ? 0.14 : 0)
        Behavior on color { enabled: !KestruneTheme.reduceMotion; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    Text {
        anchors.centerIn: parent
        text: SymbolGlyphs.glyph("line.3.horizontal")
        font.family: SymbolGlyphs.family
        color: hover.hovered ? root.pal.textSecondary : root.pal.muted
        font.pixelSize: 12 * root.pal.uiScale
        font.bold: true
        Behavior on color { enabled: !KestruneTheme.reduceMotion; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    HoverHandler { id: hover; cursorShape: Qt.OpenHandCursor }
    // Only starts the drag: once it runs, the drag controller follows the window's mouse events
    // and takes the drop from the release, so the drag outlives this grip.
    DragHandler {
        id: drag
        target: null
        dragThreshold: 6
        function moved() {
            if (root.controller.drag.dragging) return
            const r = root.mapToItem(null, 0, 0, root.width, root.height)
            root.controller.drag.setHandleRect(root.paneID, r)
            root.controller.drag.gripMoved(root.paneID, root.tabID, root.canDrag,
                                           centroid.scenePressPosition, centroid.scenePosition, root.Window.window)
        }
        onActiveChanged: if (active) moved()
        onCentroidChanged: if (active) moved()
    }
}
