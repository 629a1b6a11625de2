import QtQuick
import Kestrune

// The orb bound to the application's speech activity.
SpeakingOrbView {
    required property real diameter
    width: diameter
    height: diameter
    isSpeaking: SpeechActivity.isSpeaking
    level: SpeechActivity.level
    hasLevelSource: SpeechActivity.hasLevelSource
    Accessible.ignored: true
}
