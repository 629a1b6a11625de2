import QtQuick
import Kestrune

// Tour: the status overlay at the top of the screen, with its switch.
Item {
    id: root
    objectName: "OnboardingAmbientPage"
    property bool forcesStatic: false
    property bool reduceMotion: false
    property bool notchOverlayEnabled: true
    property real stillPhase: -1
    signal notchToggled(bool on)

    OnboardingTourPage {
        anchors.fill: parent
        bottomInset: tourSwitch.height + 24
        headline: "It watches so you don't have to"
        accent: KestruneTheme.status.blocked
        benefits: [
            { symbol: "menubar.rectangle", text: "The status overlay surfaces every agent, across every workspace" },
            { symbol: "clock.arrow.circlepath", text: "Every turn is checkpointed — roll back in one click" },
            { symbol: "brain", text: "Agents share memory, so context never resets" }
        ]
        hero: Component { AmbientVignette { reduceMotion: root.reduceMotion || root.forcesStatic; forcedPhase: root.stillPhase } }
    }
    TourSwitch {
        id: tourSwitch
        title: "Show the status overlay"
        caption: "Hover the overlay at the top of the screen to peek at your agents. Change anytime in Settings."
        checked: root.notchOverlayEnabled
        onToggled: on => root.notchToggled(on)
    }
}
