import QtQuick
import QtQuick.Controls
import Kestrune

// Give Kestrune a voice: the microphone with its level meter, and the voice it speaks in.
Item {
    id: root
    objectName: "OnboardingVoicePage"
    required property KokoroInstaller kokoro
    readonly property OnboardingVoiceController voice: OnboardingVoiceController { kokoro: root.kokoro }

    component Block: Rectangle {
        id: block
        required property string title
        required property string symbol
        default property alias content: inner.data
        width: parent.width
        height: col.implicitHeight + 28
        radius: 16
        color: Qt.alpha(KestruneTheme.palette.panel, 0.5)
        border.width: 1
        border.color: KestruneTheme.palette.borderStrong
        Column {
            id: col
            x: 14; y: 14
            width: parent.width - 28
            spacing: 10
            Row {
                spacing: 6
                Symbol { name: block.symbol; size: 13; color: KestruneTheme.palette.textPrimary }
                Text { text: block.title; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
            }
            Item { id: inner; width: parent.width; height: childrenRect.height }
        }
    }
    component VoiceRow: Rectangle {
        id: row
        required property string rowID
        required property string title
        required property string subtitle
        signal chosen(bool sample)
        readonly property bool selected: root.voice.selectedID === rowID
        objectName: "VoiceRow_" + rowID
        width: parent ? parent.width : 0
        height: 44
        radius: 11
        color: Qt.alpha(KestruneTheme.palette.elevated, selected ? 0.7 : 0.4)
        border.width: 1
        border.color: selected ? Qt.alpha(KestruneTheme.palette.accent, 0.5) : KestruneTheme.palette.borderStrong
        TapHandler { onTapped: row.chosen(false) }
        Accessible.role: Accessible.RadioButton
        Accessible.name: row.title
        Accessible.description: row.subtitle
        Accessible.checkable: true
        Accessible.checked: row.selected
        Accessible.focusable: true
        Accessible.focused: activeFocus
        Accessible.onPressAction: row.chosen(false)
        activeFocusOnTab: visible
        Keys.onSpacePressed: row.chosen(false)
        FocusRing { target: row }
        Row {
            anchors.fill: parent
            anchors.leftMargin: 10; anchors.rightMargin: 10
            spacing: 10
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: row.selected ? "largecircle.fill.circle" : "circle"
                size: 16
                color: row.selected ? KestruneTheme.palette.accent : KestruneTheme.palette.border
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 80
                spacing: 1
                Text { text: row.title; font: KestruneTheme.fonts.body(13, Font.Medium); color: KestruneTheme.palette.textPrimary }
                Text { text: row.subtitle; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted }
            }
            Symbol {
                objectName: "SampleButton_" + row.rowID
                anchors.verticalCenter: parent.verticalCenter
                name: "play.circle.fill"
                size: 24
                color: KestruneTheme.palette.accent
                ToolTip.visible: sampleHover.hovered
                ToolTip.text: "Hear a sample"
                Accessible.role: Accessible.Button
                Accessible.name: "Hear a sample of " + row.title
                Accessible.onPressAction: row.chosen(true)
                HoverHandler { id: sampleHover }
                TapHandler { onTapped: row.chosen(true) }
            }
        }
    }
    component Section: Column {
        id: section
        required property string sectionID
        required property string name
        required property string note
        property bool owned: false
        property string setupHint: ""
        default property alias content: body.data
        readonly property bool open: root.voice.expanded.indexOf(sectionID) >= 0
        width: parent ? parent.width : 0
        spacing: 8
        Item {
            id: sectionHeader
            objectName: "SectionHeader_" + section.sectionID
            width: parent.width
            height: 20
            TapHandler { onTapped: root.voice.toggleSection(section.sectionID) }
            Accessible.role: Accessible.Button
            Accessible.name: section.name
            // Qt 6.4 has no expanded state for items: the description says it.
            Accessible.description: section.note + (section.open ? ", expanded" : ", collapsed")
            Accessible.focusable: true
            Accessible.focused: activeFocus
            Accessible.onPressAction: root.voice.toggleSection(section.sectionID)
            activeFocusOnTab: true
            Keys.onSpacePressed: root.voice.toggleSection(section.sectionID)
            FocusRing { target: sectionHeader }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Symbol { name: section.open ? "chevron.down" : "chevron.right"; size: 10; width: 10; color: KestruneTheme.palette.muted }
                Text { text: section.name.toUpperCase(); font.letterSpacing: 0.6; font.pixelSize: 11 * KestruneTheme.uiScale; font.weight: Font.DemiBold; color: KestruneTheme.palette.muted }
                Text { text: section.note; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted; opacity: 0.55 }
            }
            Text {
                objectName: "SectionSetupHint_" + section.sectionID
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: section.setupHint !== ""
                text: section.setupHint
                font: KestruneTheme.fonts.body(11, Font.DemiBold); color: KestruneTheme.palette.accent
            }
            Symbol {
                objectName: "SectionChosen_" + section.sectionID
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: section.setupHint === "" && section.owned
                name: "checkmark.circle.fill"; size: 12
                color: KestruneTheme.status.done; opacity: 0.85
            }
        }
        Column { id: body; visible: section.open; x: 4; width: parent.width - 4; spacing: 6 }
    }

    Column {
        anchors.fill: parent
        spacing: 18
        // The orb sits beside the header: above it, it would leave the voice list a single row.
        Item {
            width: parent.width
            height: Math.max(pageHeader.height, orb.height)
            OnboardingPageHeader {
                id: pageHeader
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - orb.width - 16
                title: "Give Kestrune a voice"
                lede: "Grant the mic and pick a voice — Kestrune can talk you through your agents."
            }
            VoiceOrb {
                id: orb
                objectName: "VoicePageOrb"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                diameter: 72
            }
        }
        Block {
            id: micBlock
            objectName: "MicrophoneBlock"
            title: "Microphone"; symbol: "mic.fill"
            Item {
                width: parent.width
                height: root.voice.micState === OnboardingVoiceController.MicAuthorized ? 40 : Math.max(28, micText.implicitHeight)
                Row {
                    visible: root.voice.micState !== OnboardingVoiceController.MicAuthorized
                    width: parent.width
                    spacing: 12
                    Text {
                        id: micText
                        width: parent.width - 12 - micPill.width
                        wrapMode: Text.WordWrap
                        text: root.voice.micState === OnboardingVoiceController.MicDenied
                            ? "No microphone is available to Kestrune. Connect one or allow it in the system's sound settings, then reopen this step."
                            : "Kestrune uses your mic for push-to-talk — hold Ctrl+Alt+Space to speak to it."
                        font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.textSecondary
                    }
                    OnboardingPill {
                        id: micPill
                        pillHeight: 26; hPadding: 12
                        title: root.voice.micState === OnboardingVoiceController.MicDenied ? "Open Sound Settings" : "Grant access"
                        filled: root.voice.micState !== OnboardingVoiceController.MicDenied
                        onClicked: root.voice.micState === OnboardingVoiceController.MicDenied ? root.voice.openMicSettings() : root.voice.requestMic()
                    }
                }
                Text {
                    objectName: "SoundSettingsNote"
                    visible: text !== "" && root.voice.micState === OnboardingVoiceController.MicDenied
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: root.voice.soundSettingsNote
                    font: KestruneTheme.fonts.body(12); color: KestruneTheme.status.blocked
                }
                Column {
                    visible: root.voice.micState === OnboardingVoiceController.MicAuthorized
                    width: parent.width
                    spacing: 8
                    Item {
                        width: parent.width; height: 18
                        Row {
                            spacing: 6
                            Symbol { name: "checkmark.circle.fill"; size: 13; color: KestruneTheme.status.done }
                            Text { text: "Microphone ready"; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.status.done }
                        }
                        Text { anchors.right: parent.right; text: "say something"; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted; opacity: 0.7 }
                    }
                    Row {
                        id: meter
                        objectName: "LevelMeter"
                        width: parent.width
                        height: 12
                        spacing: 3
                        readonly property int lit: Math.round(Math.max(0, Math.min(1, root.voice.meterLevel)) * 24)
                        Repeater {
                            model: 24
                            Rectangle {
                                required property int index
                                width: Math.max((meter.width - 23 * 3) / 24, 1); height: 12; radius: 7
                                color: index < meter.lit ? KestruneTheme.palette.accent : Qt.alpha(KestruneTheme.palette.border, 0.35)
                            }
                        }
                    }
                }
            }
        }
        Block {
            id: voiceBlock
            objectName: "VoiceBlock"
            title: "Voice"; symbol: "waveform"
            ScrollView {
                objectName: "VoiceList"
                width: parent.width
                height: Math.max(60, root.height - voiceBlock.y - 61)
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                clip: true
                Column {
                    width: root.width - 60
                    spacing: 10
                    Section {
                        sectionID: "avspeech"; name: "System voices"; note: "Instant, offline"
                        owned: root.voice.selectedID.startsWith("avspeech:")
                        setupHint: root.voice.systemVoiceMissing !== "" ? "Not installed" : ""
                        Text {
                            objectName: "SystemVoiceMissingNote"
                            visible: text !== ""
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: root.voice.systemVoiceMissing
                            font: KestruneTheme.fonts.body(11); color: KestruneTheme.status.blocked
                        }
                        Repeater {
                            model: root.voice.systemVoices
                            VoiceRow {
                                required property var modelData
                                rowID: modelData.id; title: modelData.title; subtitle: modelData.subtitle
                                onChosen: sample => root.voice.chooseSystem(modelData.identifier, sample)
                            }
                        }
                    }
                    Section {
                        sectionID: "kokoro"; name: "Kokoro"; note: "Natural, on-device"
                        owned: root.voice.selectedID === "kokoro"
                        setupHint: root.voice.kokoroIsReady ? "" : "Set up"
                        VoiceRow {
                            visible: root.voice.kokoroIsReady
                            rowID: "kokoro"; title: "Kokoro"
                            subtitle: "On-device, offline" + (root.voice.kokoroInstalled ? " — " + root.voice.kokoroInstalled : "")
                            onChosen: sample => root.voice.chooseKokoro(sample)
                        }
                        Column {
                            visible: !root.voice.kokoroIsReady
                            width: parent.width
                            spacing: 6
                            Text {
                                objectName: "KokoroInstalledNote"
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: root.voice.kokoroInstalled
                                    ? "Installed on this computer: " + root.voice.kokoroInstalled + ". Nothing is downloaded."
                                    : "No on-device voice data is installed on this computer (espeak-ng-data)."
                                font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                            }
                            Text {
                                visible: root.kokoro && root.kokoro.prep === ModelPrep.Failed
                                width: parent.width
                                wrapMode: Text.WordWrap
                                text: root.kokoro ? root.kokoro.message : ""
                                font: KestruneTheme.fonts.body(11); color: KestruneTheme.status.error
                            }
                            Text {
                                visible: root.kokoro && (root.kokoro.prep === ModelPrep.Loading || root.kokoro.prep === ModelPrep.Downloading)
                                text: "Loading voice…"
                                font: KestruneTheme.fonts.body(12); color: KestruneTheme.palette.textSecondary
                            }
                            OnboardingPill {
                                pillHeight: 26; hPadding: 12
                                title: root.kokoro && root.kokoro.prep === ModelPrep.Failed ? "Check again" : "Use on-device voice"
                                enabled: root.kokoro && !root.kokoro.busy
                                onClicked: root.kokoro.download()
                            }
                        }
                    }
                    Repeater {
                        model: root.voice.providers
                        Section {
                            id: cloud
                            required property var modelData
                            readonly property bool keyed: root.voice.revision >= 0 && root.voice.hasKey(modelData.id)
                            sectionID: modelData.id; name: modelData.displayName; note: "Cloud, billed"
                            owned: root.voice.selectedID.startsWith(modelData.id + ":")
                            setupHint: keyed ? "" : "Add key"
                            Repeater {
                                model: cloud.keyed ? root.voice.cloudVoices(cloud.modelData.id) : []
                                VoiceRow {
                                    required property string modelData
                                    rowID: cloud.modelData.id + ":" + modelData
                                    title: modelData
                                    subtitle: cloud.modelData.displayName + " voice"
                                    onChosen: sample => root.voice.chooseCloud(cloud.modelData.id, modelData, sample)
                                }
                            }
                            Column {
                                visible: !cloud.keyed
                                width: parent.width
                                spacing: 6
                                Text {
                                    width: parent.width
                                    wrapMode: Text.WordWrap
                                    text: "Paste your " + cloud.modelData.displayName + " API key to use its cloud voices — stored in your keyring, billed per use by " + cloud.modelData.displayName + "."
                                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                                }
                                Row {
                                    spacing: 8
                                    TextField {
                                        objectName: "KeyField_" + cloud.modelData.id
                                        width: 240
                                        echoMode: TextInput.Password
                                        placeholderText: cloud.modelData.displayName + " API key"
                                        text: root.voice.revision >= 0 ? root.voice.keyDraft(cloud.modelData.id) : ""
                                        onTextEdited: root.voice.setKeyDraft(cloud.modelData.id, text)
                                        Keys.onReturnPressed: event => event.accepted = true
                                        Keys.onEnterPressed: event => event.accepted = true
                                    }
                                    OnboardingPill {
                                        objectName: "SaveKey_" + cloud.modelData.id
                                        pillHeight: 26; hPadding: 12
                                        title: root.voice.revision >= 0 && root.voice.keySaving(cloud.modelData.id) ? "Saving…" : "Save"
                                        enabled: root.voice.revision >= 0 && !root.voice.keySaving(cloud.modelData.id) && root.voice.canSave(cloud.modelData.id) && root.voice.keyDraft(cloud.modelData.id) !== ""
                                        onClicked: root.voice.saveKey(cloud.modelData.id)
                                    }
                                }
                                Text {
                                    objectName: "KeyError_" + cloud.modelData.id
                                    visible: text !== ""
                                    width: parent.width
                                    wrapMode: Text.WordWrap
                                    text: root.voice.revision >= 0 ? root.voice.keyError(cloud.modelData.id) : ""
                                    font: KestruneTheme.fonts.body(11); color: KestruneTheme.status.error
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Component.onCompleted: voice.appear()
    Component.onDestruction: voice.leave()
}
