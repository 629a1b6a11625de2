// Adding a Hermes agent on a remote host in four steps: the host, the installer run in a
// terminal pane, Hermes' own key set-up, the chat. The state lives in the controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "AddHermesWizard"

    required property AddHermesWizardController wizard
    signal dismiss()

    implicitWidth: 460
    implicitHeight: Math.max(300, column.implicitHeight + 48)

    function close() { root.wizard.stop(); root.dismiss() }
    // Opened, the first field has the keyboard; Escape and Return still reach the wizard.
    function focusFirstField() { if (hostCombo.visible) hostCombo.forceActiveFocus() }
    function submit() { if (root.wizard.primary()) root.dismiss() }

    Rectangle { anchors.fill: parent; color: KestruneTheme.palette.backdrop }

    focus: true
    Keys.onEscapePressed: root.close()
    Keys.onReturnPressed: root.submit()
    Keys.onEnterPressed: root.submit()

    component Intro: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: KestruneTheme.fonts.body(13)
        color: KestruneTheme.palette.muted
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        ColumnLayout {
            spacing: 2
            Label {
                text: "Add Hermes agent"
                font: KestruneTheme.fonts.body(18, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Label {
                objectName: "AddHermesStepLine"
                text: root.wizard.stepLine
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.palette.muted
            }
        }

        // Host
        ColumnLayout {
            objectName: "AddHermesHostStep"
            visible: root.wizard.step === 0
            onVisibleChanged: if (visible) root.wizard.hostStepShown()
            Component.onCompleted: if (visible) root.wizard.hostStepShown()
            Layout.fillWidth: true
            spacing: 10
            Intro { text: "Pick a configured host or add a new one. New hosts are saved to Settings ▸ Remotes." }
            ComboBox {
                id: hostCombo
                objectName: "AddHermesHost"
                Layout.fillWidth: true
                // Closed, the box would keep Return from the wizard; open, Return picks.
                Keys.onReturnPressed: event => hostCombo.submitUnlessOpen(event)
                Keys.onEnterPressed: event => hostCombo.submitUnlessOpen(event)
                function submitUnlessOpen(event) {
                    if (popup.visible) event.accepted = false
                    else root.submit()
                }
                model: root.wizard.hostItems
                textRole: "title"
                valueRole: "id"
                currentIndex: {
                    const items = root.wizard.hostItems
                    for (let i = 0; i < items.length; ++i)
                        if (items[i].id === root.wizard.hostSelection) return i
                    return -1
                }
                onActivated: root.wizard.hostSelection = currentValue
            }
            Repeater {
                model: root.wizard.hostSelection === "__new__"
                       ? [["Label", "beefy box (optional)", "newLabel"], ["Destination", "user@host", "newDestination"],
                          ["Port", "22 (default)", "newPort"], ["Identity file", "~/.ssh/id_ed25519 (optional)", "newIdentity"]]
                       : []
                ColumnLayout {
                    id: field
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        text: field.modelData[0]
                        font: KestruneTheme.fonts.body(12, Font.DemiBold)
                        color: KestruneTheme.palette.textPrimary
                    }
                    TextField {
                        objectName: "AddHermesField_" + field.modelData[2]
                        Layout.fillWidth: true
                        placeholderText: field.modelData[1]
                        text: root.wizard[field.modelData[2]]
                        onTextEdited: root.wizard[field.modelData[2]] = text
                    }
                }
            }
            Label {
                objectName: "AddHermesHostError"
                visible: root.wizard.hostError.length > 0
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.wizard.hostError
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.status.error
            }
        }

        // Provision
        ColumnLayout {
            objectName: "AddHermesProvisionStep"
            visible: root.wizard.step === 1
            Layout.fillWidth: true
            spacing: 12
            Intro { objectName: "AddHermesProvisionIntro"; text: root.wizard.provisionIntro }
            RowLayout {
                visible: root.wizard.provision === AddHermesWizardController.Running
                spacing: 8
                BusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18 }
                Label {
                    objectName: "AddHermesRunning"
                    text: root.wizard.provisionMessage
                    font: KestruneTheme.fonts.body(13)
                    color: KestruneTheme.palette.textSecondary
                }
            }
            RowLayout {
                visible: root.wizard.provision !== AddHermesWizardController.Running && root.wizard.provision !== AddHermesWizardController.NotStarted
                Layout.fillWidth: true
                spacing: 6
                Symbol {
                    readonly property bool ok: root.wizard.provision === AddHermesWizardController.Succeeded
                    name: ok ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                    size: 13
                    color: root.wizard.provision === AddHermesWizardController.Succeeded ? KestruneTheme.status.running : KestruneTheme.status.error
                }
                Label {
                    objectName: "AddHermesProvisionMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.wizard.provisionMessage
                    font: KestruneTheme.fonts.body(13)
                    color: root.wizard.provision === AddHermesWizardController.Succeeded ? KestruneTheme.status.running : KestruneTheme.status.error
                }
            }
            Label {
                objectName: "AddHermesNoScript"
                visible: !root.wizard.scriptFound
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Couldn't locate remote-hermes-install.sh (dev: repo Resources/scripts/, packaged: Resources/scripts/)."
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.status.error
            }
        }

        // API keys
        ColumnLayout {
            objectName: "AddHermesKeysStep"
            visible: root.wizard.step === 2
            Layout.fillWidth: true
            spacing: 12
            Intro { text: "Enter your provider API keys in Hermes' own setup wizard, running over SSH inside the container. Kestrune never sees or stores them." }
            Button {
                id: keysButton
                objectName: "AddHermesConfigureKeys"
                text: root.wizard.keysLaunched ? "Reopen key setup" : "Configure keys in Hermes"
                onClicked: root.wizard.configureKeys()
                contentItem: RowLayout {
                    spacing: 6
                    Symbol { name: "key.fill"; size: 13; color: keysButton.palette.buttonText }
                    Label { text: keysButton.text; font: keysButton.font; color: keysButton.palette.buttonText }
                }
            }
            Label {
                objectName: "AddHermesKeysHint"
                visible: root.wizard.keysLaunched
                text: "Finish in the pane, then continue."
                font: KestruneTheme.fonts.body(12)
                color: KestruneTheme.palette.muted
            }
        }

        // Connect
        ColumnLayout {
            objectName: "AddHermesConnectStep"
            visible: root.wizard.step === 3
            Layout.fillWidth: true
            spacing: 12
            Intro { objectName: "AddHermesConnectIntro"; text: root.wizard.connectIntro }
        }

        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "AddHermesBack"
                visible: root.wizard.step > 0
                text: "Back"
                onClicked: root.wizard.back()
            }
            Button {
                objectName: "AddHermesCancel"
                text: "Cancel"
                onClicked: root.close()
            }
            Item { Layout.fillWidth: true }
            RowLayout {
                spacing: 8
                Button {
                    objectName: "AddHermesSkipKeys"
                    visible: root.wizard.step === 2
                    text: "Skip — already configured"
                    onClicked: root.wizard.finishKeys()
                }
                Button {
                    objectName: "AddHermesPrimary"
                    visible: root.wizard.primaryTitle.length > 0
                    text: root.wizard.primaryTitle
                    highlighted: true
                    enabled: root.wizard.primaryEnabled
                    onClicked: root.submit()
                }
            }
        }
    }
}
