import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Kestrune

// The first-run window: the onboarding flow, with the main window's folder dialog and its
// new-workspace and remote-workspace sheets for the workspace page. Escape closes it.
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
    // The folder dialog's rows and the sheets' controls take the theme's colours, as in the main
    // window: a chosen row reads in the theme's text colour, never white on a pale accent.
    ThemedPalette { target: window }

    OnboardingView {
        id: view
        anchors.fill: parent
        controller: window.controller
        terminal: window.terminal
        kokoro: window.kokoro
        onChooseFolder: window.controller.chooseLocalFolder()
        onCreateWorkspace: createSheet.open()
        onAddRemote: remoteSheet.open()
        onCloseRequested: window.close()
    }

    // One folder dialog for the local folder and for the new workspace's parent folder.
    FolderChoiceDialog {
        pending: window.controller.folderChoice
    }
    // Once it is answered the keys go back to the sheet that asked, or to the page.
    Connections {
        target: window.controller.folderChoice
        function onChanged() { if (!window.controller.folderChoice.active) Qt.callLater(window.giveBackKeys) }
    }
    function giveBackKeys() {
        if (createSheet.opened) createSheet.contentItem.forceActiveFocus()
        else if (remoteSheet.opened) remoteSheet.contentItem.forceActiveFocus()
        else view.forceActiveFocus()
    }

    // The sheets as the main window shows them: they take the keys while open, and only their
    // own buttons, Return and Escape close them.
    component Sheet: Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        focus: true
        padding: 0
        onClosed: Qt.callLater(window.giveBackKeys)
    }

    Sheet {
        id: createSheet
        objectName: "OnboardingCreateSheet"
        onAboutToShow: createController.reset()
        contentItem: CreateWorkspaceView {
            controller: CreateWorkspaceController {
                id: createController
                folderChoice: window.controller.folderChoice
                onCreated: folder => window.controller.recordLocal(folder)
            }
            onDismiss: createSheet.close()
        }
    }

    Sheet {
        id: remoteSheet
        objectName: "OnboardingRemoteSheet"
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
