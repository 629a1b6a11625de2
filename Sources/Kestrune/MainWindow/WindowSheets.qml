import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The window's sheets: remote and new workspaces, the Hermes agent, orchestrations (again, in the
// same tab). Each shows while the window model's flag says so; each presentation starts fresh,
// and closing it from inside clears the flag. A click outside never closes a sheet.
Item {
    id: root
    objectName: "WindowSheets"
    property WindowModel windowModel: null

    WindowSheetsController {
        id: sheets
        objectName: "WindowSheetsController"
        windowModel: root.windowModel
    }

    // For assistive technology each sheet's content is a dialog, named by the sheet's title.
    component Sheet: Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 0
        focus: true
        // A tall sheet fits the window and scrolls inside.
        height: Math.min(implicitHeight, root.height - 40)
    }

    // The orchestration sheet's view, made anew for each sheet state it is handed.
    // It fits the window by itself: its sections scroll above a footer that always shows.
    component SheetLoader: Loader {
        id: sheetLoader
        Accessible.role: Accessible.Dialog
        Accessible.name: "Orchestrate"
        property var sheet: null
        // The state the view is made with; a view on its way out never sees it go null.
        property var shownSheet: null
        onSheetChanged: {
            sourceComponent = undefined
            if (!sheet) return
            shownSheet = sheet
            sourceComponent = orchestrateSheet
        }
        onLoaded: item.maxHeight = Qt.binding(() => root.height - 40)
        Component {
            id: orchestrateSheet
            OrchestrateSheet { sheet: sheetLoader.shownSheet }
        }
    }

    Sheet {
        objectName: "RemoteWorkspaceSheet"
        visible: root.windowModel !== null && root.windowModel.showRemoteWorkspaceSheet
        onAboutToShow: remoteForm.reset()
        contentItem: AddRemoteWorkspaceView {
            Accessible.role: Accessible.Dialog
            Accessible.name: "Add Remote Workspace"
            form: AddRemoteWorkspaceForm {
                id: remoteForm
                onAdded: (hostID, path, label) => sheets.addRemoteWorkspace(hostID, path, label)
            }
            onDismiss: sheets.closeSheet("remote")
        }
    }

    Sheet {
        objectName: "CreateWorkspaceSheet"
        visible: root.windowModel !== null && root.windowModel.showCreateWorkspaceSheet
        onAboutToShow: createController.reset()
        contentItem: CreateWorkspaceView {
            Accessible.role: Accessible.Dialog
            Accessible.name: "Create Workspace"
            controller: CreateWorkspaceController {
                id: createController
                folderChoice: root.windowModel ? root.windowModel.folderChoice : null
                onCreated: folder => sheets.addWorkspaceAtURL(folder)
            }
            onDismiss: sheets.closeSheet("create")
        }
    }

    Sheet {
        objectName: "AddHermesSheet"
        visible: root.windowModel !== null && root.windowModel.showAddHermesSheet
        // While the wizard waits on its pane, that pane takes the user's keys and clicks.
        modal: !hermesWizard.waitsOnPane
        focus: modal
        onAboutToShow: {
            sheets.bindHermesWizard(hermesWizard)
            hermesWizard.reset()
        }
        onClosed: hermesWizard.stop()
        onOpened: hermesView.focusFirstField()
        contentItem: AddHermesWizard {
            id: hermesView
            Accessible.role: Accessible.Dialog
            Accessible.name: "Add Hermes agent"
            wizard: AddHermesWizardController {
                id: hermesWizard
                objectName: "AddHermesWizardController"
            }
            onDismiss: sheets.closeSheet("hermes")
        }
    }

    Sheet {
        objectName: "OrchestrateSheetPopup"
        onOpened: if (contentItem.item) contentItem.item.focusFirstField()
        visible: sheets.orchestrateSheet !== null
        contentItem: SheetLoader { sheet: sheets.orchestrateSheet }
    }

    Sheet {
        objectName: "OrchestrateAgainSheetPopup"
        onOpened: if (contentItem.item) contentItem.item.focusFirstField()
        visible: sheets.orchestrateAgainSheet !== null
        contentItem: SheetLoader { sheet: sheets.orchestrateAgainSheet }
    }
}
