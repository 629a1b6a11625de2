import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The assistant tab of the right sidebar while no workspace is open.
ColumnLayout {
    objectName: "AssistantPlaceholder"
    required property RightSidebarController sidebar
    spacing: 6
    Item { Layout.fillHeight: true }
    Symbol { name: "sparkle"; size: 28; color: KestruneTheme.palette.muted; Layout.alignment: Qt.AlignHCenter }
    Text {
        text: "AI assistant"
        font.weight: Font.DemiBold
        color: KestruneTheme.palette.textSecondary
        Layout.alignment: Qt.AlignHCenter
    }
    Text {
        text: "Open a workspace to chat"
        color: KestruneTheme.palette.muted
        Layout.alignment: Qt.AlignHCenter
    }
    Item { Layout.fillHeight: true }
}
