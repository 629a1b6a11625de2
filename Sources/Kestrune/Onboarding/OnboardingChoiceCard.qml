import QtQuick
import Kestrune

// One way to add a workspace: icon, title and subtitle, the whole card clickable.
Rectangle {
    id: root
    required property string symbol
    required property string title
    required property string subtitle
    property bool reduceMotion: false
    readonly property bool hovering: hover.hovered
    signal clicked()

    implicitHeight: 58
    radius: 11
    color: Qt.alpha(KestruneTheme.palette.elevated, hovering ? 0.9 : 0.5)
    border.width: 1
    border.color: hovering ? Qt.alpha(KestruneTheme.palette.accent, 0.5) : KestruneTheme.palette.borderStrong
    Behavior on color { enabled: !root.reduceMotion; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        spacing: 13
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 18
            width: 26
            color: root.hovering ? KestruneTheme.palette.accent : KestruneTheme.palette.textSecondary
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            width: parent.width - 26 - 13 - 13 - chevron.width
            Text { text: root.title; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
            Text { text: root.subtitle; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted }
        }
        Symbol {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 11
            color: KestruneTheme.palette.muted
            opacity: root.hovering ? 0.9 : 0.5
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: root.clicked()
    activeFocusOnTab: true
    Keys.onSpacePressed: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    FocusRing { target: root }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.clicked() }
}
