// Above the whole window while a pane is dragged: where the pane would land, the tab pill it
// would move to, and a small tilted label under the pointer. It takes no clicks.
import QtQuick
import Kestrune

Item {
    id: root
    objectName: "PaneDragOverlay"

    required property PaneDragController controller
    // The dragged pane's name and its symbol's name, by pane id.
    property var paneName: (paneID) => "pane"
    property var paneSymbol: (paneID) => "square.dashed"

    readonly property var pal: KestruneTheme.palette
    readonly property bool still: KestruneTheme.reduceMotion
    readonly property bool dragging: controller !== null && controller.dragging
    // Rectangles come in window coordinates; the overlay starts below the window's menu bar.
    // A mapping is no binding, so it is taken afresh as each drag starts.
    property point origin: Qt.point(0, 0)

    enabled: false
    visible: dragging
    onDraggingChanged: if (dragging) origin = mapToItem(null, 0, 0)

    // Where the pane would land; glides between zones.
    Rectangle {
        id: landing
        objectName: "PaneDropLanding"
        readonly property rect target: root.controller ? root.controller.landingRect : Qt.rect(0, 0, 0, 0)
        visible: root.dragging && root.controller.hasLanding
        x: target.x - root.origin.x
        y: target.y - root.origin.y
        width: target.width
        height: target.height
        radius: 4
        color: KestruneTheme.faded(root.pal.accent, 0.18)
        border.color: KestruneTheme.faded(root.pal.accent, 0.9)
        border.width: 2
        // Response 0.22 s, damping 0.86 of critical: the steps of the spring are 16 ms.
        Behavior on x { enabled: !root.still && landing.visible; SpringAnimation { spring: 13; damping: 0.79 } }
        Behavior on y { enabled: !root.still && landing.visible; SpringAnimation { spring: 13; damping: 0.79 } }
        Behavior on width { enabled: !root.still && landing.visible; SpringAnimation { spring: 13; damping: 0.79 } }
        Behavior on height { enabled: !root.still && landing.visible; SpringAnimation { spring: 13; damping: 0.79 } }
    }
    // The swap icon over a whole-pane landing; it does not glide.
    Symbol {
        objectName: "PaneDropSwapIcon"
        visible: landing.visible && root.controller.landingIsSwap
        x: landing.target.x - root.origin.x
        y: landing.target.y - root.origin.y
        width: landing.target.width
        height: landing.target.height
        name: "arrow.left.arrow.right"
        size: 22
        font.weight: Font.DemiBold
        color: root.pal.accent
    }

    // The pill of the tab the pane would move to; fades in over the half second a rest on it
    // takes to open the tab.
    Rectangle {
        id: pill
        objectName: "PaneDragPillHighlight"
        readonly property bool on: root.dragging && root.controller.showsPillHighlight
        readonly property rect target: root.controller ? root.controller.pillHighlightRect : Qt.rect(0, 0, 0, 0)
        property rect shown: Qt.rect(0, 0, 0, 0)
        x: shown.x - root.origin.x
        y: shown.y - root.origin.y
        width: shown.width
        height: shown.height
        radius: 6
        color: KestruneTheme.faded(root.pal.accent, 0.22)
        border.color: KestruneTheme.faded(root.pal.accent, 0.9)
        border.width: 2
        opacity: 0
        visible: opacity > 0
        function follow() {
            if (on && (target.x !== shown.x || target.y !== shown.y || target.width !== shown.width
                       || target.height !== shown.height)) {
                // Another pill: the highlight starts over there.
                shown = target
                opacity = 0
            }
            fade.stop()
            fade.to = on ? 1 : 0
            if (root.still) opacity = fade.to
            else fade.start()
        }
        onOnChanged: follow()
        onTargetChanged: follow()
        NumberAnimation { id: fade; target: pill; property: "opacity"; duration: 500; easing.type: Easing.Linear }
    }

    // The label by the pointer: the pane's symbol and name, tilted.
    Item {
        id: ghost
        objectName: "PaneDragLabel"
        readonly property point pointer: root.controller ? root.controller.location : Qt.point(0, 0)
        x: pointer.x - root.origin.x + 14
        y: pointer.y - root.origin.y + 14
        width: Math.min(labelRow.implicitWidth + 16, 180)
        height: labelRow.implicitHeight + 16
        rotation: -3
        scale: 1.05
        // A soft shadow, 8 down, fading out over 16 points (blur effects draw nothing on the
        // software renderer, so it is layered).
        Repeater {
            model: 4
            Rectangle {
                required property int index
                readonly property real spread: (index + 1) * 4
                x: -spread / 2
                y: 8 - spread / 2
                width: ghost.width + spread
                height: ghost.height + spread
                radius: 7 + spread / 2
                color: KestruneTheme.faded(root.pal.backdrop, 0.42 / 4)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: KestruneTheme.faded(root.pal.elevated, 0.96)
            border.color: KestruneTheme.faded(root.pal.accent, 0.85)
            border.width: 1
        }
        Row {
            id: labelRow
            x: 8
            y: 8
            width: ghost.width - 16
            spacing: 6
            Symbol {
                id: labelSymbol
                objectName: "PaneDragLabelSymbol"
                anchors.verticalCenter: parent.verticalCenter
                name: root.dragging ? root.paneSymbol(root.controller.movedID) : "square.dashed"
                size: 12
                font.weight: Font.DemiBold
                color: root.pal.textPrimary
            }
            Text {
                objectName: "PaneDragLabelText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 180 - 16 - labelSymbol.width - 6)
                text: root.dragging ? root.paneName(root.controller.movedID) : ""
                textFormat: Text.PlainText
                font: KestruneTheme.fonts.body(11, Font.DemiBold)
                color: root.pal.textPrimary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
