import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrune

// The skills tab: the curated and the user's skills, each switched on or off for the selected
// workspace, with the add menu that imports skills from a file, a zip or a GitHub repository.
Item {
    id: root
    objectName: "SkillsSectionView"
    required property RightSidebarController sidebar
    readonly property SkillsSectionController controller: skills

    SkillsSectionController {
        id: skills
        sidebar: root.sidebar
    }
    Component.onCompleted: skills.appeared()

    FileDialog {
        id: chooser
        property string kind: "md"
        fileMode: FileDialog.OpenFile
        nameFilters: kind === "zip" ? ["Zip archives (*.zip)"] : ["Markdown (*.md)"]
        onAccepted: skills.importChosenFile(kind, decodeURIComponent(selectedFile.toString().replace(/^file:\/\//, "")))
        QtDialogTheme { dialog: chooser }
    }
    Connections {
        target: skills
        function onChooseFileRequested(kind, button) {
            chooser.kind = kind
            chooser.acceptLabel = button
            chooser.open()
        }
    }

    component SkillRow: ColumnLayout {
        id: skillRow
        required property var modelData
        property bool removable: false
        objectName: "SkillRow_" + modelData.id
        Layout.fillWidth: true
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text { text: skillRow.modelData.name; font.weight: Font.DemiBold; color: KestruneTheme.palette.textPrimary; Layout.fillWidth: true; elide: Text.ElideRight }
                Text { text: skillRow.modelData.summary; color: KestruneTheme.palette.muted; wrapMode: Text.WordWrap; Layout.fillWidth: true; font.pixelSize: Math.round(11 * KestruneTheme.uiScale) }
            }
            Switch {
                objectName: "SkillSwitch_" + skillRow.modelData.id
                checked: skillRow.modelData.active
                Accessible.name: skillRow.modelData.name + " skill"
                scale: 0.7
                onToggled: skills.toggle(skillRow.modelData.id, checked)
            }
        }
        Hairline {}
        TapHandler {
            acceptedButtons: Qt.RightButton
            enabled: skillRow.removable
            onTapped: rowMenu.popup()
        }
        Menu {
            id: rowMenu
            MenuItem {
                objectName: "RemoveSkillItem"
                text: "Remove skill"
                onTriggered: skills.remove(skillRow.modelData.id)
            }
        }
    }

    component WarningRow: Rectangle {
        property string message
        Layout.fillWidth: true
        implicitHeight: warnText.implicitHeight + 16
        color: KestruneTheme.faded(KestruneTheme.status.error, 0.08)
        RowLayout {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            Symbol { name: "exclamationmark.triangle.fill"; size: 11; color: KestruneTheme.status.error; Layout.alignment: Qt.AlignTop }
            Text { id: warnText; text: parent.parent.message; color: KestruneTheme.status.error; wrapMode: Text.WordWrap; Layout.fillWidth: true; font.pixelSize: Math.round(11 * KestruneTheme.uiScale) }
        }
    }

    ColumnLayout {
        objectName: "SkillsPlaceholder"
        visible: !skills.hasWorkspace
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12
        Item { Layout.fillHeight: true }
        Symbol { name: "wand.and.stars"; size: 32; color: KestruneTheme.palette.muted; Layout.alignment: Qt.AlignHCenter }
        Text { text: "Skills"; font.weight: Font.DemiBold; color: KestruneTheme.palette.textSecondary; Layout.alignment: Qt.AlignHCenter }
        Text { text: "Open a workspace to toggle its skills"; color: KestruneTheme.palette.muted; horizontalAlignment: Text.AlignHCenter; Layout.fillWidth: true; wrapMode: Text.WordWrap }
        Item { Layout.fillHeight: true }
    }

    ColumnLayout {
        visible: skills.hasWorkspace
        anchors.fill: parent
        spacing: 0
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: list.implicitHeight + 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: list
                y: 4
                width: parent.width
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 8
                    Layout.bottomMargin: 4
                    RowLayout {
                        objectName: "CuratedHeader"
                        spacing: 4
                        Symbol { name: "chevron.right"; size: 8; rotation: skills.curatedExpanded ? 90 : 0; color: KestruneTheme.palette.textSecondary }
                        Text { text: "CURATED"; font.pixelSize: Math.round(10 * KestruneTheme.uiScale); font.weight: Font.DemiBold; font.letterSpacing: 0.5; color: KestruneTheme.palette.textSecondary }
                        TapHandler { onTapped: skills.curatedExpanded = !skills.curatedExpanded }
                    }
                    Item { Layout.fillWidth: true }
                }
                Repeater {
                    model: skills.curatedExpanded ? skills.curated : []
                    SkillRow {}
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 8
                    Layout.bottomMargin: 4
                    Text { text: "YOUR SKILLS"; font.pixelSize: Math.round(10 * KestruneTheme.uiScale); font.weight: Font.DemiBold; font.letterSpacing: 0.5; color: KestruneTheme.palette.textSecondary }
                    Item { Layout.fillWidth: true }
                    Item {
                        id: addButton
                        objectName: "AddSkillButton"
                        implicitWidth: 20
                        implicitHeight: 20
                        Accessible.role: Accessible.Button
                        Accessible.name: "Add a skill"
                        Symbol { anchors.centerIn: parent; name: "plus"; size: 12; color: KestruneTheme.palette.accent }
                        // Opened from the keys, the menu gives the focus back when it closes on nothing.
                        property bool openedByKeys: false
                        function openMenu(byKeys) { openedByKeys = byKeys; addMenu.open() }
                        TapHandler { onTapped: addButton.openMenu(false) }
                        // Tab reaches it; Space or Return opens the menu, walked with the arrows.
                        activeFocusOnTab: true
                        Keys.onSpacePressed: addButton.openMenu(true)
                        Keys.onReturnPressed: addButton.openMenu(true)
                        Keys.onEnterPressed: addButton.openMenu(true)
                        FocusRing { target: addButton }
                        Menu {
                            id: addMenu
                            objectName: "AddSkillMenu"
                            y: parent.height
                            onClosed: {
                                const focused = addButton.Window.activeFocusItem
                                if (addButton.openedByKeys && (!focused || focused === addButton.Window.contentItem))
                                    addButton.forceActiveFocus(Qt.TabFocusReason)
                            }
                            MenuItem { objectName: "AddSkillFromFile"; text: "From file…"; onTriggered: skills.importFromFile() }
                            MenuItem { objectName: "AddSkillFromZip"; text: "From zip…"; onTriggered: skills.importFromZip() }
                            MenuItem { objectName: "AddSkillFromGitHub"; text: "From GitHub…"; onTriggered: skills.openGitHubPrompt() }
                        }
                    }
                }
                RowLayout {
                    objectName: "SkillsImportingRow"
                    visible: skills.importing
                    Layout.margins: 8
                    spacing: 8
                    BusyIndicator { running: parent.visible; Layout.preferredWidth: 12; Layout.preferredHeight: 12 }
                    Text { text: "Importing…"; color: KestruneTheme.palette.muted; font.pixelSize: Math.round(11 * KestruneTheme.uiScale) }
                    Item { Layout.fillWidth: true }
                }
                WarningRow {
                    objectName: "SkillsImportError"
                    visible: skills.importError.length > 0
                    message: skills.importError
                }
                Repeater {
                    model: skills.userSkills
                    SkillRow { removable: true }
                }
                Repeater {
                    objectName: "SkillsSkipped"
                    model: skills.skipped
                    WarningRow {
                        required property string modelData
                        objectName: "SkillsSkippedLine"
                        message: modelData
                    }
                }
                Text {
                    visible: skills.userSkills.length === 0
                    text: "Add a SKILL.md, a zip, or a GitHub repo to install your own skills."
                    color: KestruneTheme.palette.muted
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Layout.margins: 8
                    font.pixelSize: Math.round(11 * KestruneTheme.uiScale)
                }
                Text {
                    text: "Skills are instructions your agents will follow. Only add skills you trust."
                    color: KestruneTheme.palette.muted
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 12
                    Layout.bottomMargin: 8
                    font.pixelSize: Math.round(10 * KestruneTheme.uiScale)
                }
            }
        }
        WarningRow {
            objectName: "SkillsWarning"
            visible: skills.warning.length > 0
            message: skills.warning
        }
        RowLayout {
            objectName: "SkillsHeldNotice"
            visible: skills.heldNotice.length > 0
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            Symbol { name: "clock"; size: 10; color: KestruneTheme.palette.muted }
            Text { objectName: "SkillsHeldNoticeText"; text: skills.heldNotice; color: KestruneTheme.palette.muted; wrapMode: Text.WordWrap; Layout.fillWidth: true; font.pixelSize: Math.round(10 * KestruneTheme.uiScale) }
        }
        RowLayout {
            objectName: "SkillsRestartNote"
            visible: skills.changedThisSession
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            Symbol { name: "bolt.horizontal"; size: 10; color: KestruneTheme.palette.muted }
            Text { text: "Running agents are notified live when idle; new agents load skills at launch."; color: KestruneTheme.palette.muted; wrapMode: Text.WordWrap; Layout.fillWidth: true; font.pixelSize: Math.round(10 * KestruneTheme.uiScale) }
        }
    }

    Popup {
        objectName: "GitHubSkillSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // With the focus Escape reaches it; while an import runs it stays, as Cancel is off then.
        focus: true
        closePolicy: skills.importing ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        visible: skills.showGitHubPrompt
        onClosed: skills.showGitHubPrompt = false
        padding: 16
        background: PopupBackground { radius: 10 }
        contentItem: ColumnLayout {
            spacing: 12
            width: 340
            Text { text: "Add skill from GitHub"; font.weight: Font.DemiBold; color: KestruneTheme.palette.textPrimary }
            Text { text: "Paste a repo URL. Every SKILL.md in it will be imported."; color: KestruneTheme.palette.muted; font.pixelSize: Math.round(11 * KestruneTheme.uiScale) }
            TextField {
                id: githubField
                objectName: "GitHubSkillURL"
                Layout.preferredWidth: 340
                placeholderText: "https://github.com/owner/repo"
                enabled: !skills.importing
                onAccepted: skills.submitGitHub(text)
            }
            Text {
                visible: skills.importError.length > 0
                text: skills.importError
                color: KestruneTheme.status.error
                wrapMode: Text.WordWrap
                Layout.preferredWidth: 340
            }
            RowLayout {
                BusyIndicator { visible: skills.importing; running: visible; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
                Item { Layout.fillWidth: true }
                Button { text: "Cancel"; enabled: !skills.importing; onClicked: skills.showGitHubPrompt = false }
                Button {
                    objectName: "GitHubSkillImport"
                    text: "Import"
                    highlighted: true
                    enabled: !skills.importing && githubField.text.trim().length > 0
                    onClicked: skills.submitGitHub(githubField.text)
                }
            }
        }
        onOpened: {
            githubField.text = ""
            githubField.forceActiveFocus()
        }
    }

    SidebarConfirmDialog { confirmation: skills.confirmation }
}
