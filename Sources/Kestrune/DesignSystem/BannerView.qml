import QtQuick
import QtQuick.Layouts
import Kestrune

// An inline notice: icon, wrapping message and actions on a tinted strip ending in a hairline.
Rectangle {
    id: root
    required property string text
    // The symbol name shown before the message.
    required property string icon
    // "error" or "neutral".
    property string style: "error"
    // The icon's colour; unset: the style's own.
    property var iconColor: undefined
    // The buttons at the right end.
    default property alias actions: actionsRow.data

    readonly property bool isError: style === "error"
    readonly property real horizontalPadding: isError ? 12 : 10
    readonly property real verticalPadding: isError ? 6 : 7
    readonly property color resolvedIconColor: iconColor !== undefined ? iconColor
        : isError ? KestruneTheme.status.error : KestruneTheme.palette.muted
    readonly property alias messageItem: message

    objectName: "BannerView"
    implicitWidth: content.implicitWidth + 2 * horizontalPadding
    implicitHeight: content.implicitHeight + 2 * verticalPadding
    color: isError ? KestruneTheme.faded(KestruneTheme.status.error, 0.12) : KestruneTheme.palette.elevated

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: root.horizontalPadding
        anchors.rightMargin: root.horizontalPadding
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Symbol {
            objectName: "BannerIcon"
            name: root.icon
            size: root.isError ? 12 : 11
            color: root.resolvedIconColor
        }
        Text {
            id: message
            objectName: "BannerMessage"
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(root.isError ? 12 : 11)
            color: KestruneTheme.palette.textPrimary
            Layout.fillWidth: true
        }
        Item { Layout.preferredWidth: 8 }
        Row {
            id: actionsRow
            spacing: 8
        }
    }
    Hairline {
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
