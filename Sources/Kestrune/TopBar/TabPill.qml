import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// One tab: a status dot when the tab has agents, its name (an in-place field on the active pill)
// and a close button. A click on an inactive pill selects it; a secondary click opens the menu.
Item {
    id: pill
    required property UnifiedBarController controller
    required property string tabID
    required property string name
    required property bool active
    required property string status
    required property color statusColor
    required property string help
    required property string closeHelp
    required property bool hovering
    signal contextMenuRequested(string tabID)

    objectName: "TabPill_" + tabID
    // One element for assistive technology: the tab by its help text, selected while active.
    Accessible.role: Accessible.PageTab
    Accessible.name: help
    Accessible.selectable: true
    Accessible.selected: active
    Accessible.onPressAction: controller.selectTab(tabID)
    implicitWidth: content.implicitWidth + 20
    implicitHeight: 28
    width: implicitWidth
    height: 28

    // What is drawn around the name and what answers the pointer are made once the pill comes
    // into the rail's view, and kept: a strip of many tabs starts with the pills it shows.
    property bool built: false
    // The strip has laid out its pills: until then every pill reads as at the rail's start.
    property bool placed: true
    readonly property bool inView: clipTo === null || (placed && x + width >= clipTo.contentX
                                                         && x <= clipTo.contentX + clipTo.width)
    onInViewChanged: if (inView) built = true
    onActiveChanged: if (active) built = true
    Component.onCompleted: {
        if (active || inView) built = true
        Qt.callLater(reportFrame)
    }

    // Base fill, hover highlight and border; only the first two follow hover with an animation.
    Loader {
        anchors.fill: parent
        active: pill.built
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                radius: 11
                color: pill.active ? KestruneTheme.faded(KestruneTheme.palette.elevated, Math.min(KestruneTheme.surfaces.activeTab, 1))
                                   : KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.inactiveTab)
                Rectangle {
                    anchors.fill: parent
                    radius: 11
                    visible: pill.active
                    color: KestruneTheme.faded(KestruneTheme.palette.accent, 0.14)
                }
            }
            Rectangle {
                objectName: "TabPillHover"
                anchors.fill: parent
                radius: 11
                color: KestruneTheme.palette.elevated
                opacity: pill.hovering && !pill.active ? 0.85 : 0
                Behavior on opacity {
                    enabled: !KestruneTheme.reduceMotion
                    NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
                }
            }
        }
    }

    RowLayout {
        id: content
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        StatusDot {
            visible: pill.status !== ""
            color: pill.statusColor
            pulses: pill.status === "blocked"
            hollow: pill.status === "unknown"
            size: 6
        }
        // Only the active pill edits its name: the others show it as text, and a field (a
        // control with its own style, placeholder and input) is made for the active one alone.
        Loader {
            active: pill.active
            visible: active
            Layout.maximumWidth: 128
            sourceComponent: nameFieldComponent
        }
        Text {
            objectName: "TabName"
            visible: !pill.active
            Layout.maximumWidth: 128
            text: pill.name
            textFormat: Text.PlainText
            font: KestruneTheme.fonts.body(12, Font.Medium)
            color: KestruneTheme.palette.muted
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        // Keeps the close button off the name.
        Item { implicitWidth: 12; implicitHeight: 12 }
    }

    Component {
        id: nameFieldComponent
        TextField {
            id: nameField
            objectName: "TabNameField"
            Accessible.name: "Tab name"
            implicitWidth: Math.min(Math.max(contentWidth, placeholder.implicitWidth) + 2, 128)
            padding: 0
            placeholderText: "Tab"
            font: KestruneTheme.fonts.body(12, Font.Bold)
            placeholderTextColor: KestruneTheme.palette.muted
            selectByMouse: true
            background: null
            // Out of editing the name is drawn by the label below, cut at its end; the field
            // itself would show the end of a long name.
            color: activeFocus ? KestruneTheme.palette.textPrimary : "transparent"
            // While typing, the field keeps what was typed (the stored name is trimmed, or "Untitled"
            // when empty); it shows the stored name again once it loses focus.
            Component.onCompleted: text = pill.name
            onTextEdited: pill.controller.renameTab(pill.tabID, text)
            onActiveFocusChanged: if (!activeFocus) text = pill.name
            onAccepted: focus = false
            Text {
                objectName: "TabNameShown"
                anchors.fill: parent
                visible: !nameField.activeFocus && nameField.text !== ""
                text: nameField.text
                textFormat: Text.PlainText
                font: nameField.font
                color: KestruneTheme.palette.textPrimary
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Connections {
                target: pill
                function onNameChanged() { if (!nameField.activeFocus) nameField.text = pill.name }
            }
            Text {
                id: placeholder
                visible: false
                text: "Tab"
                font: nameField.font
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: pill.built
        sourceComponent: Item {
            // The active tab's marker, in the leading padding.
            Rectangle {
                visible: pill.active
                x: 2
                y: 5
                width: 3
                height: parent.height - 10
                radius: 1.5
                color: KestruneTheme.palette.accent
            }
            Rectangle {
                anchors.fill: parent
                radius: 11
                color: "transparent"
                border.width: 1
                border.color: pill.active ? KestruneTheme.faded(KestruneTheme.palette.accent, 0.42)
                                          : KestruneTheme.faded(KestruneTheme.palette.border, pill.hovering ? 0.55 : 0)
            }

            // Select target over the pill inside its border; on the active pill clicks reach the field.
            HitTargetButton {
                id: select
                objectName: "TabHitTarget_" + pill.tabID
                anchors.fill: parent
                anchors.margins: 1
                enabled: !pill.active
                Accessible.ignored: true
                onActivated: pill.controller.selectTab(pill.tabID)
                onHoverChange: (hovering) => pill.controller.tabHoverChanged(pill.tabID, hovering)
            }
            // The active pill still reports hover (its look does not change).
            HoverHandler {
                enabled: pill.active
                onHoveredChanged: pill.controller.tabHoverChanged(pill.tabID, hovered)
            }
            TabCloseButton {
                objectName: "TabCloseButton_" + pill.tabID
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                color: pill.active ? KestruneTheme.palette.textPrimary : KestruneTheme.palette.muted
                help: pill.closeHelp
                onClicked: pill.controller.closeTab(pill.tabID)
            }
            // Over everything, the active pill's name field included: a secondary click opens the menu.
            MouseArea {
                objectName: "TabMenuArea_" + pill.tabID
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: pill.contextMenuRequested(pill.tabID)
            }
            ToolTip.text: pill.help
            ToolTip.visible: tipHover.hovered
            ToolTip.delay: 700
            HoverHandler { id: tipHover }
        }
    }

    // The pill's frame in window coordinates, for dropping a dragged pane on a tab.
    // The rail the pill scrolls in: a pane dropped where the pill is scrolled out of view is
    // not dropped on it.
    property Item clipTo: null
    function reportFrame() {
        const p = mapToItem(null, 0, 0)
        let left = p.x, right = p.x + width
        if (clipTo) {
            const c = clipTo.mapToItem(null, 0, 0)
            left = Math.max(left, c.x)
            right = Math.max(left, Math.min(right, c.x + clipTo.width))
        }
        controller.reportTabFrame(tabID, left, p.y, right - left, height)
    }
    onXChanged: reportFrame()
    onWidthChanged: reportFrame()
    onParentChanged: Qt.callLater(reportFrame)
    // The bar changed (a setting or the state): report again once it is laid out.
    Connections {
        target: pill.controller
        function onChanged() { Qt.callLater(pill.reportFrame) }
    }
}
