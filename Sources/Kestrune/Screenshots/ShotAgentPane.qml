import QtQuick
import Kestrune

// An agent pane on its own, in the theme's colours, with the chat view the pane area gives it.
Item {
    id: root
    required property var controller
    property Item terminalItem: null

    AgentPaneView {
        anchors.fill: parent
        controller: root.controller
        terminalItem: root.terminalItem
        chatView: Component { ChatPaneView {} }
        accent: KestruneTheme.palette.accent
        panel: KestruneTheme.palette.panel
        muted: KestruneTheme.palette.muted
        textPrimary: KestruneTheme.palette.textPrimary
        textSecondary: KestruneTheme.palette.textSecondary
        border: KestruneTheme.palette.border
        uiScale: KestruneTheme.uiScale
        statusColors: ({ "idle": KestruneTheme.status.idle, "running": KestruneTheme.status.running,
                         "blocked": KestruneTheme.status.blocked, "done": KestruneTheme.status.done })
    }
}
