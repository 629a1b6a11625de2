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
    // As wide as its longest title at the theme's scale unless given a width; a title that
    // does not fit is cut with an ellipsis, not mid-letter.
    FontMetrics { id: metrics; font: root.font }
    readonly property real widestTitle: {
        metrics.font  // measured again when the theme's scale changes
        let widest = 0
        for (const t of root.titles) widest = Math.max(widest, metrics.advanceWidth(String(t)))
        return Math.ceil(widest)
    }
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, widestTitle + 8 + leftPadding + rightPadding)
    contentItem: Text {
        topPadding: 4
        bottomPadding: 4
        leftPadding: 4 - root.padding
        rightPadding: 4 - root.padding
        text: root.displayText
        font: root.font
        color: root.palette.buttonText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    onActivated: index => picked(values[index])
}
