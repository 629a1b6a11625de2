import QtQuick
import Kestrune

// The voice page with its fixture: the microphone granted and a fixed meter level, so neither the
// system's permission nor the live meter is asked; the rest is given or left to the live sources.
OnboardingVoicePage {
    property real meterLevel: 0
    // -1: the installer and the stored readiness decide.
    property int kokoroReady: -1
    // undefined: the keyring and the stored speech engine decide.
    property var cloudKeys: undefined
    property var expandedSections: undefined

    voice.mockMicState: OnboardingVoiceController.MicAuthorized
    voice.mockMeterLevel: meterLevel
    voice.mockKokoroReady: kokoroReady
    voice.mockCloudKeys: cloudKeys
    voice.mockExpanded: expandedSections
}
