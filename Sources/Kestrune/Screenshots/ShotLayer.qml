import QtQuick
import Kestrune

// A fill colour (or a vertical gradient) under one view, which either fills the canvas, is
// centred at its own size, or fills it less a padding.
Rectangle {
    id: root
    property color topColor: KestruneTheme.palette.backdrop
    property color bottomColor: topColor
    property Item content: null
    // "fill", "centre" or "pad"
    property string placement: "fill"
    property real padding: 0

    gradient: Gradient {
        GradientStop { position: 0; color: root.topColor }
        GradientStop { position: 1; color: root.bottomColor }
    }

    function place() {
        if (!content) return
        content.parent = root
        if (placement === "centre") {
            var w = content.implicitWidth > 0 ? Math.min(content.implicitWidth, width) : width
            var h = content.implicitHeight > 0 ? Math.min(content.implicitHeight, height) : height
            content.width = w
            content.height = h
            content.x = (width - w) / 2
            content.y = (height - h) / 2
        } else {
            content.x = padding
            content.y = padding
            content.width = width - 2 * padding
            content.height = height - 2 * padding
        }
    }
    // A centred view is laid out again once its text and layouts have given it its real size.
    Connections {
        target: root.placement === "centre" ? root.content : null
        function onImplicitWidthChanged() { root.place() }
        function onImplicitHeightChanged() { root.place() }
    }
    onContentChanged: place()
    onWidthChanged: place()
    onHeightChanged: place()
}
