import QtQuick
import Kestrune

// The settings card behind a view: radius 16 on the surface colour, a 1-point strong outline.
Rectangle {
    objectName: "SettingsCard"
    radius: 16
    color: KestruneTheme.palette.surface
    border.width: 1
    border.color: KestruneTheme.palette.borderStrong
}
