// The sheet that makes a new project folder with a git repository and opens it as a workspace.
// Return creates (or closes, once the folder exists without git); Escape cancels.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// A focus scope, so the name field it gives focus to has the keys as soon as the sheet opens.
FocusScope {
    id: root
    objectName: "CreateWorkspaceView"

    required property CreateWorkspaceController controller
    signal dismiss()

    implicitWidth: 380
    implicitHeight: column.implicitHeight + 48

    function submit() {
        if (root.controller.gitFailedNote) return root.dismiss()
        if (root.controller.canCreate && root.controller.create()) root.dismiss()
    }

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
            text: "Create Workspace"
            font: KestruneTheme.fonts.body(18, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: "Name"
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            TextField {
                objectName: "CreateWorkspaceName"
                Layout.fillWidth: true
                placeholderText: "project-name"
                text: root.controller.name
                font: KestruneTheme.fonts.body(13)
                focus: true
                // Return reaches the sheet's own handler: an onAccepted here would submit twice.
                onTextEdited: root.controller.name = text
            }
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: "Parent folder"
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "CreateWorkspaceParent"
                    Layout.fillWidth: true
                    text: root.controller.parentPath
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: KestruneTheme.fonts.body(12)
                    color: KestruneTheme.palette.muted
                }
                Button {
                    objectName: "CreateWorkspaceChoose"
                    text: "Choose…"
                    onClicked: root.controller.choose()
                }
            }
            Label {
                Layout.fillWidth: true
                text: "A new folder named after the workspace is created here, with a git repo initialized."
                wrapMode: Text.Wrap
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.palette.muted
            }
        }
        Label {
            objectName: "CreateWorkspaceError"
            Layout.fillWidth: true
            visible: root.controller.errorText.length > 0
            text: root.controller.errorText
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(12)
            color: KestruneTheme.status.error
        }
        Label {
            objectName: "CreateWorkspaceGitNote"
            Layout.fillWidth: true
            visible: root.controller.gitFailedNote
            text: "Created without a git repository — git init failed."
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(12)
            color: KestruneTheme.status.blocked
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "CreateWorkspaceClose"
                visible: root.controller.gitFailedNote
                text: "Close"
                highlighted: true
                onClicked: root.dismiss()
            }
            Button {
                objectName: "CreateWorkspaceCancel"
                visible: !root.controller.gitFailedNote
                text: "Cancel"
                onClicked: root.dismiss()
            }
            Button {
                objectName: "CreateWorkspaceCreate"
                visible: !root.controller.gitFailedNote
                enabled: root.controller.canCreate
                text: "Create"
                highlighted: true
                onClicked: root.submit()
            }
        }
    }
}
