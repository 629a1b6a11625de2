// Adding a Hermes agent on a remote host: pick one of the configured hosts and open a Hermes chat
// on it in a terminal pane of the selected tab.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "AddHermesWizard"

    // The configured hosts (the host list of the add-remote form).
    required property AddRemoteWorkspaceForm hosts
    // Opens the chat on the host with the given id; false when it cannot.
    required property var openHermes
    signal dismiss()

    implicitWidth: 460
    implicitHeight: Math.max(300, column.implicitHeight + 48)

    function submit() { if (root.hosts.selectedHostID.length > 0 && root.openHermes(root.hosts.selectedHostID)) root.dismiss() }

    Rectangle { anchors.fill: parent; color: KestruneTheme.palette.backdrop }

    // Escape cancels and Return confirms, wherever the focus is inside the sheet.
    focus: true
    Keys.onEscapePressed: root.dismiss()
    Keys.onReturnPressed: root.submit()
    Keys.onEnterPressed: root.submit()


    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        ColumnLayout {
            spacing: 2
            Label {
                text: "Add Hermes agent"
                font: KestruneTheme.fonts.body(18, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Label {
                text: "Connect"
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.palette.muted
            }
        }
        Label {
            objectName: "AddHermesNoHosts"
            Layout.fillWidth: true
            visible: root.hosts.hosts.length === 0
            text: "No remote hosts configured. Add one in Settings ▸ Remotes first."
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.palette.muted
        }
        ComboBox {
            objectName: "AddHermesHost"
            visible: root.hosts.hosts.length > 0
            Layout.fillWidth: true
            model: root.hosts.hosts
            textRole: "title"
            valueRole: "id"
            currentIndex: {
                for (let i = 0; i < root.hosts.hosts.length; ++i)
                    if (root.hosts.hosts[i].id === root.hosts.selectedHostID) return i
                return -1
            }
            onActivated: root.hosts.selectedHostID = currentValue
        }
        Label {
            Layout.fillWidth: true
            visible: root.hosts.hosts.length > 0
            text: "Open an interactive Hermes chat pane on the host. You can reconnect any time from Settings ▸ Remotes ▸ Connect to Hermes."
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.palette.muted
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "AddHermesCancel"
                text: "Cancel"
                onClicked: root.dismiss()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "AddHermesOpen"
                text: "Open Hermes"
                highlighted: true
                enabled: root.hosts.selectedHostID.length > 0
                onClicked: root.submit()
            }
        }
    }
}
