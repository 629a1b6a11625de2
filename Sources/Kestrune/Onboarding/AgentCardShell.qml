import QtQuick
import Kestrune

// The frame of one agent card: mark, name and status dot over the action area the page gives.
Rectangle {
    id: root
    required property string kind
    required property string name
    // An OnboardingAgentsController.CardState.
    property int status: OnboardingAgentsController.Unprobed
    default property alias action: actionSlot.data

    readonly property color dotColor: status === OnboardingAgentsController.Ready ? KestruneTheme.status.done
        : status === OnboardingAgentsController.Failed ? KestruneTheme.status.blocked
        : status === OnboardingAgentsController.Installing || status === OnboardingAgentsController.Authenticating ? KestruneTheme.palette.accent
        : status === OnboardingAgentsController.NeedsAuth ? KestruneTheme.status.running
        : KestruneTheme.palette.border

    objectName: "AgentCard_" + kind
    implicitHeight: Math.max(74, column.implicitHeight + 24)
    radius: 11
    color: Qt.alpha(KestruneTheme.palette.elevated, 0.5)
    border.width: 1
    border.color: status === OnboardingAgentsController.Ready ? Qt.alpha(KestruneTheme.status.done, 0.35) : KestruneTheme.palette.borderStrong

    Column {
        id: column
        x: 12; y: 12
        width: parent.width - 24
        spacing: 8
        Row {
            width: parent.width
            spacing: 9
            AgentMark {
                width: 18; height: 18
                kind: root.kind
                color: tint(root.kind, KestruneTheme.palette.textSecondary)
            }
            Text {
                width: parent.width - 18 - 8 - 18
                text: root.name
                wrapMode: Text.WordWrap
                font: KestruneTheme.fonts.body(13, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Rectangle {
                objectName: "AgentCardDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8; height: 8; radius: 4
                color: root.dotColor
            }
        }
        // A column, so that the card is as tall as the action it shows, not as its hidden ones.
        Column {
            id: actionSlot
            objectName: "AgentCardAction"
            width: parent.width
        }
    }
}
