import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Voice page: the assistant's speech and its engine, announcements, speech to text with the
// audio devices, the cloud API keys and realtime calls.
ColumnLayout {
    id: root
    required property SettingsController controller
    readonly property VoicePageController v: controller.voice

    objectName: "SettingsVoiceView"
    spacing: 16
    Component.onCompleted: v.loadRealtimeFields()

    SettingsSection {
        title: "Assistant Speech"
        SettingsRow {
            label: "Engine"
            SettingsMenuPicker {
                objectName: "SpeechEnginePicker"
                implicitWidth: 260
                titles: ["System voice (instant, offline)", "Kokoro (natural, on-device)", "Grok voice (cloud, billed)", "OpenAI voice (cloud, billed)"]
                values: ["avspeech", "kokoro", "grok", "openai"]
                value: root.v.speechEngine
                currentIndex: values.indexOf(value)
                onPicked: x => root.v.speechEngine = x
            }
        }
        SettingsRow {
            label: "Mute"
            Switch {
                objectName: "MuteSwitch"
                checked: root.v.assistantMuted
                onToggled: root.v.assistantMuted = checked
            }
        }
    }

    // The engine's own section.
    SettingsSection {
        objectName: "SystemVoiceSection"
        visible: root.v.engineBlock === "system"
        title: "System Voice"
        SettingsHelpText {
            objectName: "SystemVoiceMissingNote"
            visible: text !== ""
            text: root.v.systemVoiceMissing
        }
        SettingsRow {
            label: "Voice"
            SettingsMenuPicker {
                objectName: "SystemVoicePicker"
                implicitWidth: 260
                titles: root.v.voiceTitles
                values: root.v.voiceValues
                value: root.v.speechVoiceID
                currentIndex: values.indexOf(value)
                onPicked: x => root.v.speechVoiceID = x
            }
        }
        SettingsSliderRow { label: "Rate"; from: 0; to: 1; value: root.v.speechRate; onMoved: x => root.v.speechRate = x }
        SettingsSliderRow { label: "Pitch"; from: 0.5; to: 2; value: root.v.speechPitch; onMoved: x => root.v.speechPitch = x }
        SettingsRow {
            label: ""
            Button { objectName: "PreviewVoiceButton"; text: "Preview voice"; onClicked: root.v.previewSystemVoice() }
        }
    }
    SettingsHelpText {
        visible: root.v.engineBlock === "system" && root.v.onlyStandardVoices
        muted: true
        text: "Only standard-quality voices are installed. For more natural speech, install more espeak-ng voices (or MBROLA voices) with your package manager, then reopen this panel — or switch to the Kokoro engine above."
    }

    SettingsSection {
        objectName: "KokoroSection"
        visible: root.v.engineBlock === "kokoro"
        title: "Kokoro Voice"
        SettingsRow {
            label: root.v.kokoroReady ? "Voice" : "Setup"
            ColumnLayout {
                spacing: 4
                Button {
                    objectName: "KokoroDownloadButton"
                    visible: root.v.kokoroState === ModelPrep.Idle || root.v.kokoroState === ModelPrep.Failed
                    text: root.v.kokoroState === ModelPrep.Failed ? "Check again" : "Use on-device voice"
                    onClicked: root.v.prepareKokoro()
                }
                Text {
                    objectName: "KokoroInstalledNote"
                    visible: root.v.kokoroState !== ModelPrep.Ready
                    text: root.v.kokoroInstalledNote
                    wrapMode: Text.Wrap; Layout.maximumWidth: 360
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                }
                ProgressBar { visible: root.v.kokoroState === ModelPrep.Downloading; implicitWidth: 240; value: root.v.kokoroFraction }
                Text {
                    visible: root.v.kokoroState === ModelPrep.Downloading
                    text: "Downloading voice model… " + Math.floor(root.v.kokoroFraction * 100) + "%"
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                }
                Text { visible: root.v.kokoroState === ModelPrep.Loading; text: "Loading voice…"; font: KestruneTheme.fonts.body(12); color: KestruneTheme.palette.textPrimary }
                RowLayout {
                    visible: root.v.kokoroState === ModelPrep.Ready
                    spacing: 8
                    Text { text: "✓ Ready"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: KestruneTheme.status.running }
                    Button { objectName: "KokoroTestButton"; text: "Test voice"; onClicked: root.v.testKokoro() }
                }
                Text {
                    visible: root.v.kokoroState === ModelPrep.Failed
                    text: root.v.kokoroMessage
                    wrapMode: Text.Wrap; Layout.maximumWidth: 360
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.status.error
                }
            }
        }
    }
    SettingsHelpText {
        visible: root.v.engineBlock === "kokoro"
        muted: true
        text: "Kokoro is a local voice: it speaks with the voice data installed on this computer and works fully offline. One English voice. Until it's ready, replies use the system voice."
    }

    SettingsSection {
        objectName: "CloudVoiceSection"
        visible: root.v.engineBlock === "cloud"
        title: "Cloud voice"
        SettingsHelpText {
            objectName: "CloudNoKeyNote"
            visible: !root.v.cloudHasKey
            muted: true
            text: "No API key stored — add one in the API keys section below. Until then the system voice is used."
        }
        SettingsRow {
            label: "Voice"
            SettingsMenuPicker {
                objectName: "CloudVoicePicker"
                implicitWidth: 260
                titles: root.v.cloudVoices
                values: root.v.cloudVoices
                value: root.v.cloudVoice
                onPicked: x => root.v.cloudVoice = x
            }
        }
        SettingsRow {
            label: "Model"
            visible: !root.v.cloudIsGrok
            TextField {
                objectName: "CloudModelField"
                implicitWidth: 260
                placeholderText: "gpt-4o-mini-tts"
                text: root.v.cloudModel
                onTextEdited: root.v.cloudModel = text
            }
        }
        SettingsRow {
            label: ""
            Button { objectName: "CloudPreviewButton"; text: "Preview"; enabled: root.v.cloudHasKey; onClicked: root.v.previewCloudVoice() }
        }
    }

    SettingsSection {
        title: "Announcements"
        SettingsRow {
            label: "Scope"
            SettingsMenuPicker {
                objectName: "AnnounceScopePicker"
                implicitWidth: 260
                titles: ["All agents", "Focused agent only"]
                values: ["all", "selected"]
                value: root.v.announceScope
                currentIndex: values.indexOf(value)
                onPicked: x => root.v.announceScope = x
            }
        }
        SettingsRow {
            label: "Agent replies"
            ThemedCheckBox {
                objectName: "SpeakAgentDoneCheck"
                text: "Speak agent replies when they finish"
                checked: root.v.speakAgentDone
                onToggled: root.v.speakAgentDone = checked
            }
        }
    }
    SettingsHelpText {
        muted: true
        text: "When an agent pane finishes a turn, its first few sentences are read aloud (prefixed with the pane name). Off by default. Uses the assistant voice above and respects Mute."
    }

    SettingsSection {
        title: "Speech to Text"
        SettingsRow {
            label: root.v.parakeetReady ? "Voice input" : "Setup"
            ColumnLayout {
                spacing: 4
                Button {
                    objectName: "ParakeetDownloadButton"
                    visible: root.v.parakeetState === ModelPrep.Idle || root.v.parakeetState === ModelPrep.Failed
                    text: root.v.parakeetState === ModelPrep.Failed ? "Check again" : "Use on-device voice input"
                    onClicked: root.v.prepareParakeet()
                }
                Text {
                    objectName: "VoiceInputInstalledNote"
                    visible: root.v.parakeetState !== ModelPrep.Ready
                    text: root.v.voiceInputInstalledNote
                    wrapMode: Text.Wrap; Layout.maximumWidth: 360
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                }
                Text { visible: root.v.parakeetState === ModelPrep.Loading; text: "Preparing voice input…"; font: KestruneTheme.fonts.body(12); color: KestruneTheme.palette.textPrimary }
                ProgressBar { visible: root.v.parakeetState === ModelPrep.Downloading; implicitWidth: 240; value: root.v.parakeetFraction }
                Text {
                    visible: root.v.parakeetState === ModelPrep.Downloading
                    text: "Downloading voice model… " + Math.floor(root.v.parakeetFraction * 100) + "%"
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                }
                RowLayout {
                    visible: root.v.parakeetState === ModelPrep.Ready
                    spacing: 8
                    Text { text: "✓ Ready"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: KestruneTheme.status.running }
                    Button {
                        objectName: "TestMicButton"
                        text: root.v.micTesting ? "Listening…" : "Test mic (5s)"
                        enabled: !root.v.micTesting
                        onClicked: root.v.testMic()
                    }
                }
                Text {
                    objectName: "MicTestLine"
                    visible: root.v.parakeetState === ModelPrep.Ready && root.v.micTestLine.length > 0
                    text: root.v.micTestLine
                    wrapMode: Text.Wrap; Layout.maximumWidth: 360
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                }
                Text {
                    visible: root.v.parakeetState === ModelPrep.Failed
                    text: root.v.parakeetMessage
                    wrapMode: Text.Wrap; Layout.maximumWidth: 360
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.status.error
                }
            }
        }
        SettingsRow {
            label: "Microphone"
            SettingsMenuPicker {
                objectName: "MicPicker"
                implicitWidth: 260
                titles: root.v.micTitles
                values: root.v.micValues
                value: root.v.micDeviceUID
                currentIndex: values.indexOf(value)
                onPicked: x => root.v.micDeviceUID = x
            }
        }
        SettingsRow {
            label: "Speaker"
            SettingsMenuPicker {
                objectName: "SpeakerPicker"
                implicitWidth: 260
                titles: root.v.speakerTitles
                values: root.v.speakerValues
                value: root.v.outputDeviceUID
                currentIndex: values.indexOf(value)
                ToolTip.visible: hovered
                ToolTip.text: "Which output device the assistant speaks through (Kokoro, cloud voices, and realtime calls). The built-in system voice always follows the system output device."
                onPicked: x => root.v.outputDeviceUID = x
            }
        }
    }
    SettingsHelpText {
        muted: true
        text: "Speech-to-text runs locally on-device (a one-time model setup) — hold Ctrl+Alt+Space or the mic button in the assistant to talk. The Speaker choice routes the Kokoro, cloud, and realtime-call voices; it takes effect on the next utterance or call. The built-in system voice can't be routed — it always follows the system output device."
    }

    SettingsSection {
        title: "API keys"
        Repeater {
            model: [["grok", "Grok"], ["openai", "OpenAI"]]
            ColumnLayout {
                id: keyRow
                required property var modelData
                readonly property string provider: modelData[0]
                readonly property bool stored: { root.v.revision; return root.v.keyStored(provider) }
                objectName: "APIKeyRow_" + provider
                Layout.fillWidth: true
                spacing: 4
                SettingsRow {
                    label: keyRow.modelData[1]
                    RowLayout {
                        spacing: 12
                        TextField {
                            id: keyField
                            objectName: "APIKeyField"
                            implicitWidth: 260
                            echoMode: TextInput.Password
                            // A stored key shows as its mask only: the key itself never comes back to the screen.
                            placeholderText: keyRow.stored ? "Key stored — type to replace" : "Paste " + keyRow.modelData[1] + " API key"
                            // Committed once, on Return or on leaving the field; never per keystroke.
                            onEditingFinished: if (text.trim().length > 0) {
                                root.v.commitKey(keyRow.provider, text)
                                text = ""
                            }
                        }
                        SettingsIconButton {
                            objectName: "APIKeyRemove"
                            visible: keyRow.stored
                            symbol: "trash"
                            tip: "Remove key"
                            onClicked: root.v.commitKey(keyRow.provider, "")
                        }
                        Symbol {
                            objectName: "APIKeyBadge"
                            name: keyRow.stored ? "checkmark.circle.fill" : "circle.dotted"
                            size: 14
                            color: keyRow.stored ? KestruneTheme.status.running : KestruneTheme.palette.muted
                            ToolTip.visible: badgeHover.hovered
                            ToolTip.text: keyRow.stored ? "Key stored" : "No key stored"
                            HoverHandler { id: badgeHover }
                        }
                    }
                }
                // Under the row, wrapping at the card's width: keyring errors are long.
                Text {
                    objectName: "APIKeyProblem"
                    visible: text.length > 0
                    text: { root.v.revision; return root.v.keyProblem(keyRow.provider) }
                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.status.error
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
        SettingsHelpText {
            muted: true
            text: "Used for realtime calls and cloud voices. Keys are stored in your desktop keyring, never in files. A key is saved when you press Return or leave its field."
        }
    }

    SettingsSection {
        title: "Realtime call"
        SettingsRow {
            label: "Provider"
            SettingsMenuPicker {
                objectName: "RealtimeProviderPicker"
                implicitWidth: 260
                titles: ["Off", "Grok", "OpenAI"]
                values: ["off", "grok", "openai"]
                value: root.v.realtimeProvider
                currentIndex: values.indexOf(value)
                onPicked: x => root.v.realtimeProvider = x
            }
        }
        SettingsRow {
            label: "Model"
            visible: root.v.realtimeShown
            Item {
                implicitWidth: 260
                implicitHeight: Math.max(modelField.implicitHeight, modelPicker.implicitHeight)
                TextField {
                    id: modelField
                    objectName: "RealtimeModelField"
                    visible: root.v.realtimeModelOptions.length === 0
                    width: 260
                    placeholderText: root.v.realtimeDefaultModel
                    text: root.v.realtimeModel
                    onTextEdited: root.v.realtimeModel = text
                }
                SettingsMenuPicker {
                    id: modelPicker
                    objectName: "RealtimeModelPicker"
                    visible: root.v.realtimeModelOptions.length > 0
                    width: 260
                    titles: root.v.realtimeModelOptions
                    values: root.v.realtimeModelOptions
                    value: root.v.realtimeModel.length > 0 ? root.v.realtimeModel : root.v.realtimeDefaultModel
                    onPicked: x => root.v.realtimeModel = x
                }
            }
        }
        SettingsRow {
            label: ""
            visible: root.v.realtimeShown && root.v.realtimeModelsNote.length > 0
            Text { objectName: "RealtimeModelsNote"; text: root.v.realtimeModelsNote; width: 260; wrapMode: Text.Wrap; font: KestruneTheme.fonts.body(12); color: KestruneTheme.palette.muted }
        }
        SettingsRow {
            label: "Silence"
            visible: root.v.realtimeShown
            ThemedCheckBox {
                objectName: "SilenceHangupCheck"
                text: "End call after 2 minutes of silence"
                checked: root.v.realtimeSilenceHangup
                onToggled: root.v.realtimeSilenceHangup = checked
            }
        }
        SettingsRow {
            label: ""
            visible: root.v.realtimeShown
            RowLayout {
                spacing: 8
                Button { objectName: "RealtimeTestButton"; text: "Test connection"; enabled: root.v.realtimeCanTest; onClicked: root.v.testRealtimeConnection() }
                BusyIndicator { visible: root.v.realtimeTesting; running: visible; implicitWidth: 18; implicitHeight: 18 }
                Text { objectName: "RealtimeTestStatus"; visible: text.length > 0; text: root.v.realtimeTestStatus; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted }
            }
        }
    }
    SettingsHelpText {
        muted: true
        text: "Calls stream speech to and from the selected provider and are billed per audio minute by that vendor — this is not the local voice stack. The model drives your panes with the same tools the assistant uses. Keys are stored in your desktop keyring."
    }
}
