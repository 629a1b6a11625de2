// The clock button of a local agent pane in a git work tree: a popover of the pane's
// checkpoints, newest first, each restorable after a confirmation. Draws nothing outside a work
// tree.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "CheckpointsButton"
    // A CheckpointsController.
    required property var controller
    readonly property var pal: KestruneTheme.palette
    readonly property var st: KestruneTheme.status

    visible: controller.isRepo
    implicitWidth: visible ? 20 : 0
    implicitHeight: visible ? 20 : 0
    Component.onCompleted: controller.appear()

    Accessible.role: Accessible.Button
    Accessible.name: "Checkpoints"
    ToolTip.text: "Checkpoints"
    ToolTip.visible: hover.hovered && !root.controller.showing
    ToolTip.delay: KestruneTheme.toolTipDelay
    Symbol { anchors.centerIn: parent; name: "clock.arrow.circlepath"; size: 12; color: root.pal.muted }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.controller.showing = true }

    // Made while it is open: a pane that never opens its checkpoints builds no list.
    Loader {
        active: root.controller.showing
        sourceComponent: Popup {
            id: popup
            objectName: "CheckpointsPopover"
            y: root.height + 4
            width: 320
            padding: 0
            visible: root.controller.showing
            // It takes the keys while open, so Escape closes it rather than reaching the agent's
            // terminal; the item that had them gets them back.
            focus: true
            property Item returnFocus: null
            onAboutToShow: returnFocus = root.Window.activeFocusItem
            onClosed: {
                const back = returnFocus
                root.controller.showing = false
                // Unless the press that closed it gave the keys to something else.
                const now = root.Window.activeFocusItem
                if (back && (!now || now === root.Window.contentItem)) back.forceActiveFocus()
            }
            background: PopupBackground {}

            contentItem: Item {
                implicitHeight: root.controller.confirmIndex < 0 ? list.implicitHeight : confirm.implicitHeight
                ColumnLayout {
                    id: list
                    visible: root.controller.confirmIndex < 0
                    width: parent.width
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 14; Layout.rightMargin: 14; Layout.topMargin: 12; Layout.bottomMargin: 8
                        Label { text: "Checkpoints"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: root.pal.textSecondary }
                        Item { Layout.fillWidth: true }
                        RowLayout {
                            objectName: "CheckpointsRestored"
                            opacity: root.controller.justRestored ? 1 : 0
                            Behavior on opacity { enabled: !KestruneTheme.reduceMotion; NumberAnimation { duration: 180 } }
                            spacing: 4
                            Symbol { name: "checkmark.circle.fill"; size: 11; color: root.st.done }
                            Label { text: "Restored"; font: KestruneTheme.fonts.body(11, Font.DemiBold); color: root.st.done }
                        }
                    }
                    Label {
                        objectName: "CheckpointsError"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        Layout.leftMargin: 14; Layout.rightMargin: 14; Layout.bottomMargin: 8
                        text: root.controller.restoreError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: KestruneTheme.fonts.body(12)
                        color: root.st.error
                    }
                    ListView {
                        objectName: "CheckpointsList"
                        visible: count > 0
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(contentHeight, 300)
                        clip: true
                        model: root.controller.rows
                        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                        delegate: Item {
                            required property var modelData
                            required property int index
                            width: ListView.view.width
                            height: rowLayout.implicitHeight + 18 + (divider.visible ? 1 : 0)
                            RowLayout {
                                id: rowLayout
                                x: 14; y: 9
                                width: parent.width - 28
                                spacing: 10
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    RowLayout {
                                        spacing: 6
                                        Label { text: modelData.age; font: KestruneTheme.fonts.mono(12, Font.Medium); color: root.pal.textPrimary }
                                        Label { visible: text.length > 0; text: modelData.files; font: KestruneTheme.fonts.mono(11); color: root.pal.muted }
                                    }
                                    Label {
                                        objectName: "CheckpointSubject"
                                        Layout.fillWidth: true
                                        text: modelData.subject
                                        textFormat: Text.PlainText
                                        // Subjects of one pane share their start and differ in
                                        // their time at the end.
                                        elide: Text.ElideMiddle
                                        maximumLineCount: 1
                                        font: KestruneTheme.fonts.body(11)
                                        color: root.pal.textSecondary
                                        ToolTip.text: modelData.subject
                                        ToolTip.visible: truncated && subjectHover.hovered
                                        ToolTip.delay: KestruneTheme.toolTipDelay
                                        HoverHandler { id: subjectHover }
                                    }
                                }
                                Item { Layout.minimumWidth: 8 }
                                Button {
                                    objectName: "CheckpointRestore"
                                    text: "Restore"
                                    flat: true
                                    palette.buttonText: root.pal.accent
                                    font: KestruneTheme.fonts.body(11, Font.DemiBold)
                                    onClicked: root.controller.askRestore(index)
                                }
                            }
                            Rectangle {
                                id: divider
                                visible: index < root.controller.rows.length - 1
                                anchors.bottom: parent.bottom
                                width: parent.width; height: 1
                                color: KestruneTheme.faded(root.pal.border, KestruneTheme.surfaces.dividerOpacity)
                            }
                        }
                    }
                    Label {
                        objectName: "CheckpointsEmpty"
                        visible: root.controller.rows.length === 0
                        Layout.leftMargin: 14; Layout.rightMargin: 14; Layout.bottomMargin: 14
                        text: root.controller.loading ? "Loading\u2026" : "Checkpoints appear after each agent turn."
                        font: KestruneTheme.fonts.body(12)
                        color: root.pal.muted
                    }
                }
                ColumnLayout {
                    id: confirm
                    objectName: "CheckpointsConfirm"
                    visible: root.controller.confirmIndex >= 0
                    x: 14; y: 14
                    width: parent.width - 28
                    spacing: 12
                    Label {
                        Layout.fillWidth: true
                        text: root.controller.confirmQuestion
                        wrapMode: Text.Wrap
                        font: KestruneTheme.fonts.body(13, Font.DemiBold)
                        color: root.pal.textPrimary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Current state is checkpointed first, so this is undoable."
                        wrapMode: Text.Wrap
                        font: KestruneTheme.fonts.body(12)
                        color: root.pal.textSecondary
                    }
                    Rectangle {
                        objectName: "CheckpointsSiblingWarning"
                        visible: root.controller.siblingWarning.length > 0
                        Layout.fillWidth: true
                        implicitHeight: warning.implicitHeight + 16
                        radius: 7
                        color: KestruneTheme.faded(root.st.blocked, 0.1)
                        RowLayout {
                            id: warning
                            x: 8; y: 8
                            width: parent.width - 16
                            spacing: 6
                            Symbol { Layout.alignment: Qt.AlignTop; name: "exclamationmark.triangle.fill"; size: 11; color: root.st.blocked }
                            Label {
                                Layout.fillWidth: true
                                text: root.controller.siblingWarning
                                wrapMode: Text.Wrap
                                font: KestruneTheme.fonts.body(11)
                                color: root.st.blocked
                            }
                        }
                    }
                    RowLayout {
                        spacing: 8
                        Layout.bottomMargin: 14
                        Item { Layout.fillWidth: true }
                        Button { text: "Cancel"; flat: true; palette.buttonText: root.pal.textSecondary; font: KestruneTheme.fonts.body(12, Font.Medium); onClicked: root.controller.cancelRestore() }
                        Button { objectName: "ConfirmRestoreButton"; text: "Restore"; flat: true; palette.buttonText: root.pal.accent; font: KestruneTheme.fonts.body(12, Font.DemiBold); onClicked: root.controller.confirmRestore() }
                    }
                }
            }
        }
    }
}
