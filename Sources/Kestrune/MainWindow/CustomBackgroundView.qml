import QtQuick
import QtQuick.Layouts
import Kestrune

// The file the user chose as the window's background (an image, animated image or looping video)
// behind all content, under a scrim of the theme's backdrop colour. Empty while none is chosen.
Item {
    id: root
    objectName: "CustomBackgroundView"
    property WindowModel windowModel: null

    BackgroundHostView {
        objectName: "BackgroundHostView"
        anchors.fill: parent
        windowModel: root.windowModel
        scrimColor: KestruneTheme.palette.backdrop
        visible: present
    }
}
