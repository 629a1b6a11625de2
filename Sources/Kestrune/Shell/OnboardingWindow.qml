import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Kestrune

// The first-run window: the onboarding flow, with the main window's folder dialog and its
// new-workspace and remote-workspace sheets for the workspace page.
Window {
    id: window
    required property OnboardingController controller
    required property InstallTerminal terminal
    required property KokoroInstaller kokoro

    objectName: "OnboardingWindow"
    title: "Welcome to Kestrune"
    width: 880; height: 620
    minimumWidth: 880; maximumWidth: 880
    minimumHeight: 620; maximumHeight: 620
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: KestruneTheme.palette.backdrop

    OnboardingView {
        id: view
        anchors.fill: parent
        controller: window.controller
        terminal: window.terminal
        kokoro: window.kokoro
        onChooseFolder: folderDialog.open()
        onCreateWorkspace: createSheet.open()
        onAddRemote: remoteSheet.open()
    }

    FolderDialog {
        id: folderDialog
        objectName: "OnboardingFolderDialog"
        title: "Choose a project folder"
        acceptLabel: "Add"
        onAccepted: window.controller.recordLocal(selectedFolder)
    }

    Popup {
        id: createSheet
        objectName: "OnboardingCreateSheet"
        modal: true
        anchors.centerIn: parent
        padding: 0
        onAboutToShow: createController.reset()
        contentItem: CreateWorkspaceView {
            controller: CreateWorkspaceController {
                id: createController
                folderChoice: null
                onCreated: folder => window.controller.recordLocal(folder)
            }
            onDismiss: createSheet.close()
        }
    }

    Popup {
        id: remoteSheet
        objectName: "OnboardingRemoteSheet"
        modal: true
        anchors.centerIn: parent
        padding: 0
        onAboutToShow: remoteForm.reset()
        contentItem: AddRemoteWorkspaceView {
            form: AddRemoteWorkspaceForm {
                id: remoteForm
                onAdded: (hostID, path, label) => window.controller.recordRemote(hostID, path, label)
            }
            onDismiss: remoteSheet.close()
        }
    }
}
