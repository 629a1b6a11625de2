import QtQuick
import QtQuick.Layouts
import Kestrune

// A one-point divider: horizontal (as wide as offered) or vertical (as high as offered).
Rectangle {
    property int axis: Qt.Horizontal
    property bool strong: false

    objectName: "Hairline"
    implicitWidth: axis === Qt.Vertical ? 1 : 0
    implicitHeight: axis === Qt.Horizontal ? 1 : 0
    Layout.fillWidth: axis === Qt.Horizontal
    Layout.fillHeight: axis === Qt.Vertical
    Layout.preferredWidth: axis === Qt.Vertical ? 1 : -1
    Layout.preferredHeight: axis === Qt.Horizontal ? 1 : -1
    color: strong ? KestruneTheme.palette.borderStrong
                  : KestruneTheme.faded(KestruneTheme.palette.border, KestruneTheme.surfaces.dividerOpacity)
}
