import QtQuick
import Kestrune

// The summary of what the set-up pages did and the first-action hint; the footer's
// "Start using Kestrune" is the one button that finishes.
Item {
    id: root
    objectName: "OnboardingReadyPage"
    required property OnboardingController controller

    Column {
        anchors.fill: parent
        spacing: 24
        OnboardingPageHeader {
            width: parent.width
            title: "You're ready"
            lede: "Here's what Kestrune set up. You can change any of it later in Settings."
        }
        Column {
            id: summary
            width: parent.width
            spacing: 8
            Repeater {
                model: root.controller.summaryRows
                // Rows the model drops lose their parent before they go: sized by the list itself.
                Rectangle {
                    required property var modelData
                    objectName: "SummaryRow_" + modelData.title
                    width: summary.width
                    height: 46
                    radius: 11
                    color: Qt.alpha(KestruneTheme.palette.elevated, 0.45)
                    border.width: 1
                    border.color: KestruneTheme.palette.borderStrong
                    Row {
                        anchors.fill: parent
                        anchors.leftMargin: 14; anchors.rightMargin: 14
                        spacing: 12
                        Symbol {
                            readonly property bool isDone: modelData.state === "done"
                            readonly property bool isSkipped: modelData.state === "skipped"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            name: isDone ? "checkmark.circle.fill" : isSkipped ? "minus.circle" : "circle"
                            size: 18
                            color: modelData.state === "done" ? KestruneTheme.status.done : Qt.alpha(KestruneTheme.palette.muted, 0.6)
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 20 - 24 - detail.width
                            text: modelData.title
                            font: KestruneTheme.fonts.body(13, Font.Medium); color: KestruneTheme.palette.textPrimary
                        }
                        Text {
                            id: detail
                            objectName: "SummaryDetail_" + modelData.title
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.detail
                            font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted
                        }
                    }
                }
            }
        }
        Row {
            spacing: 9
            topPadding: 4
            Rectangle {
                width: keycap.implicitWidth + 16; height: 24; radius: 7
                color: KestruneTheme.palette.elevated
                border.width: 1; border.color: KestruneTheme.palette.borderStrong
                Text { id: keycap; anchors.centerIn: parent; text: "Super+K"; font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
            }
            Text { anchors.verticalCenter: parent.verticalCenter; text: "launches your first agent."; font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.textSecondary }
        }
    }
    Component.onCompleted: controller.readyAppeared()
}
