import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Terminal page: the built-in terminal themes, a live preview and the colour editors of the
// terminal theme in use.
ColumnLayout {
    id: root
    required property SettingsController controller
    required property Item settingsView
    readonly property TerminalPageController c: controller.terminal
    function tc(field) { root.c.revision; return root.c.terminalColor(field) }

    objectName: "SettingsTerminalView"
    spacing: 16

    Text {
        text: "Terminal theme"
        font: KestruneTheme.fonts.body(18, Font.DemiBold)
        color: KestruneTheme.palette.textPrimary
    }

    GridLayout {
        objectName: "TerminalPresetGrid"
        Layout.fillWidth: true
        columns: Math.max(1, Math.floor((width + 10) / (132 + 10)))
        columnSpacing: 10
        rowSpacing: 10
        Repeater {
            model: root.c.terminalPresetIDs
            AbstractButton {
                id: tile
                required property string modelData
                readonly property bool current: root.c.selectedTerminalThemeID === modelData
                objectName: "TerminalPresetTile_" + modelData
                Layout.fillWidth: true
                Layout.minimumWidth: 132
                implicitHeight: tileColumn.implicitHeight + 16
                onClicked: root.c.chooseTerminalPreset(modelData)
                background: Rectangle {
                    radius: 7
                    color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.7)
                    border.width: 1
                    border.color: tile.current ? KestruneTheme.palette.accent
                                               : KestruneTheme.faded(KestruneTheme.palette.border, 0.24)
                }
                contentItem: Item {
                    implicitHeight: tileColumn.implicitHeight
                    ColumnLayout {
                        id: tileColumn
                        x: 8
                        y: 8
                        spacing: 10
                        Row {
                            spacing: 4
                            Repeater {
                                model: ["background", "foreground", "ansi1", "ansi2"]
                                Rectangle {
                                    required property string modelData
                                    width: 14; height: 14; radius: 7
                                    color: root.c.terminalPresetColor(tile.modelData, modelData)
                                    border.width: 1
                                    border.color: KestruneTheme.faded(KestruneTheme.palette.border, 0.4)
                                }
                            }
                        }
                        Text {
                            text: root.c.terminalPresetName(tile.modelData)
                            font: KestruneTheme.fonts.body(13, Font.DemiBold)
                            color: KestruneTheme.palette.textPrimary
                        }
                        Text {
                            text: "Terminal"
                            font: KestruneTheme.fonts.body(12, Font.Medium)
                            color: KestruneTheme.palette.muted
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        objectName: "TerminalPreview"
        spacing: 10
        Layout.fillWidth: true
        Text {
            text: "Preview"
            font: KestruneTheme.fonts.body(13, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
        Rectangle {
            objectName: "TerminalPreviewBox"
            Layout.fillWidth: true
            implicitHeight: sample.implicitHeight + 24
            radius: 7
            clip: true
            color: { const b = root.tc("background"); return Qt.rgba(b.r, b.g, b.b, b.a * root.c.terminalOpacity) }
            border.width: 1
            border.color: root.tc("selection")
            ColumnLayout {
                id: sample
                x: 12
                y: 12
                spacing: 8
                Text { text: "$ claude"; font: KestruneTheme.fonts.mono(13, Font.Medium); color: root.tc("ansi6") }
                Text { text: "running  blocked  done"; font: KestruneTheme.fonts.mono(13, Font.DemiBold); color: root.tc("foreground") }
                Row {
                    spacing: 4
                    Repeater {
                        model: 16
                        Rectangle {
                            required property int index
                            width: 18; height: 18; radius: 7
                            color: root.tc("ansi" + index)
                        }
                    }
                }
            }
        }
    }

    SettingsDisclosure {
        title: "Terminal"
        SettingsSection {
            title: "Base"
            SettingsSliderRow {
                objectName: "TerminalOpacitySlider"
                label: "Opacity"
                from: 0.2
                to: 1.0
                value: root.c.terminalOpacity
                onMoved: v => root.c.terminalOpacity = v
            }
            SettingsSliderRow {
                objectName: "TerminalFontScaleSlider"
                label: "Font scale"
                from: 0.8
                to: 1.4
                value: root.c.terminalFontScale
                onMoved: v => root.c.terminalFontScale = v
            }
            Repeater {
                model: [["Background", "background"], ["Foreground", "foreground"], ["Cursor", "cursor"], ["Selection", "selection"]]
                SettingsColorRow {
                    required property var modelData
                    objectName: "TerminalColorRow_" + modelData[1]
                    label: modelData[0]
                    picker: root.settingsView
                    value: root.tc(modelData[1])
                    onPicked: v => root.c.setTerminalColor(modelData[1], v)
                }
            }
        }
        SettingsSection {
            title: "ANSI"
            Repeater {
                model: 16
                SettingsColorRow {
                    required property int index
                    objectName: "TerminalAnsiRow_" + index
                    label: "Color " + index
                    showsAlpha: false
                    picker: root.settingsView
                    value: root.tc("ansi" + index)
                    onPicked: v => root.c.setTerminalColor("ansi" + index, v)
                }
            }
        }
    }
}
