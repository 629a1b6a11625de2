import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Forge page: the connected accounts, then the form that adds one or replaces its token.
ColumnLayout {
    id: root
    required property SettingsController controller
    readonly property ForgePageController f: controller.forge

    objectName: "SettingsForgeView"
    spacing: 16

    SettingsSection {
        title: "Accounts"
        subtitle: root.f.accountsSubtitle
        Text {
            objectName: "NoForgeAccounts"
            visible: root.f.accountRows.count === 0
            text: "No forge accounts yet."
            font: KestruneTheme.fonts.body(13)
            color: KestruneTheme.palette.muted
        }
        Repeater {
            model: root.f.accountRows
            RowLayout {
                id: accountRow
                required property string rowID
                function t(field) { root.f.revision; return root.f.accountText(rowID, field) }
                objectName: "ForgeAccountRow_" + rowID
                spacing: 12
                Text { text: accountRow.t("label"); Layout.preferredWidth: 160; elide: Text.ElideRight; font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.textPrimary }
                Text { text: accountRow.t("kind"); Layout.preferredWidth: 80; font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.muted }
                Text { text: accountRow.t("host"); Layout.preferredWidth: 200; elide: Text.ElideRight; font: KestruneTheme.fonts.mono(13, Font.Medium); color: KestruneTheme.palette.muted }
                // The token is never read back: a fixed mask stands for it.
                Text { objectName: "ForgeTokenMask"; text: "\u2022\u2022\u2022\u2022"; Layout.preferredWidth: 70; color: KestruneTheme.palette.muted }
                Button {
                    objectName: "ReplaceTokenButton"
                    text: "Replace token"
                    onClicked: root.f.beginReplaceToken(accountRow.rowID)
                }
                SettingsIconButton {
                    objectName: "RemoveForgeAccountButton"
                    symbol: "trash"
                    tip: "Remove account"
                    onClicked: root.f.remove(accountRow.rowID)
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    SettingsSection {
        id: addAccount
        title: "Add account"
        SettingsRow {
            label: "Host"
            TextField {
                objectName: "ForgeHostField"
                implicitWidth: 260
                placeholderText: root.f.hostPlaceholder
                text: root.f.host
                onTextEdited: root.f.host = text
            }
        }
        SettingsRow {
            label: "Kind"
            SettingsMenuPicker {
                objectName: "ForgeKindPicker"
                implicitWidth: 260
                titles: ["GitHub", "GitLab", "Forgejo"]
                values: [0, 1, 2]
                value: root.f.kind
                onPicked: v => root.f.kind = v
            }
        }
        SettingsRow {
            label: "Label"
            TextField {
                objectName: "ForgeLabelField"
                implicitWidth: 260
                placeholderText: root.f.host.length > 0 ? root.f.host : "host"
                text: root.f.label
                onTextEdited: root.f.label = text
            }
        }
        SettingsRow {
            label: "Token"
            RowLayout {
                spacing: 8
                TextField {
                    objectName: "ForgeTokenField"
                    implicitWidth: 260
                    echoMode: TextInput.Password
                    placeholderText: "Personal access token"
                    text: root.f.token
                    onTextEdited: root.f.token = text
                }
                Button {
                    objectName: "ImportFromGhButton"
                    visible: root.f.kind === 0
                    enabled: !root.f.busy
                    text: "Import from gh"
                    ToolTip.visible: hovered
                    ToolTip.text: "Fill the token from `gh auth token`"
                    onClicked: root.f.importFromGh()
                }
            }
        }
        SettingsRow {
            label: ""
            RowLayout {
                spacing: 10
                Button {
                    id: forgeSave
                    objectName: "ForgeSaveButton"
                    text: "Save"
                    enabled: !root.f.busy
                    onClicked: root.f.save()
                }
                Text {
                    objectName: "ForgeHint"
                    visible: root.f.hint.length > 0
                    text: root.f.hint
                    // A keyring's message can be long: it wraps inside the page.
                    wrapMode: Text.Wrap
                    Layout.maximumWidth: Math.max(160, addAccount.width - 32 - 162 - forgeSave.width - 10)
                    font: KestruneTheme.fonts.body(12, Font.Medium)
                    color: KestruneTheme.palette.muted
                }
            }
        }
    }
}
