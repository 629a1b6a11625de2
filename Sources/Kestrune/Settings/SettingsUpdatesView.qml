import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Updates page: the update channel with its feed, a check by hand, and the way back to stable.
ColumnLayout {
    id: root
    required property SettingsController controller
    readonly property UpdatesPageController c: controller.updates

    objectName: "SettingsUpdatesView"
    spacing: 16

    SettingsSection {
        title: "Channel"
        subtitle: "The updater checks the update feed of the channel chosen here. Applies on the next check — no reinstall."
        SettingsRow {
            label: "Update channel"
            SettingsMenuPicker {
                objectName: "UpdateChannelPicker"
                Layout.preferredWidth: 160
                implicitWidth: 160
                titles: ["Stable", "Nightly"]
                values: ["stable", "nightly"]
                value: root.c.updateChannel
                onPicked: v => root.c.updateChannel = v
            }
        }
        TextEdit {
            objectName: "UpdateFeedURL"
            text: root.c.feedURL
            readOnly: true
            selectByMouse: true
            font: KestruneTheme.fonts.body(11)
            color: KestruneTheme.palette.muted
        }
    }

    SettingsSection {
        title: "Check"
        SettingsRow {
            label: "Updates"
            Button {
                objectName: "CheckForUpdatesButton"
                text: "Check for updates now"
                onClicked: root.c.checkForUpdates()
            }
        }
        Text {
            objectName: "UpdateCheckStatus"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.c.checkStatus
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(12)
            color: KestruneTheme.palette.textSecondary
        }
    }

    SettingsSection {
        title: "Reinstall stable"
        subtitle: "Nightly builds carry a higher build number than the current stable release, so switching back to Stable will not offer you an update until stable catches up. Reinstall to go back now."
        SettingsRow {
            label: "Stable build"
            Button {
                objectName: "ReinstallStableButton"
                text: "Reinstall stable…"
                onClicked: root.c.reinstallStable()
            }
        }
        Text {
            objectName: "ReinstallStatus"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.c.reinstallStatus
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: KestruneTheme.fonts.body(12)
            color: KestruneTheme.palette.textSecondary
        }
    }
}
