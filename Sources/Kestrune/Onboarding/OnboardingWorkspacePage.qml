import QtQuick
import Kestrune

// Binds a first workspace: a local folder, a new folder with a git repository, or a folder on a
// remote machine. The window answers the three requests with its folder dialog and sheets.
Item {
    id: root
    objectName: "OnboardingWorkspacePage"
    required property OnboardingController controller
    property bool reduceMotion: false
    signal chooseFolder()
    signal createWorkspace()
    signal addRemote()

    Column {
        anchors.fill: parent
        spacing: 24
        OnboardingPageHeader {
            width: parent.width
            title: "Add a workspace"
            lede: "Point Kestrune at a folder or repo — or create a new one. Agents run inside it."
        }
        Column {
            width: parent.width
            spacing: 10
            OnboardingChoiceCard {
                objectName: "ChoiceLocalFolder"
                width: parent.width
                symbol: "folder.badge.plus"; title: "Add a local folder"
                subtitle: "Open an existing project on this computer."
                reduceMotion: root.reduceMotion
                onClicked: root.chooseFolder()
            }
            OnboardingChoiceCard {
                objectName: "ChoiceCreateWorkspace"
                width: parent.width
                symbol: "plus.square.on.square"; title: "Create a new workspace"
                subtitle: "Make a fresh folder with a git repo initialized."
                reduceMotion: root.reduceMotion
                onClicked: root.createWorkspace()
            }
            OnboardingChoiceCard {
                objectName: "ChoiceRemoteWorkspace"
                width: parent.width
                symbol: "network"; title: "Add a remote workspace"
                subtitle: "Run agents on another machine over SSH."
                reduceMotion: root.reduceMotion
                onClicked: root.addRemote()
            }
        }
        Rectangle {
            objectName: "WorkspaceConfirmation"
            visible: root.controller.hasWorkspace
            width: parent.width
            height: confirmRow.implicitHeight + 24
            radius: 11
            color: Qt.alpha(KestruneTheme.status.done, 0.1)
            border.width: 1
            border.color: Qt.alpha(KestruneTheme.status.done, 0.3)
            Row {
                id: confirmRow
                anchors.fill: parent
                anchors.margins: 12
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "checkmark.circle.fill"; size: 13; color: KestruneTheme.status.done }
                Column {
                    spacing: 2
                    width: parent.width - 40 - hint.width
                    Text {
                        objectName: "WorkspaceConfirmationName"
                        text: root.controller.workspaceName
                        font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary
                    }
                    Text {
                        objectName: "WorkspaceConfirmationBranch"
                        text: root.controller.branchLabel
                        font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                    }
                }
                Text {
                    id: hint
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Continue →"
                    font: KestruneTheme.fonts.body(11, Font.Medium); color: KestruneTheme.palette.accent
                }
            }
        }
    }
}
