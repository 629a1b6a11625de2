import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A labelled slider row: the label, a continuous 260-point slider and the value with two decimals.
SettingsRow {
    id: root
    property real value: 0
    property real from: 0
    property real to: 1
    property alias slider: sliderItem
    signal moved(real value)

    RowLayout {
        spacing: 12
        Slider {
            id: sliderItem
            objectName: "SettingsSlider"
            Layout.preferredWidth: 260
            from: root.from
            to: root.to
            value: root.value
            onMoved: root.moved(value)
        }
        Text {
            objectName: "SettingsSliderValue"
            Layout.preferredWidth: 42
            horizontalAlignment: Text.AlignRight
            text: Number(root.value).toLocaleString(Qt.locale(), "f", 2)
            font: KestruneTheme.fonts.mono(12)
            color: KestruneTheme.palette.muted
        }
    }
}
