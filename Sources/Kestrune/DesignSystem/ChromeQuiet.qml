import QtQuick
import Kestrune

// The quiet look of a small control, laid behind it: nothing but its secondary-coloured content
// until the pointer is over it or it is pressed, then the raised background and an outline.
Item {
    id: root
    property bool pressed: false
    readonly property bool hovering: hover.hovered
    // The content's colour and font.
    readonly property color foreground: KestruneTheme.palette.textSecondary
    readonly property font font: KestruneTheme.fonts.body(12, Font.Medium)
    // 0 idle ... 1 hovered; only hovering animates.
    property real hoverness: hovering ? 1 : 0
    readonly property real activeness: pressed ? 1 : hoverness

    objectName: "ChromeQuiet"
    Behavior on hoverness {
        enabled: !KestruneTheme.reduceMotion
        NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
    }
    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: KestruneTheme.faded(KestruneTheme.palette.elevated, root.activeness)
        border.width: 1
        border.color: KestruneTheme.faded(KestruneTheme.palette.border, root.activeness)
    }
}
