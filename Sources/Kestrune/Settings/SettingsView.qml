import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrune

// The whole settings view: the nine-panel sidebar, the page header with each panel's controls,
// and the selected page. The file, colour and confirmation dialogs of every page live here.
Item {
    id: view
    required property SettingsController controller
    readonly property int panel: controller.selectedPanel

    objectName: "SettingsView"
    implicitWidth: 1080
    implicitHeight: 640

    // Runs a file panel: `purpose` names the controller action that takes the chosen file.
    function chooseFile(purpose, saving, suggestedName, filters) {
        if (saving) {
            saveDialog.purpose = purpose
            saveDialog.ask(view.fileTitles[purpose] || "Save", suggestedName, filters)
            return
        }
        fileDialog.purpose = purpose
        fileDialog.title = view.fileTitles[purpose] || "Open"
        fileDialog.nameFilters = filters
        fileDialog.open()
    }
    readonly property var fileTitles: ({
        exportKeyBindings: "Export Keybindings", importKeyBindings: "Import Keybindings",
        exportThemeProfile: "Export Theme Profile", exportThemeProfiles: "Export All Theme Profiles",
        importThemeProfile: "Import Theme Profile", chooseBackground: "Choose Background",
        importLaunchProfiles: "Import Launch Profiles", exportLaunchProfiles: "Export Launch Profiles",
        exportLaunchProfile: "Export Launch Profile", backUp: "Back Up Everything",
        restore: "Restore from Backup", exportSettings: "Export Settings", importSettings: "Import Settings"
    })
    // A chosen file goes to the action its purpose names.
    function deliver(purpose, file) {
        switch (purpose) {
        case "exportKeyBindings": view.controller.keybindings.exportKeyBindings(file); break
        case "importKeyBindings": view.controller.keybindings.importKeyBindings(file); break
        case "exportThemeProfile": view.controller.appearance.exportThemeProfile(file); break
        case "exportThemeProfiles": view.controller.appearance.exportThemeProfiles(file); break
        case "importThemeProfile": view.controller.appearance.importThemeProfile(file); break
        case "chooseBackground": view.controller.appearance.chooseBackgroundFile(file); break
        case "importLaunchProfiles": view.controller.agents.importLaunchProfiles(file); break
        case "exportLaunchProfiles": view.controller.agents.exportLaunchProfiles(file); break
        case "exportLaunchProfile": view.controller.agents.exportProfile(view.exportingProfile, file); break
        case "backUp": view.controller.data.backUpEverything(file); break
        case "restore":
            // Read before it is asked: the question says what the file holds, and a file that
            // is no backup is told instead.
            view.controller.data.readBackup(file)
            break
        case "exportSettings": view.controller.data.exportSettings(file); break
        case "importSettings": view.controller.data.importSettings(file); break
        }
    }
    function chooseJSON(purpose, saving, suggestedName) {
        chooseFile(purpose, saving, suggestedName, ["JSON files (*.json)"])
    }
    function pickColor(initial, showsAlpha, done) {
        colorDialog.done = done
        colorDialog.options = showsAlpha ? ColorDialog.ShowAlphaChannel : 0
        colorDialog.selectedColor = initial
        colorDialog.open()
    }
    // The arrows in the page list: the next page shows, and the focus follows it.
    function stepPanel(step) {
        const next = Math.max(0, Math.min(sidebarRows.count - 1, view.panel + step))
        // Focus first: the row that keeps it must still be a stop of Tab.
        sidebarRows.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
        view.controller.selectPanel(next)
    }
    function confirm(which) { which === "restore" ? restoreConfirm.open() : resetConfirm.open() }

    Rectangle {
        anchors.fill: parent
        color: KestruneTheme.palette.backdrop
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Rectangle {
            objectName: "SettingsSidebar"
            // 200 wide, or wider where its longest row at the theme's scale needs it; a window
            // too narrow for that and a page keeps 20 of them for the page.
            Layout.preferredWidth: Math.max(view.width >= 720 ? 200 : 180, sidebarColumn.implicitWidth + 32)
            Layout.fillHeight: true
            color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.sidebarGlass)
            ColumnLayout {
                id: sidebarColumn
                anchors.fill: parent
                anchors.margins: 16
                spacing: 4
                Text {
                    text: "Settings"
                    font: KestruneTheme.fonts.body(18, Font.DemiBold)
                    color: KestruneTheme.palette.textPrimary
                    leftPadding: 4
                    rightPadding: 4
                    bottomPadding: 8
                }
                Repeater {
                    id: sidebarRows
                    model: view.controller.panelTitles
                    AbstractButton {
                        id: row
                        required property int index
                        required property string modelData
                        readonly property bool selected: view.panel === index
                        objectName: "SettingsSidebarRow_" + modelData
                        Layout.fillWidth: true
                        implicitHeight: 32
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData
                        Accessible.selectable: true
                        Accessible.selected: selected
                        // The list is one stop of Tab, at its selected row; the arrows go through it.
                        focusPolicy: selected ? Qt.StrongFocus : Qt.ClickFocus
                        onClicked: view.controller.selectPanel(index)
                        Keys.onUpPressed: view.stepPanel(-1)
                        Keys.onDownPressed: view.stepPanel(1)
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_Home) view.stepPanel(-sidebarRows.count)
                            else if (event.key === Qt.Key_End) view.stepPanel(sidebarRows.count)
                            else return
                            event.accepted = true
                        }
                        background: RowPill {
                            selected: row.selected
                            stroke: true
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Item { implicitWidth: 0 }
                            Symbol {
                                name: view.controller.panelSymbols[row.index]
                                size: 14
                                color: row.selected ? KestruneTheme.palette.accent : KestruneTheme.palette.muted
                                Layout.preferredWidth: 18
                            }
                            Text {
                                text: row.modelData
                                font: KestruneTheme.fonts.body(13, Font.Medium)
                                color: row.selected ? KestruneTheme.palette.accent : KestruneTheme.palette.muted
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
        Hairline { axis: Qt.Vertical }

        // Anchored, not a column layout: a layout whose own size stays the same does not place
        // its items again when the header's height changes (a change of scale, a stacked header).
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The page, named by its title, holds its fields.
            Accessible.role: Accessible.Pane
            Accessible.name: view.controller.panelTitle

            // Page header. Anchored, not a nested layout: a nested RowLayout whose own width stays
            // the same keeps its old arrangement when the page's controls change.
            Item {
                id: header
                objectName: "SettingsPageHeader"
                // Short of room for both, the controls go under the title rather than cut it.
                readonly property bool stacked: titles.implicitWidth + headerControls.width + 12 > width
                // From the texts themselves: the column's own implicit height lags a change of scale.
                readonly property real titlesHeight: pageTitle.implicitHeight + titles.spacing + pageSubtitle.implicitHeight
                x: 16
                y: 16
                width: parent.width - 32
                height: implicitHeight
                implicitHeight: stacked ? titlesHeight + 8 + headerControls.height
                                        : Math.max(titlesHeight, headerControls.height)
                ColumnLayout {
                    id: titles
                    anchors.left: parent.left
                    y: header.stacked ? 0 : (parent.height - height) / 2
                    // The controls keep their whole width; the title gives way first.
                    width: header.stacked ? parent.width
                                          : Math.max(0, Math.min(implicitWidth, parent.width - headerControls.width - 12))
                    spacing: 2
                    Text {
                        id: pageTitle
                        objectName: "SettingsPageTitle"
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                        Layout.fillWidth: true
                        text: view.controller.panelTitle
                        elide: Text.ElideRight
                        font: KestruneTheme.fonts.display(24, Font.DemiBold)
                        color: KestruneTheme.palette.textPrimary
                    }
                    Text {
                        id: pageSubtitle
                        objectName: "SettingsPageSubtitle"
                        Layout.fillWidth: true
                        text: view.controller.panelSubtitle
                        elide: Text.ElideRight
                        font: KestruneTheme.fonts.body(12, Font.Medium)
                        color: KestruneTheme.palette.muted
                    }
                }
                Loader {
                    id: headerControls
                    objectName: "SettingsHeaderControls"
                    x: header.stacked ? 0 : parent.width - width
                    y: header.stacked ? header.titlesHeight + 8 : (parent.height - height) / 2
                    width: item ? Math.min(item.implicitWidth, parent.width) : 0
                    height: item ? item.implicitHeight : 0
                    sourceComponent: [appearanceHeader, terminalHeader, agentsHeader, null, keyBindingsHeader,
                                      null, null, null, null][view.panel]
                }
            }
            Hairline {
                id: headerRule
                y: header.y + header.height + 16
                width: parent.width
                height: 1
            }

            // Page area.
            ScrollView {
                id: scroll
                objectName: "SettingsPageScroll"
                anchors.top: headerRule.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                contentWidth: availableWidth
                contentHeight: page.height + 32
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AsNeeded
                Loader {
                    id: page
                    objectName: "SettingsPage"
                    x: 16
                    y: 16
                    width: scroll.availableWidth - 32
                    height: item ? item.implicitHeight + 16 : 0
                    sourceComponent: [appearancePage, terminalPage, agentsPage, voicePage, keyBindingsPage,
                                      forgePage, remotesPage, dataPage, updatesPage][view.panel]
                }
            }
            // Every page opens at its top, not at the offset the page before it was read at.
            Connections {
                target: view
                function onPanelChanged() { scroll.contentItem.contentY = 0 }
            }
        }
    }

    // Header controls.
    Component {
        id: appearanceHeader
        RowLayout {
            spacing: 8
            SettingsMenuPicker {
                objectName: "AppThemePicker"
                Layout.preferredWidth: Math.max(132, implicitWidth)
                Accessible.name: "App Theme"
                titles: view.controller.appearance.appThemeTitles
                values: view.controller.appearance.appThemeValues
                value: view.controller.appearance.selectedThemeID
                onPicked: v => view.controller.appearance.selectedThemeID = v
            }
            SettingsMenuPicker {
                objectName: "AppearanceModePicker"
                Layout.preferredWidth: Math.max(110, implicitWidth)
                Accessible.name: "Mode"
                titles: ["System", "Light", "Dark"]
                values: [0, 1, 2]
                value: view.controller.appearance.appearanceMode
                onPicked: v => view.controller.appearance.appearanceMode = v
            }
            Button {
                objectName: "AppearanceResetButton"
                text: "Reset"
                onClicked: view.controller.appearance.resetAppearance()
            }
        }
    }
    Component {
        id: terminalHeader
        RowLayout {
            spacing: 8
            SettingsMenuPicker {
                objectName: "TerminalThemePicker"
                Layout.preferredWidth: Math.max(132, implicitWidth)
                Accessible.name: "Terminal"
                titles: view.controller.terminal.terminalThemeTitles
                values: view.controller.terminal.terminalThemeValues
                value: view.controller.terminal.selectedTerminalThemeID
                onPicked: v => view.controller.terminal.selectedTerminalThemeID = v
            }
            Button {
                objectName: "TerminalResetButton"
                text: "Reset"
                onClicked: view.controller.terminal.resetTerminal()
            }
        }
    }
    Component {
        id: agentsHeader
        RowLayout {
            spacing: 8
            SettingsSearchField { controller: view.controller }
            SettingsIconButton {
                objectName: "AgentsImportButton"
                symbol: "square.and.arrow.down"
                tip: "Import agent profile"
                onClicked: view.chooseJSON("importLaunchProfiles", false, "")
            }
            SettingsIconButton {
                objectName: "AgentsExportButton"
                symbol: "square.and.arrow.up"
                tip: "Export all agent profiles"
                onClicked: view.chooseJSON("exportLaunchProfiles", true, view.controller.agents.launchProfilesFileName())
            }
            SettingsIconButton {
                objectName: "AgentsAddButton"
                symbol: "plus"
                tip: "Add agent profile"
                onClicked: view.controller.agents.addLaunchProfile()
            }
            Button {
                objectName: "AgentsResetButton"
                text: "Reset"
                onClicked: view.controller.agents.resetLaunchProfiles()
            }
        }
    }
    Component {
        id: keyBindingsHeader
        RowLayout {
            spacing: 8
            SettingsSearchField { controller: view.controller }
            SettingsMenuPicker {
                objectName: "KeyBindingPresetPicker"
                Accessible.name: "Preset"
                titles: view.controller.keybindings.keyBindingProfileTitles()
                values: [0, 1, 2, 3]
                value: view.controller.keybindings.keyBindingProfile
                onPicked: v => view.controller.keybindings.keyBindingProfile = v
            }
            SettingsIconButton {
                objectName: "KeyBindingsImportButton"
                symbol: "square.and.arrow.down"
                tip: "Import keybindings"
                onClicked: view.chooseJSON("importKeyBindings", false, "")
            }
            SettingsIconButton {
                objectName: "KeyBindingsExportButton"
                symbol: "square.and.arrow.up"
                tip: "Export keybindings"
                onClicked: view.chooseJSON("exportKeyBindings", true, view.controller.keybindings.keyBindingsFileName())
            }
            Button {
                objectName: "KeyBindingsResetButton"
                text: "Reset"
                onClicked: view.controller.keybindings.resetKeyBindings()
            }
        }
    }

    // Pages.
    Component {
        id: appearancePage
        SettingsAppearanceView { controller: view.controller; settingsView: view }
    }
    Component {
        id: terminalPage
        SettingsTerminalView { controller: view.controller; settingsView: view }
    }
    Component {
        id: keyBindingsPage
        SettingsKeybindingsView { controller: view.controller }
    }
    Component {
        id: dataPage
        SettingsDataView { controller: view.controller; settingsView: view }
    }
    Component {
        id: updatesPage
        SettingsUpdatesView { controller: view.controller }
    }
    Component {
        id: agentsPage
        SettingsAgentsView { controller: view.controller; settingsView: view }
    }
    Component {
        id: voicePage
        SettingsVoiceView { controller: view.controller }
    }
    Component {
        id: forgePage
        SettingsForgeView { controller: view.controller }
    }
    Component {
        id: remotesPage
        SettingsRemotesView { controller: view.controller }
    }

    // The window's one alert.
    OneButtonAlert {
        objectName: "SettingsAlert"
        item: view.controller.hasAlert ? { title: view.controller.alertTitle, message: view.controller.alertMessage } : null
        onCleared: view.controller.clearAlert()
    }

    FileDialog {
        id: fileDialog
        objectName: "SettingsFileDialog"
        property string purpose: ""
        fileMode: FileDialog.OpenFile
        currentFolder: saveDialog.folder
        onAccepted: view.deliver(purpose, selectedFile)
        QtDialogTheme { dialog: fileDialog }
    }
    SaveFileDialog {
        id: saveDialog
        property string purpose: ""
        onChosen: file => view.deliver(purpose, file)
    }
    property url pendingRestore
    property string exportingProfile: ""

    ColorDialog {
        id: colorDialog
        objectName: "SettingsColorDialog"
        property var done: null
        onAccepted: if (done) done(selectedColor)
    }

    Connections {
        target: view.controller.data
        function onBackupReadable(file) {
            view.pendingRestore = file
            view.confirm("restore")
        }
    }
    SettingsConfirmDialog {
        id: restoreConfirm
        objectName: "RestoreConfirmDialog"
        title: "Restore from this backup?"
        message: view.controller.data.restoreQuestion
        confirmTitle: "Restore"
        onConfirmed: view.controller.data.restoreEverything(view.pendingRestore)
    }
    SettingsConfirmDialog {
        id: resetConfirm
        objectName: "ResetConfirmDialog"
        title: "Reset all settings?"
        message: "This restores Control Room defaults and removes saved theme and agent profiles. Exported files are not affected."
        confirmTitle: "Reset"
        destructive: true
        onConfirmed: view.controller.data.resetAllSettings()
    }
    SettingsConfirmDialog {
        id: deleteProfileConfirm
        objectName: "DeleteProfileConfirmDialog"
        property string profileID: ""
        title: "Delete \u201C" + view.controller.agents.profileText(profileID, "name") + "\u201D?"
        message: "The launch profile is removed from the palette, the quick-launch chips and this table. Exported files are not affected."
        confirmTitle: "Delete"
        destructive: true
        onConfirmed: view.controller.agents.deleteProfile(profileID)
    }
    function confirmDeleteProfile(id) {
        deleteProfileConfirm.profileID = id
        deleteProfileConfirm.open()
    }
}
