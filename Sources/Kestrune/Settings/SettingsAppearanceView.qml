import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Appearance page: the notch switch, theme profiles, the built-in themes, a preview of the
// current theme, its editors and the window background.
ColumnLayout {
    id: root
    required property SettingsController controller
    required property Item settingsView
    readonly property AppearancePageController c: controller.appearance

    objectName: "SettingsAppearanceView"
    spacing: 16

    Switch {
        objectName: "NotchOverlaySwitch"
        text: "Show the status overlay at the top of the screen"
        checked: root.c.notchOverlay
        onToggled: root.c.notchOverlay = checked
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: profiles.implicitHeight + 24
        radius: 7
        color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.58)
        border.width: 1
        border.color: KestruneTheme.faded(KestruneTheme.palette.border, 0.24)
        ThemeProfileControls {
            id: profiles
            x: 12
            y: 12
            width: parent.width - 24
            controller: root.c
            settingsView: root.settingsView
        }
    }

    Text {
        text: "App theme"
        font: KestruneTheme.fonts.body(18, Font.DemiBold)
        color: KestruneTheme.palette.textPrimary
    }

    GridLayout {
        objectName: "ThemePresetGrid"
        Layout.fillWidth: true
        // From the page's width, not the grid's own: the cards' least width would hold the grid
        // wider than the page. Cards widen with the scale their titles are drawn at.
        readonly property real cardWidth: 132 * Math.max(1, KestruneTheme.uiScale)
        columns: Math.max(1, Math.floor((root.width + 10) / (cardWidth + 10)))
        columnSpacing: 10
        rowSpacing: 10
        Repeater {
            model: root.c.presetIDs
            AbstractButton {
                id: card
                required property string modelData
                readonly property bool current: root.c.selectedThemeID === modelData
                objectName: "ThemePresetCard_" + modelData
                Layout.fillWidth: true
                Layout.minimumWidth: Math.min(parent.cardWidth, root.width)
                implicitHeight: cardColumn.implicitHeight + 16
                onClicked: root.c.choosePreset(modelData)
                background: Rectangle {
                    radius: 7
                    color: KestruneTheme.faded(KestruneTheme.palette.panel, 0.7)
                    border.width: 1
                    border.color: card.current ? KestruneTheme.palette.accent
                                               : KestruneTheme.faded(KestruneTheme.palette.border, 0.24)
                }
                contentItem: Item {
                    implicitHeight: cardColumn.implicitHeight
                    ColumnLayout {
                        id: cardColumn
                        x: 8
                        y: 8
                        width: card.width - 16
                        spacing: 10
                        ThemeMiniPreview { controller: root.c; themeID: card.modelData }
                        Text {
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: root.c.presetName(card.modelData)
                            font: KestruneTheme.fonts.body(13, Font.DemiBold)
                            color: KestruneTheme.palette.textPrimary
                        }
                        Text {
                            text: root.c.presetAnimated(card.modelData) ? "Animated" : "Static"
                            font: KestruneTheme.fonts.body(12, Font.Medium)
                            color: KestruneTheme.palette.muted
                        }
                    }
                }
            }
        }
    }

    // Preview of the current theme.
    ColumnLayout {
        objectName: "ThemePreview"
        spacing: 10
        Layout.fillWidth: true
        Text {
            text: "Preview"
            font: KestruneTheme.fonts.body(13, Font.DemiBold)
            color: KestruneTheme.palette.muted
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: previewColumn.implicitHeight
            radius: 7
            color: "transparent"
            clip: true
            ColumnLayout {
                id: previewColumn
                width: parent.width
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: titleRow.implicitHeight + 16
                    color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.headerGlass)
                    RowLayout {
                        id: titleRow
                        anchors.fill: parent
                        anchors.margins: 8
                        Text { text: "~/Projects/kestrune"; font: KestruneTheme.fonts.mono(13, Font.DemiBold); color: KestruneTheme.palette.accent }
                        Item { Layout.fillWidth: true }
                        Text { text: "main"; font: KestruneTheme.fonts.mono(13, Font.DemiBold); color: KestruneTheme.palette.muted }
                    }
                }
                RowLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Rectangle {
                        Layout.preferredWidth: 128
                        Layout.preferredHeight: 86
                        Layout.alignment: Qt.AlignTop
                        color: KestruneTheme.faded(KestruneTheme.palette.surface, KestruneTheme.surfaces.sidebarGlass)
                        ColumnLayout {
                            x: 8; y: 8
                            spacing: 8
                            Text { text: "workspaces"; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: KestruneTheme.palette.muted }
                            Text { text: "kestrune"; font: KestruneTheme.fonts.mono(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.minimumHeight: 86
                        color: KestruneTheme.palette.panel
                        ColumnLayout {
                            x: 8; y: 8
                            spacing: 6
                            Text { text: "terminal"; font: KestruneTheme.fonts.mono(13, Font.DemiBold); color: KestruneTheme.palette.textPrimary }
                            Text { text: "$ codex"; font: KestruneTheme.fonts.mono(13, Font.Medium); color: KestruneTheme.palette.muted }
                        }
                    }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 7
                color: "transparent"
                border.width: 1
                border.color: KestruneTheme.faded(KestruneTheme.palette.border, 0.7)
            }
        }
    }

    SettingsDisclosure {
        title: "Palette"
        Repeater {
            model: [
                { title: "Background", rows: [["Backdrop", "palette.backdrop"], ["Background", "palette.background"], ["Stars", "palette.star"]] },
                { title: "Haze", rows: [["Haze blue", "palette.hazeBlue"], ["Haze cyan", "palette.hazeCyan"], ["Haze red", "palette.hazeRed"]] },
                { title: "Interface", rows: [["Surface", "palette.surface"], ["Elevated", "palette.elevated"], ["Panel", "palette.panel"],
                                             ["Border", "palette.border"], ["Muted text", "palette.muted"], ["Text", "palette.textPrimary"],
                                             ["Accent", "palette.accent"]] },
                { title: "Status", rows: [["Running", "status.running"], ["Blocked", "status.blocked"], ["Error", "status.error"]] }
            ]
            SettingsSection {
                id: paletteSection
                required property var modelData
                title: modelData.title
                Repeater {
                    model: paletteSection.modelData.rows
                    SettingsColorRow {
                        required property var modelData
                        objectName: "ThemeColorRow_" + modelData[1]
                        label: modelData[0]
                        picker: root.settingsView
                        value: { root.c.revision; return root.c.themeColor(modelData[1]) }
                        onPicked: v => root.c.setThemeColor(modelData[1], v)
                    }
                }
            }
        }
    }

    SettingsDisclosure {
        title: "Glass"
        SettingsSection {
            title: "Glass"
            Repeater {
                model: [["Sidebar", "sidebarGlass"], ["Selected row", "sidebarSelection"], ["Tab rail", "tabRail"],
                        ["Inactive tab", "inactiveTab"], ["Active tab", "activeTab"], ["Header", "headerGlass"],
                        ["Pane header", "paneHeaderGlass"], ["Input bar", "inputGlass"],
                        ["Agent buttons", "agentButtonGlass"], ["Dividers", "dividerOpacity"]]
                SettingsSliderRow {
                    required property var modelData
                    objectName: "GlassSlider_" + modelData[1]
                    label: modelData[0]
                    value: { root.c.revision; return root.c.themeNumber("surfaces." + modelData[1]) }
                    onMoved: v => root.c.setThemeNumber("surfaces." + modelData[1], v)
                }
            }
        }
    }

    SettingsDisclosure {
        title: "Custom background"
        SettingsSection {
            title: "Custom background"
            SettingsRow {
                label: "Mode"
                RowLayout {
                    spacing: 0
                    Repeater {
                        model: ["Animated space", "Custom"]
                        Button {
                            required property int index
                            required property string modelData
                            objectName: "BackgroundMode_" + index
                            text: modelData
                            checkable: true
                            checked: root.c.backgroundMode === index
                            onClicked: root.c.backgroundMode = index
                        }
                    }
                }
            }
            RowLayout {
                visible: root.c.backgroundMode === 1
                spacing: 8
                Layout.fillWidth: true
                Button {
                    objectName: "ChooseBackgroundButton"
                    text: "Choose file…"
                    onClicked: root.settingsView.chooseFile("chooseBackground", false, "",
                        ["Images and videos (*.png *.jpg *.jpeg *.heic *.heif *.tiff *.tif *.bmp *.webp *.gif *.svg *.mp4 *.mov *.m4v)"])
                }
                Text {
                    objectName: "BackgroundFileName"
                    text: root.c.customBackgroundFile.length > 0 ? root.c.customBackgroundFile : "None"
                    elide: Text.ElideMiddle
                    Layout.maximumWidth: 360
                    font: KestruneTheme.fonts.body(12)
                    color: KestruneTheme.palette.muted
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "RemoveBackgroundButton"
                    visible: root.c.customBackgroundFile.length > 0
                    text: "Remove"
                    onClicked: root.c.removeBackground()
                }
            }
            SettingsSliderRow {
                objectName: "BackgroundDimSlider"
                visible: root.c.backgroundMode === 1
                label: "Dim"
                value: root.c.customBackgroundDim
                onMoved: v => root.c.customBackgroundDim = v
            }
        }
    }

    SettingsDisclosure {
        title: "Space"
        SettingsSection {
            title: "Space"
            Switch {
                objectName: "MovingStarsSwitch"
                text: "Moving stars"
                checked: root.c.movingStars
                onToggled: root.c.movingStars = checked
            }
            RowLayout {
                spacing: 8
                Text {
                    text: { root.c.revision; return "Stars: " + root.c.themeNumber("space.starCount") }
                    Layout.preferredWidth: 150
                    font: KestruneTheme.fonts.body(13)
                    color: KestruneTheme.palette.textSecondary
                }
                SpinBox {
                    objectName: "StarCountStepper"
                    from: 0; to: 800; stepSize: 20
                    value: { root.c.revision; return root.c.themeNumber("space.starCount") }
                    onValueModified: root.c.setThemeNumber("space.starCount", value)
                }
            }
            SettingsSliderRow {
                label: "Star opacity"
                value: { root.c.revision; return root.c.themeNumber("space.starOpacity") }
                onMoved: v => root.c.setThemeNumber("space.starOpacity", v)
            }
            RowLayout {
                spacing: 8
                Text {
                    Layout.preferredWidth: 150
                    text: { root.c.revision; return "Haze clouds: " + root.c.themeNumber("space.hazeCount") }
                    font: KestruneTheme.fonts.body(13)
                    color: KestruneTheme.palette.textSecondary
                }
                SpinBox {
                    objectName: "HazeCountStepper"
                    from: 0; to: 24; stepSize: 1
                    value: { root.c.revision; return root.c.themeNumber("space.hazeCount") }
                    onValueModified: root.c.setThemeNumber("space.hazeCount", value)
                }
            }
            SettingsSliderRow {
                label: "Haze opacity"
                value: { root.c.revision; return root.c.themeNumber("space.hazeOpacity") }
                onMoved: v => root.c.setThemeNumber("space.hazeOpacity", v)
            }
            SettingsSliderRow {
                label: "Haze blur"
                to: 100
                value: { root.c.revision; return root.c.themeNumber("space.hazeBlur") }
                onMoved: v => root.c.setThemeNumber("space.hazeBlur", v)
            }
        }
    }

    SettingsDisclosure {
        title: "Typography"
        SettingsSection {
            title: "Typography"
            SettingsSliderRow {
                objectName: "UIScaleSlider"
                label: "UI scale"
                from: 0.8
                to: 1.4
                value: { root.c.revision; return root.c.themeNumber("typography.uiScale") }
                onMoved: v => root.c.setThemeNumber("typography.uiScale", v)
            }
        }
    }
}
