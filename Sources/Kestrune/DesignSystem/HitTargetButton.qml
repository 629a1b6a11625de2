import QtQuick
import QtQuick.Controls

// An invisible button over a whole rectangle: it answers clicks anywhere inside and carries the
// accessibility label (also its tooltip) and identifier. It reports hover and press in this
// order on a click: pressedChange(true), activated(), pressedChange(false); a press released
// outside gives no activated().
MouseArea {
    id: root
    property string accessibilityLabel: ""
    property string accessibilityIdentifier: ""
    signal activated()
    signal hoverChange(bool hovering)
    signal pressedChange(bool pressing)

    objectName: accessibilityIdentifier
    hoverEnabled: true
    acceptedButtons: Qt.LeftButton
    Accessible.role: Accessible.Button
    Accessible.name: accessibilityLabel
    Accessible.onPressAction: root.activated()
    ToolTip.text: accessibilityLabel
    ToolTip.visible: accessibilityLabel !== "" && containsMouse
    ToolTip.delay: 500

    // The hover last reported: one the pointer left during a press ends when the press does.
    property bool reportedHover: false
    function reportHover() {
        if (reportedHover === containsMouse) return
        reportedHover = containsMouse
        hoverChange(containsMouse)
    }
    onContainsMouseChanged: if (!pressed) reportHover()
    onPressed: pressedChange(true)
    onReleased: {
        if (containsMouse) activated();
        pressedChange(false);
        reportHover();
    }
    onCanceled: {
        pressedChange(false);
        reportHover();
    }
}
