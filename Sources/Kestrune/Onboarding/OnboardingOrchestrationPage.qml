import QtQuick
import Kestrune

// Tour: one agent plans, workers run side by side, the user confirms every merge.
Item {
    id: root
    objectName: "OnboardingOrchestrationPage"
    property bool forcesStatic: false
    property bool reduceMotion: false
    property real stillPhase: -1

    OnboardingTourPage {
        anchors.fill: parent
        headline: "An agent that runs agents"
        accent: "#D97757"
        benefits: [
            { symbol: "square.stack.3d.up", text: "One orchestrator plans the work and delegates" },
            { symbol: "arrow.triangle.branch", text: "Workers run in parallel worktrees, reviewed and reworked" },
            { symbol: "checkmark.shield", text: "It always asks you before merging" }
        ]
        hero: Component { OrchestrationVignette { reduceMotion: root.reduceMotion || root.forcesStatic; forcedPhase: root.stillPhase } }
    }
}
