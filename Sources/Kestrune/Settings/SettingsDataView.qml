import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Data page: the theme notice, onboarding, full backup and restore, the settings file,
// exports by kind and resetting every setting.
ColumnLayout {
    id: root
    required property SettingsController controller
    required property Item settingsView
    readonly property DataPageController c: controller.data

    objectName: "SettingsDataView"
    spacing: 16

    SettingsSection {
        objectName: "DataNoticesSection"
        visible: root.c.migrationNotice.length > 0
        title: "Notices"
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: noticeRow.implicitHeight + 20
            radius: 11
            color: KestruneTheme.faded(KestruneTheme.status.blocked, 0.12)
            RowLayout {
                id: noticeRow
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 10
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle.fill"
                    size: 14
                    color: KestruneTheme.status.blocked
                }
                Text {
                    objectName: "DataNoticeText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: root.c.migrationNotice
                    Accessible.name: text
                    wrapMode: Text.Wrap
                    font: KestruneTheme.fonts.body(13)
                    color: KestruneTheme.palette.textSecondary
                }
                Button {
                    objectName: "DismissNoticeButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.leftMargin: 8
                    text: "Dismiss"
                    onClicked: root.c.dismissNotice()
                }
            }
        }
    }

    SettingsSection {
        title: "Getting started"
        subtitle: "Replay the first-run setup and tour."
        SettingsRow {
            label: "Onboarding"
            Button {
                objectName: "OpenOnboardingButton"
                text: "Welcome to Kestrune…"
                enabled: root.c.canOpenOnboarding
                onClicked: root.c.openOnboarding()
            }
        }
    }

    SettingsSection {
        title: "Full backup"
        subtitle: "Everything Kestrune remembers: memories, workflow boards, run history, assistant conversations, agent sessions and your workspaces."
        SettingsRow {
            label: "Everything"
            RowLayout {
                spacing: 10
                Button {
                    objectName: "BackUpButton"
                    text: "Back Up…"
                    enabled: root.c.backupWork.length === 0
                    onClicked: root.settingsView.chooseFile("backUp", true, root.c.backupFileName(), [])
                }
                Button {
                    objectName: "RestoreButton"
                    text: "Restore…"
                    enabled: root.c.backupWork.length === 0
                    onClicked: root.settingsView.chooseFile("restore", false, "", root.c.restoreFilters())
                }
                BusyIndicator {
                    objectName: "BackupWorkIndicator"
                    visible: running
                    running: root.c.backupWork.length > 0
                    implicitWidth: 20
                    implicitHeight: 20
                }
                Text {
                    objectName: "BackupWorkText"
                    visible: text.length > 0
                    text: root.c.backupWork
                    Accessible.name: text
                    font: KestruneTheme.fonts.body(13)
                    color: KestruneTheme.palette.textSecondary
                }
            }
        }
    }

    SettingsSection {
        title: "Settings file"
        subtitle: "Theme, terminal, keybindings and agents only — not your memories."
        SettingsRow {
            label: "All settings"
            RowLayout {
                spacing: 10
                Button {
                    objectName: "ExportSettingsButton"
                    text: "Export…"
                    onClicked: root.settingsView.chooseJSON("exportSettings", true, root.c.settingsFileName())
                }
                Button {
                    objectName: "ImportSettingsButton"
                    text: "Import…"
                    onClicked: root.settingsView.chooseJSON("importSettings", false, "")
                }
            }
        }
    }

    SettingsSection {
        title: "Export by kind"
        SettingsRow {
            label: "Themes"
            Button {
                objectName: "ExportThemesButton"
                text: "Export…"
                onClicked: root.settingsView.chooseJSON("exportThemeProfiles", true, root.controller.appearance.themesFileName())
            }
        }
        SettingsRow {
            label: "Keybindings"
            Button {
                objectName: "ExportKeyBindingsButton"
                text: "Export…"
                onClicked: root.settingsView.chooseJSON("exportKeyBindings", true, root.controller.keybindings.keyBindingsFileName())
            }
        }
        SettingsRow {
            label: "Agents"
            Button {
                objectName: "ExportAgentsButton"
                text: "Export…"
                onClicked: root.settingsView.chooseJSON("exportLaunchProfiles", true, root.controller.agents.launchProfilesFileName())
            }
        }
    }

    SettingsSection {
        title: "Reset"
        subtitle: "Restore Control Room defaults and clear saved profiles."
        SettingsRow {
            label: "Everything"
            Button {
                objectName: "ResetAllSettingsButton"
                text: "Reset all settings"
                Accessible.name: "Reset all settings"
                palette.buttonText: KestruneTheme.status.error
                onClicked: root.settingsView.confirm("reset")
            }
        }
    }
}
