import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A labelled colour well: pressing it opens the window's colour dialog on the row's colour.
SettingsRow {
    id: root
    required property color value
    property bool showsAlpha: true
    // The dialog owner: an item with pickColor(initial, showsAlpha, callback).
    required property Item picker
    signal picked(color value)

    Button {
        objectName: "SettingsColorWell"
        implicitWidth: 44
        implicitHeight: 22
        padding: 3
        contentItem: Rectangle {
            radius: 4
            color: root.value
            border.width: 1
            border.color: KestruneTheme.palette.borderStrong
        }
        onClicked: root.picker.pickColor(root.value, root.showsAlpha, c => root.picked(c))
    }
}
