// The sheet that binds a new workspace to a folder on one of the configured SSH hosts. It only
// hands the host and the path on; connecting happens afterwards.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A focus scope, so the path field it gives focus to has the keys as soon as the sheet opens.
FocusScope {
    id: root
    objectName: "AddRemoteWorkspaceView"

    required property AddRemoteWorkspaceForm form
    signal dismiss()

    implicitWidth: 380
    implicitHeight: column.implicitHeight + 48

    function submit() { if (root.form.add()) root.dismiss() }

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

        Label {
            text: "Add Remote Workspace"
            font: KestruneTheme.fonts.body(18, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
        }
        Label {
            objectName: "AddRemoteNoHosts"
            Layout.fillWidth: true
            visible: root.form.hosts.length === 0
            text: "No remote hosts configured. Add one in Settings ▸ Remotes first."
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(12)
            color: KestruneTheme.palette.muted
        }
        ColumnLayout {
            visible: root.form.hosts.length > 0
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: "Host"
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            ComboBox {
                objectName: "AddRemoteHost"
                Layout.fillWidth: true
                model: root.form.hosts
                textRole: "title"
                valueRole: "id"
                currentIndex: {
                    for (let i = 0; i < root.form.hosts.length; ++i)
                        if (root.form.hosts[i].id === root.form.selectedHostID) return i
                    return -1
                }
                onActivated: root.form.selectedHostID = currentValue
            }
        }
        ColumnLayout {
            visible: root.form.hosts.length > 0
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: "Path on host"
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            TextField {
                objectName: "AddRemotePath"
                Layout.fillWidth: true
                placeholderText: "/home/user/project"
                text: root.form.remotePath
                font: KestruneTheme.fonts.body(13)
                focus: true
                // Return reaches the sheet's own handler: an onAccepted here would add the workspace twice.
                onTextEdited: root.form.remotePath = text
            }
            Label {
                Layout.fillWidth: true
                text: "An absolute path on the remote machine — the working directory agents launch in."
                wrapMode: Text.Wrap
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.palette.muted
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "AddRemoteCancel"
                text: "Cancel"
                onClicked: root.dismiss()
            }
            Button {
                objectName: "AddRemoteAdd"
                text: "Add"
                highlighted: true
                enabled: root.form.canAdd
                onClicked: root.submit()
            }
        }
    }
}
