import QtQuick
import Kestrune

// The first page: the orb, the name, the tagline and the version, fading in when shown.
Item {
    id: root
    objectName: "OnboardingWelcomePage"
    property bool reduceMotion: false
    property string version: ""
    property bool appeared: false

    Column {
        anchors.centerIn: parent
        spacing: 30
        opacity: root.appeared || root.reduceMotion ? 1 : 0
        Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: 900; easing.type: Easing.OutQuad } }
        SpeakingOrbView {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200; height: 200
            textureSize: Qt.size(100, 100)
            isSpeaking: true
            accent: KestruneTheme.palette.accent
            forceReduceMotion: root.reduceMotion
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 11
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Kestrune"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font: KestruneTheme.fonts.display(32, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Your agents, orchestrated."
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font: KestruneTheme.fonts.body(18, Font.DemiBold)
                color: KestruneTheme.palette.textSecondary
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.version !== ""
            text: "Version " + root.version
            font: KestruneTheme.fonts.body(11)
            color: KestruneTheme.palette.muted
            opacity: 0.7
        }
    }
    Component.onCompleted: appeared = true
}
