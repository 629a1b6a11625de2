import QtQuick

// A pane of a kind this version does not show yet.
Item {
    objectName: "PanePlaceholder"
    Text {
        anchors.centerIn: parent
        text: "This kind of pane opens in a later version."
        color: "#9aa3ad"
    }
}
