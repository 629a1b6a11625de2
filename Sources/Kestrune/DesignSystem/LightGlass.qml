import QtQuick
import Qt5Compat.GraphicalEffects
import Kestrune

// A light-glass background: the material (the content behind it blurred where Qt Quick runs on
// OpenGL; a translucent frost on the software renderer, which draws no effects), the tint at
// `tintOpacity`, and a faint top-to-bottom sheen.
Item {
    id: root
    property color tint: KestruneTheme.palette.surface
    property real tintOpacity: 1
    // What lies behind the glass, blurred into the material.
    property Item source: null
    readonly property bool blurs: GraphicsInfo.api === GraphicsInfo.OpenGL && source !== null

    objectName: "LightGlass"

    Loader {
        anchors.fill: parent
        active: root.blurs
        sourceComponent: FastBlur {
            radius: 40
            source: ShaderEffectSource {
                sourceItem: root.source
                sourceRect: root.source ? root.mapToItem(root.source, 0, 0, root.width, root.height) : Qt.rect(0, 0, 0, 0)
                live: true
            }
        }
    }
    Rectangle {
        objectName: "LightGlassFrost"
        anchors.fill: parent
        visible: !root.blurs
        color: Qt.rgba(0.12, 0.12, 0.14, 0.55)
    }
    Rectangle {
        anchors.fill: parent
        color: KestruneTheme.faded(root.tint, root.tintOpacity)
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.03) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.008) }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.045) }
        }
    }
}
