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
    // A press anywhere in the pane, the page included, which takes the press itself: the pane
    // selects itself on it.
    signal viewPressed()

    property string urlText: ""
    property bool didLoadInitial: false
    // The user has typed into the field since it last showed the page's address.
    property bool editing: false
    readonly property real uiScale: KestruneTheme.uiScale

    function firstAppearance() {
        if (didLoadInitial) return
        didLoadInitial = true
        // A page the controller still shows stays; the stored address opens only a fresh one.
        if (controller.currentURLString === "" && initialURL !== "") {
            urlText = initialURL
            controller.submit(initialURL)
        } else {
            urlText = controller.currentURLString
        }
    }
    Component.onCompleted: firstAppearance()

    // The field follows every navigation (links, history, automation, error pages) unless the
    // user is typing in it.
    Connections {
        target: root.controller
        function onUrlChanged() {
            if (!root.editing) root.urlText = root.controller.currentURLString
        }
    }

    // A history button: its symbol in a 20-point square that answers clicks everywhere.
    component NavigationButton: Item {
        id: button
        required property string symbol
        required property string help
        signal triggered()
        objectName: "Browser" + help
        implicitWidth: 20
        implicitHeight: 20
        Accessible.role: Accessible.Button
        Accessible.name: help
        Accessible.onPressAction: button.triggered()
        ToolTip.text: help
        ToolTip.visible: navHover.hovered
        ToolTip.delay: 500
        Symbol {
            anchors.centerIn: parent
            name: button.symbol
            size: 12
            color: KestruneTheme.palette.muted
        }
        HoverHandler { id: navHover }
        TapHandler { onTapped: button.triggered() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            objectName: "BrowserHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            color: Qt.rgba(KestruneTheme.palette.panel.r, KestruneTheme.palette.panel.g, KestruneTheme.palette.panel.b, 0.62)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                spacing: 6
                Loader { sourceComponent: root.grip; Layout.alignment: Qt.AlignVCenter }
                Symbol {
                    objectName: "BrowserGlobe"
                    name: "globe"
                    color: KestruneTheme.palette.accent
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
                    onTextEdited: {
                        root.editing = true
                        root.urlText = text
                    }
                    onActiveFocusChanged: if (!activeFocus && root.editing) {
                        root.editing = false
                        root.urlText = root.controller.currentURLString
                    }
                    font: KestruneTheme.fonts.body(12, Font.Normal)
                    selectByMouse: true
                    Keys.onEscapePressed: {
                        root.editing = false
                        root.urlText = root.controller.currentURLString
                    }
                    onAccepted: {
                        root.editing = false
                        root.controller.submit(text)
                    }
                }
                HeaderControlCapsule {
                    spacing: 6
                    NavigationButton { symbol: "chevron.left"; help: "Back"; onTriggered: root.controller.goBack() }
                    NavigationButton { symbol: "chevron.right"; help: "Forward"; onTriggered: root.controller.goForward() }
                    NavigationButton { symbol: "arrow.clockwise"; help: "Reload"; onTriggered: root.controller.reload() }
                    TabCloseButton {
                        objectName: "BrowserClose"
                        color: KestruneTheme.palette.muted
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
        // What went wrong with the last address: refused, or its load failed.
        Rectangle {
            objectName: "BrowserNotice"
            visible: root.controller.notice !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: noticeText.implicitHeight + 12
            color: Qt.rgba(KestruneTheme.palette.panel.r, KestruneTheme.palette.panel.g, KestruneTheme.palette.panel.b, 0.9)
            Text {
                id: noticeText
                objectName: "BrowserNoticeText"
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                text: root.controller.notice
                color: KestruneTheme.palette.textPrimary
                font: KestruneTheme.fonts.body(12, Font.Normal)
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
    // Above the pane, only watching: the press still reaches the page and the header's controls.
    Item {
        anchors.fill: parent
        z: 1
        PointHandler {
            onActiveChanged: if (active) root.viewPressed()
        }
    }
}
