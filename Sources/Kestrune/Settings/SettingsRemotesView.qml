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
                    Text { objectName: "RemoteHostEndpoint"; text: hostRow.t("endpoint"); elide: Text.ElideRight; Layout.fillWidth: true; font: KestruneTheme.fonts.mono(12); color: KestruneTheme.palette.muted }
                }
                ColumnLayout {
                    spacing: 4
                    RowLayout {
                        spacing: 6
                        StatusDot { objectName: "TunnelStateDot"; color: KestruneTheme.status[hostRow.t("dot")] }
                        Text {
                            objectName: "TunnelStateText"
                            text: hostRow.t("state")
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            font: KestruneTheme.fonts.body(12)
                            color: hostRow.t("tone") !== "" ? KestruneTheme.status[hostRow.t("tone")] : KestruneTheme.palette.muted
                        }
                    }
                    Flow {
                        spacing: 8
                        Layout.fillWidth: true
                        Layout.preferredWidth: 560
                        Button {
                            objectName: "RemoteConnectButton"
                            text: hostRow.t("connect")
                            onClicked: text === "Connect" ? root.r.connectHost(hostRow.rowID) : root.r.disconnectHost(hostRow.rowID)
                        }
                        Button { objectName: "RemoteTestButton"; text: "Test connection"; onClicked: root.r.testHost(hostRow.rowID) }
                        Button { objectName: "RemoteInstallButton"; text: "Install daemon"; onClicked: root.r.installHost(hostRow.rowID) }
                        Button { objectName: "RemotePrepareButton"; text: "Prepare host"; onClicked: root.r.prepareHost(hostRow.rowID) }
                        Button {
                            objectName: "ConnectHermesButton"
                            text: "Connect to Hermes"
                            ToolTip.visible: hovered
                            ToolTip.text: "Open a terminal that SSHes into this host and runs `hermes chat`"
                            onClicked: root.r.connectHermes(hostRow.rowID)
                        }
                        Button { objectName: "EditHostButton"; text: "Edit"; onClicked: root.r.beginEdit(hostRow.rowID) }
                        SettingsIconButton {
                            objectName: "RemoveHostButton"
                            symbol: "trash"
                            tip: "Remove host"
                            Accessible.name: "Remove host"
                            onClicked: root.r.remove(hostRow.rowID)
                        }
                    }
                    Text {
                        objectName: "RemoteActionStatus"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        Layout.maximumWidth: 560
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
            text: "Provision a Docker VPS and connect a Hermes agent — the same wizard as the Super+K launch palette and the [+] menu."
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

    // A reinstall asks before it stops the daemon, and with it every agent, on the host.
    // Popups close themselves, which would break a visibility binding: they follow the page.
    Connections {
        target: root.r
        function onChanged() {
            if (root.r.stopQuestion.length > 0 && !stopDialog.visible) stopDialog.open()
            if (root.r.linuxInstructions.length > 0 && !buildSteps.visible) buildSteps.open()
            if (root.r.linuxInstructions.length === 0 && buildSteps.visible) buildSteps.close()
        }
    }

    SettingsConfirmDialog {
        id: stopDialog
        objectName: "RemoteStopDialog"
        title: "Reinstall the daemon?"
        message: root.r.stopQuestion
        confirmTitle: "Stop and Reinstall"
        destructive: true
        onConfirmed: root.r.answerStop(true)
        onRejected: root.r.answerStop(false)
    }

    Popup {
        id: buildSteps
        objectName: "RemoteBuildStepsSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: 24
        width: 560
        onClosed: root.r.dismissInstructions()
        background: Rectangle { color: KestruneTheme.palette.backdrop; radius: 12; border.color: KestruneTheme.palette.border }
        contentItem: ColumnLayout {
            spacing: 12
            Keys.onReturnPressed: root.r.dismissInstructions()
            Keys.onEnterPressed: root.r.dismissInstructions()
            Text {
                text: "Build the daemon on the remote host"
                font: KestruneTheme.fonts.body(18, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "This host isn't the same platform as this computer, so the binary can't be copied over — build it there once. Note: the Linux build hasn't been verified on a real host yet; treat the first build as the acceptance test."
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.palette.muted
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                color: KestruneTheme.palette.surface
                radius: 11
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 10
                    clip: true
                    TextEdit {
                        objectName: "RemoteBuildStepsText"
                        text: root.r.linuxInstructions
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        font: KestruneTheme.fonts.mono(12)
                        color: KestruneTheme.palette.textPrimary
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Button { objectName: "RemoteCopyStepsButton"; text: "Copy commands"; onClicked: root.r.copyInstructions() }
                Item { Layout.fillWidth: true }
                Button { objectName: "RemoteStepsDoneButton"; text: "Done"; highlighted: true; onClicked: root.r.dismissInstructions() }
            }
        }
    }
}
