import QtQuick
import Kestrune

// A tour page: the hero above the headline and its benefit rows, as one group in the middle.
Item {
    id: root
    required property string headline
    required property color accent
    // [{ symbol, text }]
    required property var benefits
    property Component hero: null
    // Room kept free at the bottom for what floats over it (a tour switch).
    property real bottomInset: 0

    // Where the hero and the text together are taller than the room above the inset, the hero
    // is drawn smaller, so the text never runs under what floats over the bottom.
    readonly property real heroRoom: root.height - root.bottomInset - texts.height - group.spacing
    readonly property real heroScale: heroLoader.item && heroLoader.item.height > 0
        ? Math.max(0.4, Math.min(1, heroRoom / heroLoader.item.height)) : 1

    Column {
        id: group
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(0, (root.height - root.bottomInset - group.height) / 2)
        spacing: 32
        Item {
            objectName: "TourHero"
            anchors.horizontalCenter: parent.horizontalCenter
            width: heroLoader.width * root.heroScale
            height: heroLoader.height * root.heroScale
            Loader {
                id: heroLoader
                scale: root.heroScale
                transformOrigin: Item.TopLeft
                sourceComponent: root.hero
            }
        }
        Column {
            id: texts
            anchors.horizontalCenter: parent.horizontalCenter
            width: 430
            spacing: 16
            Text {
                objectName: "TourHeadline"
                width: parent.width
                wrapMode: Text.WordWrap
                text: root.headline
                font: KestruneTheme.fonts.display(32, Font.DemiBold)
                color: KestruneTheme.palette.textPrimary
            }
            Column {
                id: benefitList
                spacing: 10
                width: parent.width
                Repeater {
                    model: root.benefits
                    Row {
                        required property var modelData
                        spacing: 12
                        width: benefitList.width
                        Symbol {
                            name: modelData.symbol
                            size: 13
                            width: 20
                            color: root.accent
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "TourBenefit"
                            width: parent.width - 32
                            text: modelData.text
                            wrapMode: Text.WordWrap
                            font: KestruneTheme.fonts.body(13)
                            color: KestruneTheme.palette.textSecondary
                        }
                    }
                }
            }
        }
    }
}
