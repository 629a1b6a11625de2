import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Keybinds page: the filter, then one section per action group with each action's shortcut,
// where it comes from, whether it works, and its recorder.
ColumnLayout {
    id: root
    required property SettingsController controller
    readonly property KeybindingsPageController c: controller.keybindings

    objectName: "SettingsKeybindingsView"
    spacing: 16
    // Short of the table's width (a small window, a large UI scale) each action takes three
    // lines: its name, its shortcut, then where it comes from, whether it works and its buttons.
    // The table's columns widen with the scale their texts are drawn at.
    readonly property real s: Math.max(1, KestruneTheme.uiScale)
    readonly property bool narrow: width < 760 * s

    RowLayout {
        spacing: 12
        RowLayout {
            objectName: "KeyBindingFilterBar"
            Layout.preferredWidth: 280
            spacing: 0
            Repeater {
                model: root.c.keyBindingFilterTitles()
                Button {
                    required property int index
                    required property string modelData
                    objectName: "KeyBindingFilter_" + modelData
                    Layout.fillWidth: true
                    text: modelData
                    checkable: true
                    checked: root.c.keyBindingFilter === index
                    onClicked: root.c.keyBindingFilter = index
                }
            }
        }
        Text {
            objectName: "KeyBindingSummary"
            text: root.c.keyBindingSummary
            font: KestruneTheme.fonts.body(12, Font.Medium)
            color: KestruneTheme.palette.muted
        }
        Item { Layout.fillWidth: true }
    }

    RowLayout {
        visible: !root.narrow
        spacing: 12
        Layout.leftMargin: 16
        Repeater {
            model: [["Action", 170], ["Shortcut", 290], ["Source", 60], ["Status", 62], ["Edit", 130]]
            Text {
                required property var modelData
                Layout.preferredWidth: modelData[1] * root.s
                text: modelData[0]
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: KestruneTheme.palette.muted
            }
        }
    }

    ColumnLayout {
        objectName: "KeyBindingsEmptyState"
        visible: root.c.keyBindingsEmpty
        Layout.fillWidth: true
        Layout.topMargin: 32
        Layout.bottomMargin: 32
        spacing: 8
        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: "keyboard.badge.ellipsis"
            size: 24
            color: KestruneTheme.palette.muted
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "No matching keybinds"
            font: KestruneTheme.fonts.body(13, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
        }
    }

    // A recorded chord another action holds is not taken; this says whose it is.
    Text {
        objectName: "RecordingRefusal"
        visible: text !== ""
        Layout.fillWidth: true
        text: root.c.recordingRefusal !== "" ? root.c.recordingRefusal : root.c.typedRefusal
        wrapMode: Text.WordWrap
        font: KestruneTheme.fonts.body(12, Font.DemiBold)
        color: "#ff9500"
    }

    Repeater {
        model: [root.c.workspaceRows, root.c.tabRows, root.c.paneRows]
        SettingsSection {
            id: groupSection
            required property var modelData
            objectName: "KeyBindingSection_" + modelData.group
            visible: modelData.count > 0
            title: modelData.group
            Repeater {
                model: groupSection.modelData
                GridLayout {
                    id: row
                    columns: root.narrow ? 1 : 3
                    columnSpacing: 12
                    rowSpacing: 4
                    required property string action
                    required property string title
                    required property string effectiveText
                    required property string fieldText
                    required property var keycaps
                    required property string source
                    required property string status
                    required property string statusDetail
                    required property bool hasCustom
                    required property bool recording
                    objectName: "KeyBindingRow_" + action
                    Text {
                        Layout.preferredWidth: root.narrow ? -1 : 170 * root.s
                        text: row.title
                        elide: Text.ElideRight
                        font: KestruneTheme.fonts.body(13)
                        color: KestruneTheme.palette.textSecondary
                    }
                    RowLayout {
                        Layout.preferredWidth: 290 * root.s
                        // Wider only where the keycaps and the whole shortcut would not fit.
                        Layout.maximumWidth: Math.max(290 * root.s, implicitWidth)
                        spacing: 5
                        Repeater {
                            model: row.keycaps
                            Rectangle {
                                required property string modelData
                                objectName: "Keycap"
                                implicitWidth: capText.implicitWidth + 16
                                implicitHeight: 24
                                radius: 7
                                color: KestruneTheme.palette.elevated
                                Text {
                                    id: capText
                                    anchors.centerIn: parent
                                    text: parent.modelData
                                    font: KestruneTheme.fonts.mono(12, Font.DemiBold)
                                    color: KestruneTheme.palette.textPrimary
                                }
                            }
                        }
                        TextField {
                            id: shortcutField
                            objectName: "ShortcutField_" + row.action
                            // The field takes what the keycaps leave, so a long shortcut shows whole.
                            Layout.fillWidth: !row.recording
                            Layout.preferredWidth: row.recording ? 1 : 96
                            Layout.minimumWidth: row.recording ? 1 : Math.ceil(contentWidth + leftPadding + rightPadding)
                            opacity: row.recording ? 0 : 1
                            // In the names the keycaps show; what is typed stays as typed until the field is left.
                            Binding on text {
                                when: !shortcutField.activeFocus
                                value: row.fieldText
                                restoreMode: Binding.RestoreNone
                            }
                            font: KestruneTheme.fonts.mono(13, Font.Medium)
                            onTextEdited: root.c.setShortcutText(row.action, text)
                        }
                        Item { Layout.fillWidth: row.recording }
                    }
                    // Where it comes from, whether it works, and its buttons.
                    RowLayout {
                        spacing: 12
                        Text {
                            Layout.preferredWidth: 60 * root.s
                            text: row.source
                            font: KestruneTheme.fonts.body(12, Font.Medium)
                            color: KestruneTheme.palette.muted
                        }
                        Text {
                            objectName: "ShortcutStatus_" + row.action
                            Layout.preferredWidth: 62 * root.s
                            text: row.status
                            font: KestruneTheme.fonts.body(12, Font.DemiBold)
                            color: row.status === "OK" ? KestruneTheme.palette.muted : "#ff9500"
                            HoverHandler { id: statusHover }
                            ToolTip.visible: statusHover.hovered && row.statusDetail !== ""
                            ToolTip.text: row.statusDetail
                        }
                        RowLayout {
                            Layout.preferredWidth: 130 * root.s
                            spacing: 8
                            Button {
                                objectName: (row.recording ? "SaveRecording_" : "RecordShortcut_") + row.action
                                text: row.recording ? "Save" : "Record"
                                focusPolicy: Qt.NoFocus
                                onClicked: row.recording ? root.c.finishRecording() : root.c.startRecording(row.action)
                            }
                            Button {
                                objectName: (row.recording ? "CancelRecording_" : "ClearShortcut_") + row.action
                                text: row.recording ? "Cancel" : "Clear"
                                focusPolicy: Qt.NoFocus
                                enabled: row.recording || row.hasCustom
                                onClicked: row.recording ? root.c.cancelRecording() : root.c.clearShortcut(row.action)
                            }
                        }
                    }
                }
            }
        }
    }
}
