import QtQuick
import Kestrune

// The pages' small rounded button: filled in the accent, or outlined on a faint accent.
Rectangle {
    id: root
    required property string title
    property bool filled: true
    property real pillHeight: 24
    property real hPadding: 10
    signal clicked()

    objectName: "Pill_" + title
    implicitWidth: label.implicitWidth + 2 * hPadding
    implicitHeight: pillHeight
    radius: 7
    color: filled ? KestruneTheme.palette.accent : Qt.alpha(KestruneTheme.palette.accent, 0.14)
    opacity: enabled ? 1 : 0.5
    Text {
        id: label
        anchors.centerIn: parent
        text: root.title
        font: KestruneTheme.fonts.body(12, Font.DemiBold)
        color: root.filled ? KestruneTheme.palette.background : KestruneTheme.palette.accent
    }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: if (enabled) root.clicked()
    activeFocusOnTab: enabled
    Keys.onSpacePressed: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    FocusRing { target: root }
    TapHandler { enabled: root.enabled; onTapped: root.clicked() }
}
