import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Remotes page: the hosts with their tunnel state, the Hermes wizard entry and the form
// that adds a host or edits one.
ColumnLayout {
    id: root
    required property SettingsController controller
    readonly property RemotesPageController r: controller.remotes

    objectName: "SettingsRemotesView"
    spacing: 16

    SettingsSection {
        title: "Hosts"
        Text {
            objectName: "NoRemoteHosts"
            visible: root.r.hostRows.count === 0
            text: "No remote hosts yet. Add one below."
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.palette.muted
        }
        Repeater {
            model: root.r.hostRows
            RowLayout {
                id: hostRow
                required property string rowID
                function t(field) { root.r.revision; return root.r.hostText(rowID, field) }
                objectName: "RemoteHostRow_" + rowID
                spacing: 12
                ColumnLayout {
                    spacing: 2
                    Layout.preferredWidth: 200
                    Layout.alignment: Qt.AlignTop
                    Text { text: hostRow.t("label"); elide: Text.ElideRight; Layout.fillWidth: true; font: KestruneTheme.fonts.body(13, Font.Medium); color: KestruneTheme.palette.textPrimary }
                    Text { text: hostRow.t("destination"); elide: Text.ElideRight; Layout.fillWidth: true; font: KestruneTheme.fonts.mono(12); color: KestruneTheme.palette.muted }
                }
                ColumnLayout {
                    spacing: 4
                    RowLayout {
                        spacing: 6
                        StatusDot { color: KestruneTheme.status[hostRow.t("dot")] }
                        Text {
                            objectName: "TunnelStateText"
                            text: hostRow.t("state")
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            font: KestruneTheme.fonts.body(12)
                            color: hostRow.t("failed") === "1" ? KestruneTheme.status.error : KestruneTheme.palette.muted
                        }
                    }
                    Flow {
                        spacing: 8
                        Layout.fillWidth: true
                        Layout.preferredWidth: 560
                        Button {
                            objectName: "ConnectHermesButton"
                            text: "Connect to Hermes"
                            ToolTip.visible: hovered
                            ToolTip.text: "Open a terminal that SSHes into this host and runs `hermes chat`"
                            onClicked: root.r.connectHermes(hostRow.rowID)
                        }
                        Button { objectName: "EditHostButton"; text: "Edit"; onClicked: root.r.beginEdit(hostRow.rowID) }
                        SettingsIconButton { objectName: "RemoveHostButton"; symbol: "trash"; tip: "Remove host"; onClicked: root.r.remove(hostRow.rowID) }
                    }
                    Text {
                        visible: text.length > 0
                        text: hostRow.t("status")
                        wrapMode: Text.Wrap
                        font: KestruneTheme.fonts.body(11)
                        color: KestruneTheme.palette.muted
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    SettingsSection {
        title: "Hermes agent"
        Button {
            objectName: "AddHermesButton"
            text: "Add Hermes agent…"
            ToolTip.visible: hovered
            ToolTip.text: "Open the Add Hermes wizard on the main window"
            onClicked: root.r.addHermes()
        }
        SettingsHelpText {
            muted: true
            text: "Provision a Docker VPS and connect a Hermes agent — the same wizard as Ctrl+K and the [+] menu."
        }
    }

    SettingsSection {
        objectName: "RemoteFormSection"
        title: root.r.editing ? "Edit host" : "Add host"
        Repeater {
            model: [["Label", "label", "beefy box"], ["Destination", "destination", "user@host"],
                    ["Port", "port", "22 (default)"], ["Identity file", "identity", "~/.ssh/id_ed25519 (optional)"],
                    ["Remote socket", "socketPath", ".kestrune/rezu.sock"], ["Remote App Support", "appSupport", "daemon default (optional)"]]
            SettingsRow {
                id: formRow
                required property var modelData
                label: modelData[0]
                TextField {
                    objectName: "RemoteField_" + formRow.modelData[1]
                    implicitWidth: 260
                    placeholderText: formRow.modelData[1] === "label" && root.r.destination.length > 0 ? root.r.destination : formRow.modelData[2]
                    text: root.r[formRow.modelData[1]]
                    onTextEdited: root.r[formRow.modelData[1]] = text
                }
            }
        }
        SettingsRow {
            label: ""
            RowLayout {
                spacing: 10
                Button { objectName: "RemoteSaveButton"; text: root.r.editing ? "Save" : "Add host"; onClicked: root.r.save() }
                Button { objectName: "RemoteCancelButton"; visible: root.r.editing; text: "Cancel"; onClicked: root.r.resetForm() }
                Text {
                    objectName: "RemoteHint"
                    visible: root.r.hint.length > 0
                    text: root.r.hint
                    font: KestruneTheme.fonts.body(12)
                    color: KestruneTheme.palette.muted
                }
            }
        }
    }

    SettingsHelpText {
        muted: true
        textFormat: Text.MarkdownText
        text: root.r.helpText
    }
}
