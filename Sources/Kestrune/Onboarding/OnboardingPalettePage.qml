import QtQuick
import Kestrune

// Tour: the launch palette and worktrees, with the worktree-by-default switch.
Item {
    id: root
    objectName: "OnboardingPalettePage"
    property bool forcesStatic: false
    property bool reduceMotion: false
    property bool worktreeDefault: false
    property real stillPhase: -1
    signal worktreeToggled(bool on)

    OnboardingTourPage {
        anchors.fill: parent
        bottomInset: tourSwitch.height + 24
        headline: "Launch anything in seconds"
        accent: KestruneTheme.palette.accent
        benefits: [
            { symbol: "keyboard", text: "Super+K opens the palette from anywhere" },
            { symbol: "rectangle.split.2x1", text: "Split a pane to run agents side by side" },
            { symbol: "arrow.triangle.branch", text: "Branch into an isolated worktree with Super+Enter" }
        ]
        hero: Component { PaletteVignette { reduceMotion: root.reduceMotion || root.forcesStatic; forcedPhase: root.stillPhase } }
    }
    TourSwitch {
        id: tourSwitch
        title: "Launch agents in isolated git worktrees"
        caption: "Each agent gets its own copy of the repo, so parallel edits never collide. You confirm every merge."
        checked: root.worktreeDefault
        onToggled: on => root.worktreeToggled(on)
    }
}
