import QtQuick
import Kestrune

// A view as the board editor shows it in a sheet: on the window's background in a rounded,
// bordered card with the sheet's padding round it.
Rectangle {
    id: card
    property Item content: null
    property real padding: 24

    implicitWidth: (content ? content.implicitWidth : 0) + 2 * padding
    implicitHeight: (content ? content.implicitHeight : 0) + 2 * padding
    radius: 12
    color: KestruneTheme.palette.background
    border.color: KestruneTheme.palette.border

    function place() {
        if (!content) return
        content.parent = card
        content.x = padding
        content.y = padding
        content.width = Qt.binding(() => card.width - 2 * card.padding)
        content.height = Qt.binding(() => card.height - 2 * card.padding)
    }
    onContentChanged: place()
}
