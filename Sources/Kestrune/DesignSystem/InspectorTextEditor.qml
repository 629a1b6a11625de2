// A multi-line editor on a rounded box for the inspector forms. Its text scrolls inside the box
// only when it is taller than the box; otherwise the wheel goes on to the form around it.
import QtQuick
import QtQuick.Controls
import Kestrune

Rectangle {
    id: box
    property string text
    property string editorName
    readonly property Item editor: editorArea
    // Each change typed into the editor; `text` follows once the owner stores it.
    signal edited(string text)

    radius: 7
    color: KestruneTheme.faded(KestruneTheme.palette.surface, 0.5)
    border.color: KestruneTheme.palette.border

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        interactive: contentHeight > height + 0.5
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        TextArea.flickable: TextArea {
            id: editorArea
            objectName: box.editorName
            // Wrapped to the box: a fixed implicit width keeps the wrap from feeding back into it.
            implicitWidth: flick.width
            padding: 4
            wrapMode: TextEdit.Wrap
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.palette.textPrimary
            background: null
            text: box.text
            onTextChanged: if (text !== box.text) box.edited(text)
        }
    }
}
