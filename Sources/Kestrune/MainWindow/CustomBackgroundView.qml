import QtQuick
import QtQuick.Layouts
import Kestrune

// An image, animated image or looping video behind the window, under a dim scrim.
Item {
    id: root
    objectName: "CustomBackgroundView"
    property WindowModel windowModel: null

}
