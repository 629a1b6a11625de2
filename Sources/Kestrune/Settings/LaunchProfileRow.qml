import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// One row of the launch-profile table, on two lines so the whole profile fits the page: name,
// kind, command, shortcut and the row's buttons, then how it resumes, its type and executor.
// Every control reads and writes the profile of its id.
ColumnLayout {
    id: row
    required property string rowID
    required property AgentsPageController agents
    required property Item settingsView
    readonly property int rev: agents.revision
    function t(field) { row.rev; return row.agents.profileText(row.rowID, field) }
    readonly property bool builtIn: { row.rev; return row.agents.profileIsBuiltIn(row.rowID) }

    objectName: "LaunchProfileRow_" + rowID
    spacing: 4
    // A narrow page (a small window, a large UI scale) takes each line in three columns.
    readonly property bool narrow: width < 560 * Math.max(1, KestruneTheme.uiScale)

    GridLayout {
        Layout.fillWidth: true
        columns: row.narrow ? 3 : 7
        columnSpacing: 6
        rowSpacing: 4
        TextField {
            id: nameField
            objectName: "ProfileName"
            readonly property bool blank: text.trim().length === 0
            Layout.preferredWidth: 110
            placeholderText: "Name required"
            // An empty name is not stored; leaving the field shows the stored one again.
            onTextEdited: if (!blank) row.agents.setProfileText(row.rowID, "name", text)
            Binding on text {
                when: !nameField.activeFocus
                value: row.t("name")
                restoreMode: Binding.RestoreNone
            }
            ToolTip.visible: blank && activeFocus
            ToolTip.text: "A profile needs a name"
        }
        SettingsMenuPicker {
            objectName: "ProfileKind"
            Layout.preferredWidth: 100
            enabled: !row.builtIn
            titles: row.agents.kindNames
            values: row.agents.kindNames
            value: row.t("kind")
            onPicked: v => row.agents.setProfileText(row.rowID, "kind", v)
        }
        TextField {
            objectName: "ProfileCommand"
            Layout.fillWidth: true
            Layout.minimumWidth: 140
            placeholderText: "Command"
            font: KestruneTheme.fonts.mono(13, Font.Medium)
            text: row.t("command")
            onTextEdited: row.agents.setProfileText(row.rowID, "command", text)
        }
        TextField {
            objectName: "ProfileShortcut"
            Layout.preferredWidth: 92
            placeholderText: "Shortcut"
            font: KestruneTheme.fonts.mono(13, Font.Medium)
            text: row.t("shortcut")
            onTextEdited: row.agents.setProfileText(row.rowID, "shortcut", text)
        }
        SettingsIconButton {
            objectName: "ProfileDuplicate"
            symbol: "doc.on.doc"
            tip: "Duplicate profile"
            onClicked: row.agents.duplicateProfile(row.rowID)
        }
        SettingsIconButton {
            objectName: "ProfileExport"
            symbol: "square.and.arrow.up"
            tip: "Export profile"
            onClicked: {
                row.settingsView.exportingProfile = row.rowID
                row.settingsView.chooseJSON("exportLaunchProfile", true, row.agents.profileFileName(row.rowID))
            }
        }
        SettingsIconButton {
            objectName: "ProfileDelete"
            symbol: "trash"
            tip: "Delete profile"
            enabled: !row.builtIn
            onClicked: row.settingsView.confirmDeleteProfile(row.rowID)
        }
    }
    GridLayout {
        Layout.fillWidth: true
        Layout.bottomMargin: 6
        columns: row.narrow ? 3 : 7
        columnSpacing: 6
        rowSpacing: 4
        Text {
            text: "Resume"
            font: KestruneTheme.fonts.body(12, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
        SettingsMenuPicker {
            objectName: "ProfileResume"
            Layout.preferredWidth: 84
            titles: ["Ask", "Auto", "Off"]
            values: ["ask", "auto", "off"]
            value: row.t("resume")
            onPicked: v => row.agents.setProfileText(row.rowID, "resume", v)
        }
        TextField {
            id: resumeField
            objectName: "ProfileResumeCommand"
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            placeholderText: row.t("resumePlaceholder")
            font: KestruneTheme.fonts.mono(13, Font.Medium)
            onTextEdited: row.agents.setProfileText(row.rowID, "resumeCommand", text)
            Binding on text {
                when: !resumeField.activeFocus
                value: row.t("resumeCommand")
                restoreMode: Binding.RestoreNone
            }
        }
        Text {
            objectName: "ProfileType"
            Layout.preferredWidth: 52
            text: row.t("type")
            font: KestruneTheme.fonts.body(12, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
        Text {
            text: "Executor"
            font: KestruneTheme.fonts.body(12, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
        SettingsMenuPicker {
            objectName: "ProfileExecutor"
            Layout.preferredWidth: 120
            titles: row.agents.executorTitles
            values: row.agents.executorValues
            value: row.t("executor")
            // A profile naming an executor that is gone matches no entry.
            currentIndex: values.indexOf(value)
            displayText: currentIndex < 0 ? "" : currentText
            onPicked: v => row.agents.setProfileText(row.rowID, "executor", v)
        }
    }
}
