// The shared memory as a graph: a header (the pane's, with its drag grip and close button, or a
// plain row in the sidebar), the graph page, and the selected node's details with the nodes
// connected to it. The state and its rules are MemoryGraphViewController's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "MemoryGraphView"
    // Empty in the sidebar: the embedded header then.
    property string paneID: ""
    required property GraphController controller
    property string workspacePath: ""
    property bool closable: false
    property Component grip: null
    signal close()
    // A press on the drawn graph, which the page itself takes: a pane selects itself on it.
    signal pagePressed()

    readonly property alias model: viewModel
    readonly property real uiScale: KestruneTheme.uiScale
    readonly property var pal: KestruneTheme.palette
    readonly property bool reduceMotion: KestruneTheme.reduceMotion === true

    function colors() {
        return { backdrop: pal.backdrop, accent: pal.accent, hazeCyan: pal.hazeCyan, star: pal.star,
                 border: pal.border, textSecondary: pal.textSecondary, textPrimary: pal.textPrimary }
    }
    function sourceColor(source) { return source === "imported" ? pal.hazeCyan : pal.accent }

    MemoryGraphViewController {
        id: viewModel
        graphController: root.controller
        workspacePath: root.workspacePath
        themeColors: root.colors()
        // Panel changes that come from the page or the close button are animated.
        onPageSelection: detailAnimated = !root.reduceMotion
        property bool detailAnimated: false
    }
    // A new backdrop reaches the page at once; the other colours wait for the next load.
    readonly property color backdrop: pal.backdrop
    onBackdropChanged: if (viewModel.loadCount > 0) viewModel.pushTheme(colors())
    // A view made hidden (the sidebar's, while the sidebar is collapsed) loads when first shown,
    // not with a graph of the time the window opened.
    Component.onCompleted: if (visible) viewModel.appear()
    onVisibleChanged: if (visible) viewModel.appear()

    component ReloadButton: ToolButton {
        objectName: "GraphReload"
        flat: true
        enabled: !viewModel.isLoading
        implicitWidth: 24
        implicitHeight: 24
        Accessible.name: "Refresh graph"
        ToolTip.text: "Refresh graph"
        ToolTip.visible: hovered
        ToolTip.delay: 500
        readonly property string symbolName: viewModel.isLoading ? "hourglass" : "arrow.clockwise"
        contentItem: Symbol {
            name: parent.symbolName
            size: 12 * root.uiScale
            color: KestruneTheme.palette.textSecondary
        }
        onClicked: viewModel.reload()
    }
    component FilterPicker: Row {
        objectName: "GraphFilter"
        height: 22
        Repeater {
            model: [{ label: "Both", value: "both" }, { label: "Server", value: "server" }, { label: "Notes", value: "imported" }]
            delegate: Rectangle {
                required property var modelData
                readonly property bool chosen: viewModel.filter === modelData.value
                objectName: "GraphFilter" + modelData.label
                // As wide as its word: a narrow pane keeps room for the search field.
                width: Math.max(40, filterWord.implicitWidth + 16)
                height: 22
                radius: 5
                color: chosen ? Qt.rgba(root.pal.accent.r, root.pal.accent.g, root.pal.accent.b, 0.28) : "transparent"
                border.width: 1
                border.color: root.pal.border
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Text {
                    id: filterWord
                    anchors.centerIn: parent
                    text: parent.modelData.label
                    color: parent.chosen ? root.pal.textPrimary : root.pal.textSecondary
                    font: KestruneTheme.fonts.body(11, Font.Medium)
                }
                TapHandler { onTapped: viewModel.filter = parent.modelData.value }
            }
        }
    }
    component SearchField: TextField {
        objectName: "GraphSearch"
        placeholderText: "Search"
        text: viewModel.search
        onTextEdited: viewModel.search = text
        onAccepted: viewModel.submitSearch()
        font: KestruneTheme.fonts.body(13, Font.Normal)
        selectByMouse: true
    }

    component DetailLine: Text {
        property real size: 12
        visible: text !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: KestruneTheme.fonts.body(size, Font.Normal)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            Layout.fillWidth: true
            sourceComponent: root.paneID !== "" ? paneHeader : embeddedHeader
        }
        Hairline {}
        Text {
            objectName: "GraphNotice"
            visible: viewModel.notice !== ""
            Layout.fillWidth: true
            Layout.margins: 6
            text: viewModel.notice
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: KestruneTheme.palette.muted
            font: KestruneTheme.fonts.body(11, Font.Normal)
        }
        GraphWebView {
            controller: root.controller
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Above the page, only watching: the press still reaches the page below.
            Item {
                anchors.fill: parent
                z: 1
                PointHandler {
                    onActiveChanged: if (active) root.pagePressed()
                }
            }
        }
        Hairline { visible: viewModel.hasSelection }
        ScrollView {
            id: detailScroll
            objectName: "GraphDetailPanel"
            visible: viewModel.hasSelection || opacity > 0
            Layout.fillWidth: true
            Layout.preferredHeight: viewModel.hasSelection ? Math.min(240, detail.implicitHeight) : 0
            Behavior on Layout.preferredHeight { enabled: viewModel.detailAnimated; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
            opacity: viewModel.hasSelection ? 1 : 0
            Behavior on opacity { enabled: viewModel.detailAnimated; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            background: Rectangle { color: KestruneTheme.palette.surface }
            contentWidth: availableWidth
            ColumnLayout {
                id: detail
                width: detailScroll.availableWidth
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Text {
                        objectName: "GraphDetailLabel"
                        Layout.fillWidth: true
                        text: viewModel.selectedLabel
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: KestruneTheme.palette.textPrimary
                        font: KestruneTheme.fonts.body(13, Font.DemiBold)
                    }
                    TabCloseButton {
                        objectName: "GraphDetailClose"
                        color: KestruneTheme.palette.muted
                        help: "Close details"
                        onClicked: viewModel.closeDetails()
                    }
                }
                DetailLine { objectName: "GraphDetailSource"; text: viewModel.selectedSourceLine; color: KestruneTheme.palette.muted }
                DetailLine { objectName: "GraphDetailBody"; text: viewModel.selectedBody; color: KestruneTheme.palette.textSecondary }
                DetailLine { objectName: "GraphDetailProject"; text: viewModel.selectedProject !== "" ? "Project: " + viewModel.selectedProject : ""; color: KestruneTheme.palette.textPrimary }
                DetailLine { objectName: "GraphDetailStatus"; text: viewModel.selectedStatus !== "" ? "Status: " + viewModel.selectedStatus : ""; color: KestruneTheme.palette.textPrimary }
                TextEdit {
                    objectName: "GraphDetailPath"
                    visible: text !== ""
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    text: viewModel.selectedPath
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: KestruneTheme.palette.muted
                    font: KestruneTheme.fonts.body(11, Font.Normal)
                }
                Rectangle {
                    visible: viewModel.connected.count > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    implicitHeight: 1
                    color: KestruneTheme.palette.border
                }
                Text {
                    objectName: "GraphConnectedHeading"
                    visible: viewModel.connected.count > 0
                    Layout.leftMargin: 8
                    text: "Connected (" + viewModel.connected.count + ")"
                    color: KestruneTheme.palette.textPrimary
                    font: KestruneTheme.fonts.body(12, Font.DemiBold)
                }
                Repeater {
                    model: viewModel.connected
                    delegate: Item {
                        id: connectedRow
                        required property string itemID
                        required property string name
                        required property string kind
                        readonly property string nodeID: itemID
                        objectName: "GraphConnected_" + nodeID
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        implicitHeight: 18
                        Accessible.role: Accessible.Button
                        Accessible.name: name
                        RowLayout {
                            anchors.fill: parent
                            spacing: 8
                            Rectangle { width: 8; height: 8; radius: 4; color: root.sourceColor(connectedRow.kind) }
                            Text {
                                Layout.fillWidth: true
                                text: connectedRow.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: KestruneTheme.palette.textPrimary
                                font: KestruneTheme.fonts.body(12, Font.Normal)
                            }
                        }
                        TapHandler {
                            onTapped: {
                                viewModel.detailAnimated = false
                                viewModel.selectConnected(connectedRow.nodeID)
                            }
                        }
                    }
                }
                Item { implicitHeight: 0 }
            }
        }
    }

    Component {
        id: paneHeader
        Rectangle {
            objectName: "GraphPaneHeader"
            implicitHeight: 34
            color: Qt.rgba(root.pal.panel.r, root.pal.panel.g, root.pal.panel.b, 0.62)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 8
                Loader { sourceComponent: root.grip; Layout.alignment: Qt.AlignVCenter }
                Symbol {
                    // Left out where the search field would get too narrow to use.
                    visible: root.width >= 400
                    name: "point.3.connected.trianglepath.dotted"
                    color: root.pal.accent
                    ToolTip.text: "Graph"
                    ToolTip.visible: symbolHover.hovered
                    ToolTip.delay: 500
                    HoverHandler { id: symbolHover }
                }
                SearchField { Layout.fillWidth: true; Layout.minimumWidth: 60; Layout.preferredHeight: 26 }
                HeaderControlCapsule {
                    spacing: 8
                    ReloadButton {}
                    FilterPicker {}
                    TabCloseButton {
                        objectName: "GraphPaneClose"
                        visible: root.closable
                        color: root.pal.muted
                        help: "Close graph pane"
                        onClicked: root.close()
                    }
                }
            }
        }
    }
    Component {
        id: embeddedHeader
        RowLayout {
            objectName: "GraphEmbeddedHeader"
            spacing: 8
            ReloadButton { Layout.leftMargin: 8; Layout.topMargin: 8; Layout.bottomMargin: 8 }
            FilterPicker {}
            SearchField { Layout.fillWidth: true; Layout.rightMargin: 8; Layout.preferredHeight: 26 }
        }
    }
}
