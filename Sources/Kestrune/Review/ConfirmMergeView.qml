// The sheet in which the user answers an agent's merge request: what would be merged into what,
// where the request comes from, the agent's rationale, and Decline (Escape) or Merge
// (Super+Return). The buttons only signal; the window decides what they do.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: root
    objectName: "ConfirmMergeView"

    // The request shown: paneID, branch, target, message, provenance, explanation, rationale.
    required property var pending
    signal approve()
    signal decline()

    // Colours and scale of the app theme; the window passes its theme's values.
    property color backdrop: "#0b0d12"
    property color muted: "#8a90a2"
    property color textPrimary: "#e8eaf0"
    property real uiScale: 1
    property string bodyFamily: Qt.application.font.family
    property string monoFamily: "monospace"

    readonly property string provenance: pending && pending.provenance ? pending.provenance : ""
    readonly property string rationale: pending && pending.rationale ? pending.rationale : ""

    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32

    Rectangle { anchors.fill: parent; color: root.backdrop }

    Shortcut {
        sequence: "Escape"
        onActivated: root.decline()
    }
    Shortcut {
        sequences: ["Meta+Return", "Meta+Enter"]
        onActivated: root.approve()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            objectName: "ConfirmMergeTitle"
            text: "Confirm merge"
            font.pixelSize: 14 * root.uiScale
            font.weight: Font.DemiBold
            font.family: root.bodyFamily
            color: root.textPrimary
        }
        RowLayout {
            objectName: "ConfirmMergeProvenance"
            visible: root.provenance.length > 0
            Layout.preferredWidth: 420
            spacing: 4
            Label {
                text: "\u25A4"  // square.stack.3d.up
                font.pixelSize: 11 * root.uiScale
                color: root.muted
            }
            Label {
                Layout.fillWidth: true
                text: root.provenance
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11 * root.uiScale
                font.family: root.bodyFamily
                color: root.muted
            }
        }
        Label {
            objectName: "ConfirmMergeExplanation"
            Layout.preferredWidth: 420
            text: root.pending && root.pending.explanation ? root.pending.explanation : ""
            wrapMode: Text.Wrap
            font.pixelSize: 12 * root.uiScale
            font.family: root.bodyFamily
            color: root.muted
        }
        Label {
            text: "Agent's rationale"
            font.pixelSize: 11 * root.uiScale
            font.weight: Font.DemiBold
            font.family: root.bodyFamily
            color: root.muted
        }
        ScrollView {
            objectName: "ConfirmMergeRationale"
            visible: root.rationale.length > 0
            Layout.preferredWidth: 420
            Layout.preferredHeight: Math.min(rationaleText.implicitHeight, 180)
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            clip: true
            Label {
                id: rationaleText
                width: 420
                text: root.rationale
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.pixelSize: 11 * root.uiScale
                font.family: root.monoFamily
                color: root.textPrimary
            }
        }
        Label {
            objectName: "ConfirmMergeNoRationale"
            visible: root.rationale.length === 0
            Layout.preferredWidth: 420
            text: "(no rationale provided)"
            font.pixelSize: 11 * root.uiScale
            font.family: root.monoFamily
            color: root.muted
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "ConfirmMergeDecline"
                text: "Decline"
                onClicked: root.decline()
            }
            Button {
                objectName: "ConfirmMergeMerge"
                text: "Merge"
                onClicked: root.approve()
            }
        }
    }
}
