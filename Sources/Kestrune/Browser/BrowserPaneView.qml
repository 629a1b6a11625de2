// A browser pane: a compact header with the drag grip, the address field, back, forward, reload
// and close, and the controller's web view below it. Automation drives the same web view, so the
// user watches an agent's clicks and typing and can take over.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "BrowserPaneView"
    required property string paneID
    required property BrowserController controller
    property string initialURL: ""
    property Component grip: null
    signal close()

    property string urlText: ""
    property bool didLoadInitial: false
    readonly property var theme: KestruneTheme.palette
    readonly property real uiScale: KestruneTheme.uiScale

    function firstAppearance() {
        if (didLoadInitial) return
        didLoadInitial = true
        if (initialURL !== "") {
            urlText = initialURL
            controller.submit(initialURL)
        } else {
            urlText = controller.currentURLString
        }
    }
    Component.onCompleted: firstAppearance()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            objectName: "BrowserHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            color: Qt.rgba(root.theme.panel.r, root.theme.panel.g, root.theme.panel.b, 0.62)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                spacing: 6
                Loader { sourceComponent: root.grip; Layout.alignment: Qt.AlignVCenter }
                Symbol {
                    objectName: "BrowserGlobe"
                    name: "globe"
                    color: root.theme.accent
                    ToolTip.text: "Browser"
                    ToolTip.visible: globeHover.hovered
                    ToolTip.delay: 500
                    HoverHandler { id: globeHover }
                }
                TextField {
                    id: address
                    objectName: "BrowserAddress"
                    Layout.fillWidth: true
                    placeholderText: "URL"
                    text: root.urlText
                    onTextEdited: root.urlText = text
                    font: KestruneTheme.fonts.body(12, Font.Normal)
                    selectByMouse: true
                    onAccepted: root.controller.submit(text)
                }
                HeaderControlCapsule {
                    spacing: 6
                    Repeater {
                        model: [
                            { symbol: "chevron.left", help: "Back", action: "back" },
                            { symbol: "chevron.right", help: "Forward", action: "forward" },
                            { symbol: "arrow.clockwise", help: "Reload", action: "reload" }
                        ]
                        delegate: Item {
                            required property var modelData
                            objectName: "Browser" + modelData.help
                            implicitWidth: 20
                            implicitHeight: 20
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.help
                            Accessible.onPressAction: trigger()
                            ToolTip.text: modelData.help
                            ToolTip.visible: navHover.hovered
                            ToolTip.delay: 500
                            function trigger() {
                                if (modelData.action === "back") root.controller.goBack()
                                else if (modelData.action === "forward") root.controller.goForward()
                                else root.controller.reload()
                            }
                            Symbol {
                                anchors.centerIn: parent
                                name: modelData.symbol
                                size: 12
                                color: root.theme.muted
                            }
                            HoverHandler { id: navHover }
                            TapHandler { onTapped: parent.trigger() }
                        }
                    }
                    TabCloseButton {
                        objectName: "BrowserClose"
                        color: root.theme.muted
                        help: "Close browser pane"
                        onClicked: root.close()
                    }
                }
            }
            Hairline {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
            }
        }
        BrowserWebView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            controller: root.controller
        }
    }
}
