import QtQuick
import QtQuick.Controls
import Kestrune

// A pop-up picker over parallel lists of titles and values; `value` is the chosen one's value.
ComboBox {
    id: root
    property var titles: []
    property var values: []
    property var value
    signal picked(var value)

    model: titles
    currentIndex: Math.max(0, values.indexOf(value))
    font: KestruneTheme.fonts.body(12)
    onActivated: index => picked(values[index])
}
