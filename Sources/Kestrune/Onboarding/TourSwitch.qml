import QtQuick
import QtQuick.Controls
import Kestrune

// The switch that floats over the bottom of a tour page.
Rectangle {
    id: root
    required property string title
    required property string caption
    property bool checked: false
    signal toggled(bool on)

    objectName: "TourSwitchPanel"
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    anchors.horizontalCenter: parent.horizontalCenter
    width: row.implicitWidth + 28
    height: row.implicitHeight + 20
    radius: 11
    color: Qt.alpha(KestruneTheme.palette.backdrop, 0.6)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Switch {
            id: toggle
            objectName: "TourSwitch"
            Accessible.name: root.title
            Accessible.description: root.caption
            anchors.verticalCenter: parent.verticalCenter
            checked: root.checked
            // Tab gives it the keys (and its ring); a click does not.
            focusPolicy: Qt.TabFocus
            onToggled: root.toggled(checked)
            FocusRing { target: toggle; anchors.fill: toggle.indicator }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text { text: root.title; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
            Text { text: root.caption; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted }
        }
    }
}
