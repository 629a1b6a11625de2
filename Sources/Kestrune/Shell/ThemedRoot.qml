import QtQuick
import Kestrune

// The root of the application's windows: the theme's background for the whole tree (the moving
// stars of the space backdrop when the theme asks for them) under the window's content.
Rectangle {
    id: root
    default property alias content: contentSlot.data
    // Whether the root shows the space backdrop when the theme has moving stars.
    property bool backdrop: false

    objectName: "ThemedRoot"
    color: KestruneTheme.palette.background

    SpaceThemeBackground {
        objectName: "SpaceThemeBackground"
        anchors.fill: parent
        visible: root.backdrop && KestruneTheme.movingStars
    }
    Item {
        id: contentSlot
        anchors.fill: parent
    }
}
