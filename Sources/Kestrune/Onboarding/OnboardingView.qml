import QtQuick
import Kestrune

// The first-run window's content: the step rail, the current step's page and the footer.
Item {
    id: root
    objectName: "OnboardingView"
    required property OnboardingController controller
    required property InstallTerminal terminal
    required property KokoroInstaller kokoro
    signal chooseFolder()
    signal createWorkspace()
    signal addRemote()
    // Escape: the window closes, which ends onboarding as its close button does.
    signal closeRequested()

    readonly property bool reduceMotion: controller.reduceMotion
    width: 880; height: 620
    Accessible.role: Accessible.Pane
    Accessible.name: "Set up Kestrune"
    focus: true
    Keys.onReturnPressed: controller.primary()
    Component.onCompleted: forceActiveFocus()
    Keys.onEnterPressed: controller.primary()
    Keys.onEscapePressed: root.closeRequested()

    // A footer or rail control: Tab reaches it, Space and Return press it.
    component KeyButton: Item {
        id: keyButton
        property real radius: 6
        property string accessibleName: ""
        signal pressed()
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        Accessible.focusable: true
        Accessible.focused: activeFocus
        Accessible.onPressAction: if (enabled) keyButton.pressed()
        activeFocusOnTab: visible && enabled
        Keys.onSpacePressed: keyButton.pressed()
        Keys.onReturnPressed: keyButton.pressed()
        Keys.onEnterPressed: keyButton.pressed()
        FocusRing { target: keyButton }
        TapHandler { onTapped: keyButton.pressed() }
    }

    Rectangle { anchors.fill: parent; color: KestruneTheme.palette.backdrop }

    Rectangle {
        id: rail
        objectName: "OnboardingRail"
        width: 232; height: parent.height
        color: KestruneTheme.palette.panel
        Column {
            x: 24; y: 24
            width: parent.width - 48
            spacing: 22
            Column {
                spacing: 3
                Text { text: "Kestrune"; font: KestruneTheme.fonts.body(18, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
                Text { text: "Set up"; font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted }
            }
            Repeater {
                model: root.controller.acts
                Column {
                    required property var modelData
                    spacing: 8
                    width: rail.width - 48
                    Text {
                        text: modelData.name
                        font.pixelSize: 11 * KestruneTheme.uiScale; font.weight: Font.DemiBold; font.letterSpacing: 0.8
                        color: KestruneTheme.palette.muted; opacity: 0.7
                    }
                    Repeater {
                        model: modelData.steps
                        KeyButton {
                            id: railRow
                            required property int modelData
                            readonly property int rev: root.controller.step
                            readonly property bool current: rev === modelData
                            readonly property bool seen: rev >= 0 && root.controller.visited(modelData)
                            readonly property bool wasSkipped: rev >= 0 && root.controller.skipped(modelData)
                            objectName: "RailRow" + modelData
                            accessibleName: root.controller.title(railRow.modelData) + (railRow.wasSkipped ? ", skipped" : "")
                            Accessible.role: Accessible.PageTab
                            Accessible.selected: railRow.current
                            width: rail.width - 48; height: 18
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 10
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 8; height: 8; radius: 4
                                    color: railRow.current ? KestruneTheme.palette.accent : railRow.seen ? KestruneTheme.palette.textSecondary : KestruneTheme.palette.border
                                }
                                Text {
                                    text: root.controller.title(railRow.modelData)
                                    font: KestruneTheme.fonts.body(13, railRow.current ? Font.DemiBold : Font.Normal)
                                    color: railRow.current ? KestruneTheme.palette.textPrimary : railRow.seen ? KestruneTheme.palette.textSecondary : KestruneTheme.palette.muted
                                    opacity: railRow.current || railRow.seen ? 1 : 0.6
                                }
                            }
                            Text {
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: railRow.wasSkipped
                                text: "skipped"
                                font: KestruneTheme.fonts.body(11); color: KestruneTheme.palette.muted; opacity: 0.6
                            }
                            enabled: railRow.seen && !railRow.current
                            onPressed: root.controller.jump(railRow.modelData)
                        }
                    }
                }
            }
        }
    }
    Hairline { axis: Qt.Vertical; x: 232; height: parent.height }

    Item {
        id: pageArea
        objectName: "OnboardingPageArea"
        Accessible.role: Accessible.Pane
        Accessible.name: root.controller.title(root.controller.step)
        x: 233; width: parent.width - 233; height: parent.height - footer.height
        clip: true
        Loader {
            id: pageLoader
            objectName: "OnboardingPageLoader"
            x: 36; y: 36
            width: parent.width - 72; height: parent.height - 72
            sourceComponent: [welcome, workspace, agents, voice, palette, orchestration, ambient, ready][root.controller.step]
            onLoaded: {
                if (root.reduceMotion) return
                slide.from = 36 + (root.controller.direction < 0 ? -40 : 40)
                slide.restart()
                fadeIn.restart()
            }
            NumberAnimation { id: slide; target: pageLoader; property: "x"; to: 36; duration: 340; easing.type: Easing.OutCubic }
            NumberAnimation { id: fadeIn; target: pageLoader; property: "opacity"; from: 0; to: 1; duration: 340; easing.type: Easing.OutCubic }
        }
    }

    Rectangle {
        id: footer
        objectName: "OnboardingFooter"
        x: 233; y: parent.height - height
        width: parent.width - 233; height: 58
        color: KestruneTheme.palette.panel
        Hairline { width: parent.width }
        Row {
            anchors.left: parent.left; anchors.leftMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            KeyButton {
                objectName: "BackButton"
                accessibleName: "Back"
                visible: root.controller.canGoBack
                width: backLabel.implicitWidth; height: backLabel.implicitHeight
                onPressed: root.controller.back()
                Text { id: backLabel; text: "Back"; font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.textSecondary }
            }
            KeyButton {
                objectName: "SkipButton"
                accessibleName: "Skip"
                visible: !root.controller.isLastStep
                width: skipLabel.implicitWidth; height: skipLabel.implicitHeight
                onPressed: root.controller.skip()
                Text { id: skipLabel; text: "Skip"; font: KestruneTheme.fonts.body(13); color: KestruneTheme.palette.muted }
            }
        }
        KeyButton {
            objectName: "PrimaryButton"
            accessibleName: root.controller.primaryLabel
            anchors.right: parent.right; anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            width: primaryLabel.implicitWidth + 28; height: 30; radius: 8
            onPressed: root.controller.primary()
            Rectangle { anchors.fill: parent; radius: parent.radius; color: KestruneTheme.palette.accent }
            Text {
                id: primaryLabel
                anchors.centerIn: parent
                text: root.controller.primaryLabel
                font: KestruneTheme.fonts.body(13, Font.DemiBold); color: KestruneTheme.palette.background
            }
        }
    }

    Component { id: welcome; OnboardingWelcomePage { reduceMotion: root.reduceMotion; version: root.controller.version } }
    Component {
        id: workspace
        OnboardingWorkspacePage {
            controller: root.controller
            reduceMotion: root.reduceMotion
            onChooseFolder: root.chooseFolder()
            onCreateWorkspace: root.createWorkspace()
            onAddRemote: root.addRemote()
        }
    }
    Component { id: agents; OnboardingAgentsPage { flow: root.controller; terminal: root.terminal } }
    Component { id: voice; OnboardingVoicePage { kokoro: root.kokoro } }
    Component {
        id: palette
        OnboardingPalettePage {
            reduceMotion: root.reduceMotion
            worktreeDefault: root.controller.worktreeDefault
            onWorktreeToggled: on => root.controller.worktreeDefault = on
        }
    }
    Component { id: orchestration; OnboardingOrchestrationPage { reduceMotion: root.reduceMotion } }
    Component {
        id: ambient
        OnboardingAmbientPage {
            reduceMotion: root.reduceMotion
            notchOverlayEnabled: root.controller.notchOverlay
            onNotchToggled: on => root.controller.notchOverlay = on
        }
    }
    Component { id: ready; OnboardingReadyPage { controller: root.controller } }
}
