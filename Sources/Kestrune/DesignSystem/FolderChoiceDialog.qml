import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Kestrune

// The window's folder dialog: shows the folder choice its owner is waiting on and gives the
// chosen folder back, or none when it is cancelled. Its own, in the theme's colours: Return on a
// folder that holds no folders chooses it (there is nothing to go into), Add is never greyed (with
// no row picked it takes the folder shown), and a path typed in the field is gone to on Return.
Item {
    id: root
    property PendingFolderChoice pending: null
    readonly property bool presented: pending !== null && pending.active
    // The dialog itself, for tests that find it as the user sees it.
    readonly property alias dialog: folderDialog

    objectName: "FolderChoiceDialog"
    function follow() {
        if (presented) {
            // A remembered folder that has gone since: home instead, never a folder that is not there.
            folderDialog.openFolder(chooser.isFolder(pending.startFolder) ? pending.startFolder : chooser.homeFolder)
            folderDialog.open()
        } else {
            folderDialog.close()
        }
    }
    Component.onCompleted: follow()
    // A choice queued behind the one just answered opens once the dialog has closed.
    Connections {
        target: root.pending
        function onChanged() { Qt.callLater(root.follow) }
    }

    FileChooser { id: chooser }

    Dialog {
        id: folderDialog
        objectName: "FolderChoiceFolderDialog"
        property url currentFolder
        readonly property string acceptLabel: root.presented ? root.pending.acceptLabel : ""
        // Set once an answer is given, so closing after it does not cancel as well.
        property bool answered: false

        function openFolder(folderURL) {
            currentFolder = folderURL
            pathField.text = chooser.displayPath(folderURL)
            folders.currentIndex = -1
        }
        // The picked row, else the folder shown.
        function takePicked() {
            const row = folders.currentIndex
            choose(folderModel && row >= 0 && row < folderModel.count ? folderModel.get(row, "fileUrl") : currentFolder)
        }
        function choose(folderURL) {
            if (!root.presented) return
            answered = true
            close()
            root.pending.chosen(folderURL)
        }
        // Return on a row: a folder with folders inside is entered, one without is chosen.
        function activateRow(index) {
            if (!folderModel || index < 0 || index >= folderModel.count) return takePicked()
            const url = folderModel.get(index, "fileUrl")
            if (chooser.hasSubfolders(url)) openFolder(url)
            else choose(url)
        }
        // A typed path is gone to when it is a folder; else the field says so.
        function goToTyped() {
            const url = chooser.resolve(currentFolder, pathField.text)
            if (chooser.isFolder(url)) {
                openFolder(url)
                pathField.failed = false
            } else {
                pathField.failed = true
            }
        }

        title: root.presented ? root.pending.title : ""
        modal: true
        focus: true
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        width: Math.min(560, parent ? parent.width - 48 : 560)
        height: Math.min(460, parent ? parent.height - 48 : 460)
        padding: 12
        closePolicy: Popup.CloseOnEscape
        // Folders are listed only while the dialog is shown: a model that stays watches its folder
        // (the working folder before any is set), and every change there reads each entry again.
        property FolderListModel folderModel: null
        Component {
            id: folderModelComponent
            FolderListModel {
                showFiles: false
                showDotAndDotDot: false
                showHidden: false
            }
        }
        onAboutToShow: {
            answered = false
            if (folderModel) return
            // Made with its folder, so it never starts in the working folder.
            const model = folderModelComponent.createObject(folderDialog, { folder: currentFolder })
            model.folder = Qt.binding(() => folderDialog.currentFolder)
            folderModel = model
        }
        onOpened: folders.forceActiveFocus(Qt.TabFocusReason)
        onClosed: {
            if (folderModel) {
                folderModel.destroy()
                folderModel = null
            }
            if (!answered && root.presented) root.pending.cancel()
        }

        background: Rectangle {
            color: KestruneTheme.palette.elevated
            border.color: KestruneTheme.palette.borderStrong
            radius: 10
        }
        header: Label {
            objectName: "FolderChoiceTitle"
            text: folderDialog.title
            textFormat: Text.PlainText
            elide: Label.ElideRight
            font.weight: Font.DemiBold
            font.pixelSize: 14
            color: KestruneTheme.palette.textPrimary
            leftPadding: 16
            rightPadding: 16
            topPadding: 14
        }

        contentItem: ColumnLayout {
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Button {
                    objectName: "FolderChoiceUp"
                    text: "Up"
                    enabled: chooser.parentFolder(folderDialog.currentFolder).toString() !== folderDialog.currentFolder.toString()
                    onClicked: folderDialog.openFolder(chooser.parentFolder(folderDialog.currentFolder))
                }
                Button {
                    objectName: "FolderChoiceHome"
                    text: "Home"
                    onClicked: folderDialog.openFolder(chooser.homeFolder)
                }
                TextField {
                    id: pathField
                    property bool failed: false
                    objectName: "FolderChoicePath"
                    Layout.fillWidth: true
                    selectByMouse: true
                    placeholderText: "Type a folder and press Return"
                    onTextEdited: failed = false
                    Keys.onReturnPressed: folderDialog.goToTyped()
                    Keys.onEnterPressed: folderDialog.goToTyped()
                }
            }
            Label {
                objectName: "FolderChoiceNotFound"
                Layout.fillWidth: true
                visible: pathField.failed
                text: "No folder at \u201C" + pathField.text + "\u201D"
                textFormat: Text.PlainText
                elide: Label.ElideMiddle
                color: KestruneTheme.status.error
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: KestruneTheme.palette.background
                // Outlined in the accent while the keyboard is in the list, as a focused field is.
                border.color: folders.activeFocus ? KestruneTheme.palette.accent : KestruneTheme.palette.border
                border.width: folders.activeFocus ? 2 : 1
                radius: 4
                ListView {
                    id: folders
                    objectName: "FolderChoiceList"
                    anchors.fill: parent
                    anchors.margins: 2
                    clip: true
                    currentIndex: -1
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    activeFocusOnTab: true
                    // The arrows start at the first row; until then Add takes the folder shown.
                    Keys.onUpPressed: currentIndex = Math.max(0, currentIndex - 1)
                    Keys.onDownPressed: currentIndex = Math.min(count - 1, currentIndex + 1)
                    Keys.onReturnPressed: folderDialog.activateRow(currentIndex)
                    Keys.onEnterPressed: folderDialog.activateRow(currentIndex)
                    Keys.onPressed: event => {
                        if (event.key !== Qt.Key_Backspace) return
                        folderDialog.openFolder(chooser.parentFolder(folderDialog.currentFolder))
                        event.accepted = true
                    }
                    model: folderDialog.folderModel
                    delegate: ItemDelegate {
                        id: folderRow
                        required property int index
                        required property string fileName
                        required property url fileUrl
                        readonly property bool selected: ListView.isCurrentItem
                        objectName: "FolderChoiceRow_" + fileName
                        width: ListView.view.width
                        height: 28
                        highlighted: selected
                        background: Rectangle {
                            color: folderRow.selected ? KestruneTheme.palette.accent
                                 : folderRow.hovered ? KestruneTheme.faded(KestruneTheme.palette.accent, 0.12) : "transparent"
                        }
                        contentItem: Label {
                            text: "\u25B8 " + folderRow.fileName + "/"
                            textFormat: Text.PlainText
                            elide: Label.ElideRight
                            verticalAlignment: Text.AlignVCenter
                            // The accent behind a picked row takes the text of the theme's background.
                            color: folderRow.selected ? KestruneTheme.palette.background : KestruneTheme.palette.textPrimary
                        }
                        onClicked: {
                            folders.currentIndex = folderRow.index
                            folders.forceActiveFocus()
                        }
                        onDoubleClicked: folderDialog.openFolder(folderRow.fileUrl)
                    }
                    Label {
                        objectName: "FolderChoiceEmpty"
                        anchors.centerIn: parent
                        visible: folders.count === 0 && folderDialog.folderModel !== null
                                 && folderDialog.folderModel.status === FolderListModel.Ready
                        text: "No folders inside \u2014 " + (folderDialog.acceptLabel || "Choose") + " takes this one"
                        textFormat: Text.PlainText
                        color: KestruneTheme.palette.textSecondary
                    }
                }
            }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "FolderChoiceAccept"
                text: folderDialog.acceptLabel || "Choose"
                highlighted: true
                onClicked: folderDialog.takePicked()
            }
            Button {
                objectName: "FolderChoiceCancel"
                text: "Cancel"
                onClicked: folderDialog.close()
            }
        }
    }
}
