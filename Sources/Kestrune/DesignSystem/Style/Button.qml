import QtQuick
import QtQuick.Controls.Fusion as Fusion

// Fusion's button with room beside its text: its own 4 px left a wide label against the frame.
Fusion.Button {
    horizontalPadding: 10
}
