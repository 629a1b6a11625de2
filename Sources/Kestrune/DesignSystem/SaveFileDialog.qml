import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Kestrune

// The application's one save dialog. Where the desktop offers its file chooser (the XDG desktop
// portal) that one asks; otherwise this dialog does: it opens in the user's home with the
// suggested name, keeps that name while the user browses, says "Save", and asks before it
// replaces a file that is there already. `chosen` gives the file to write.
Dialog {
    id: root
    property string suggestedName: ""
    property var nameFilters: []
    property url folder: chooser.homeFolder
    // The file waiting on the replace question.
    property url pendingFile
    signal chosen(url file)

    // Asks for a file: through the portal where there is one, else in this dialog.
    function ask(dialogTitle, name, filters) {
        root.title = dialogTitle
        root.suggestedName = name
        // "JSON files (*.json)" lists the files matching "*.json".
        let patterns = []
        for (const f of (filters || [])) {
            const m = /\(([^)]*)\)/.exec(f)
            patterns = patterns.concat((m ? m[1] : f).split(" ").filter(p => p.length > 0))
        }
        root.nameFilters = patterns
        if (chooser.portalAvailable) {
            chooser.saveWithPortal(root.Window.window, dialogTitle, name, root.folder)
            return
        }
        root.showBuiltIn()
    }
    function showBuiltIn() {
        nameField.text = root.suggestedName
        root.open()
    }
    function openFolder(folderURL) {
        root.folder = folderURL
        files.currentIndex = -1
    }
    function save() {
        const file = chooser.resolve(root.folder, nameField.text)
        if (file.toString() === "") return
        if (chooser.isFolder(file)) {
            root.openFolder(file)
            nameField.text = root.suggestedName
            return
        }
        if (chooser.exists(file)) {
            root.pendingFile = file
            replaceConfirm.open()
            return
        }
        root.saveTo(file)
    }
    // Return on the current row: a folder is entered, a file's name goes to the name field.
    function activateRow(index) {
        if (!folderModel || index < 0 || index >= folderModel.count) return
        if (folderModel.get(index, "fileIsDir")) {
            root.openFolder(folderModel.get(index, "fileUrl"))
            return
        }
        nameField.text = folderModel.get(index, "fileName")
        nameField.forceActiveFocus(Qt.TabFocusReason)
    }
    function saveTo(file) {
        root.close()
        root.chosen(file)
    }

    // Files are listed only while the dialog is shown: a model that stays watches its folder,
    // and every change there reads each entry again.
    property FolderListModel folderModel: null
    Component {
        id: folderModelComponent
        FolderListModel {
            // A folder entered from the keyboard starts at its first row once listed.
            onStatusChanged: if (status === FolderListModel.Ready) files.startAtTop()
            showDirsFirst: true
            showDotAndDotDot: false
            showHidden: false
        }
    }
    onAboutToShow: {
        if (folderModel) return
        // Made with its folder, so it never starts in the working folder.
        const model = folderModelComponent.createObject(root, { folder: root.folder, nameFilters: root.nameFilters })
        model.folder = Qt.binding(() => root.folder)
        model.nameFilters = Qt.binding(() => root.nameFilters)
        folderModel = model
    }
    onClosed: if (folderModel) {
        folderModel.destroy()
        folderModel = null
    }

    objectName: "SaveFileDialog"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(560, parent ? parent.width - 60 : 560)
    height: Math.min(460, parent ? parent.height - 60 : 460)
    padding: 12
    onOpened: {
        nameField.forceActiveFocus()
        // The name without its extension is selected, ready to be typed over.
        const dot = nameField.text.lastIndexOf(".")
        nameField.select(0, dot > 0 ? dot : nameField.text.length)
    }

    FileChooser {
        id: chooser
        onChosen: file => root.chosen(file)
        onPortalFailed: root.showBuiltIn()
    }

    header: Label {
        objectName: "SaveFileTitle"
        text: root.title
        elide: Label.ElideRight
        font.bold: true
        padding: 12
    }

    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Label { text: "Name:" }
            TextField {
                id: nameField
                objectName: "SaveFileName"
                Layout.fillWidth: true
                selectByMouse: true
                Keys.onReturnPressed: root.save()
                Keys.onEnterPressed: root.save()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Button {
                objectName: "SaveFileUp"
                text: "Up"
                enabled: chooser.parentFolder(root.folder).toString() !== root.folder.toString()
                onClicked: root.openFolder(chooser.parentFolder(root.folder))
            }
            Button {
                objectName: "SaveFileHome"
                text: "Home"
                onClicked: root.openFolder(chooser.homeFolder)
            }
            Label {
                objectName: "SaveFileFolder"
                Layout.fillWidth: true
                text: chooser.displayPath(root.folder)
                elide: Label.ElideMiddle
                color: KestruneTheme.palette.textSecondary
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: KestruneTheme.palette.background
            // Outlined in the accent while the keyboard is in the list, as a focused field is.
            border.color: files.activeFocus ? KestruneTheme.palette.accent : KestruneTheme.palette.border
            border.width: files.activeFocus ? 2 : 1
            radius: 4
            ListView {
                id: files
                objectName: "SaveFileList"
                anchors.fill: parent
                anchors.margins: 2
                clip: true
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                // Tab reaches the list; the arrows move through it, Return enters a folder or
                // takes a file's name, Backspace goes up.
                activeFocusOnTab: true
                function startAtTop() { if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0 }
                onActiveFocusChanged: startAtTop()
                onCountChanged: startAtTop()
                Keys.onReturnPressed: root.activateRow(currentIndex)
                Keys.onEnterPressed: root.activateRow(currentIndex)
                Keys.onPressed: event => {
                    if (event.key !== Qt.Key_Backspace) return
                    root.openFolder(chooser.parentFolder(root.folder))
                    event.accepted = true
                }
                model: root.folderModel
                delegate: ItemDelegate {
                    id: fileRow
                    required property int index
                    required property string fileName
                    required property bool fileIsDir
                    required property url fileUrl
                    readonly property bool selected: ListView.isCurrentItem
                    objectName: "SaveFileRow_" + fileName
                    width: ListView.view.width
                    height: 28
                    highlighted: selected
                    background: Rectangle {
                        color: fileRow.selected ? KestruneTheme.palette.accent
                             : fileRow.hovered ? KestruneTheme.faded(KestruneTheme.palette.accent, 0.12) : "transparent"
                    }
                    contentItem: Label {
                        text: (fileRow.fileIsDir ? "\u25B8 " : "   ") + fileRow.fileName + (fileRow.fileIsDir ? "/" : "")
                        elide: Label.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        // The accent behind a selected row takes the text of the theme's background.
                        color: fileRow.selected ? KestruneTheme.palette.background : KestruneTheme.palette.textPrimary
                    }
                    // A click picks a file to save over by its name; a folder is entered on a
                    // double click and leaves the name as it is.
                    onClicked: {
                        files.currentIndex = fileRow.index
                        if (!fileRow.fileIsDir) nameField.text = fileRow.fileName
                    }
                    onDoubleClicked: {
                        if (fileRow.fileIsDir) root.openFolder(fileRow.fileUrl)
                        else root.save()
                    }
                }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "SaveFileAccept"
            text: "Save"
            enabled: nameField.text.trim().length > 0
            highlighted: true
            onClicked: root.save()
        }
        Button {
            objectName: "SaveFileCancel"
            text: "Cancel"
            onClicked: root.close()
        }
    }

    Dialog {
        id: replaceConfirm
        objectName: "SaveFileReplace"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, root.width)
        title: "Replace existing file?"
        // Keeping the file is what Return does.
        onOpened: keepButton.forceActiveFocus()
        Label {
            objectName: "SaveFileReplaceMessage"
            width: parent ? parent.width : 0
            text: "\u201C" + chooser.displayPath(root.pendingFile) + "\u201D already exists. Replacing it overwrites its contents."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                id: replaceButton
                objectName: "SaveFileReplaceConfirm"
                text: "Replace"
                onClicked: { replaceConfirm.close(); root.saveTo(root.pendingFile) }
                Keys.onReturnPressed: clicked()
            }
            Button {
                id: keepButton
                objectName: "SaveFileReplaceCancel"
                text: "Cancel"
                onClicked: replaceConfirm.close()
                Keys.onReturnPressed: clicked()
            }
        }
    }
}
