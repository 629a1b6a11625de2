import QtQuick
import Kestrune

// Groups a pane's header controls in one lozenge: 32 high, padding 8 leading and 5 trailing.
Item {
    id: root
    default property alias content: row.data
    property alias spacing: row.spacing

    objectName: "HeaderControlCapsule"
    implicitWidth: row.implicitWidth + 13
    implicitHeight: 32

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KestruneTheme.faded(KestruneTheme.palette.elevated, 0.72)
        border.width: 1
        border.color: KestruneTheme.palette.borderStrong
    }
    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
}
