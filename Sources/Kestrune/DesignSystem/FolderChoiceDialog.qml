import QtQuick
import QtQuick.Dialogs
import Kestrune

// The window's folder dialog: shows the folder choice its owner is waiting on and gives the
// chosen folder back, or none when it is cancelled.
Item {
    id: root
    property PendingFolderChoice pending: null
    readonly property bool presented: pending !== null && pending.active
    // The dialog itself, for tests that answer it as the user would.
    readonly property alias dialog: folderDialog

    objectName: "FolderChoiceDialog"
    function follow() { presented ? folderDialog.open() : folderDialog.close() }
    Component.onCompleted: follow()
    // A choice queued behind the one just answered opens once the dialog has closed.
    Connections {
        target: root.pending
        function onChanged() { Qt.callLater(root.follow) }
    }

    FolderDialog {
        id: folderDialog
        objectName: "FolderChoiceFolderDialog"
        title: root.presented ? root.pending.title : ""
        currentFolder: root.presented ? root.pending.startFolder : ""
        acceptLabel: root.presented ? root.pending.acceptLabel : ""
        onAccepted: if (root.presented) root.pending.chosen(selectedFolder)
        onRejected: if (root.presented) root.pending.cancel()
        QtDialogTheme { dialog: folderDialog }
    }
}
