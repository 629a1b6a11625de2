import QtQuick

// The row the panes of the selected tab are placed in, side by side.
Item {
    objectName: "PaneRow"
}
