import QtQuick
import QtQuick.Layouts
import Kestrune

// Above each workspace's runs: its name and how many runs it has.
RowLayout {
    id: header
    required property string name
    required property int count
    objectName: "RunsGroupHeader"
    spacing: 6

    Text {
        objectName: "RunsGroupName"
        text: header.name
        font.weight: Font.DemiBold
        font.pixelSize: Math.round(12 * KestruneTheme.uiScale)
        color: KestruneTheme.palette.muted
        elide: Text.ElideRight
        maximumLineCount: 1
        Layout.maximumWidth: header.width - countText.implicitWidth - header.spacing
    }
    Text {
        id: countText
        objectName: "RunsGroupCount"
        // Plain decimal: no digit grouping.
        text: String(header.count)
        font.pixelSize: Math.round(10 * KestruneTheme.uiScale)
        color: KestruneTheme.palette.muted
        opacity: 0.6
    }
    Item { Layout.fillWidth: true }
}
