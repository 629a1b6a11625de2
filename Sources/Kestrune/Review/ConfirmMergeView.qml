// The sheet in which the user answers an agent's merge request: what would be merged into what,
// where the request comes from, the agent's rationale, and Decline (Escape) or Merge
// (Super+Return). The buttons only signal; the window decides what they do.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: root
    objectName: "ConfirmMergeView"

    // The request shown: paneID, branch, target, message, provenance, explanation, rationale.
    required property var pending
    signal approve()
    signal decline()

    readonly property string provenance: pending && pending.provenance ? pending.provenance : ""
    readonly property string rationale: pending && pending.rationale ? pending.rationale : ""

    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32

    Rectangle { anchors.fill: parent; color: KestruneTheme.palette.backdrop }

    // Only while the sheet shows: a hidden sheet must not take Escape from the rest of the window.
    Shortcut {
        sequence: "Escape"
        enabled: root.visible
        onActivated: root.decline()
    }
    Shortcut {
        sequences: ["Meta+Return", "Meta+Enter"]
        enabled: root.visible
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
            font: KestruneTheme.fonts.body(14, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
        }
        RowLayout {
            objectName: "ConfirmMergeProvenance"
            visible: root.provenance.length > 0
            Layout.preferredWidth: 420
            spacing: 4
            Symbol {
                name: "square.stack.3d.up"
                size: 11
                color: KestruneTheme.palette.muted
            }
            Label {
                Layout.fillWidth: true
                text: root.provenance
                elide: Text.ElideRight
                maximumLineCount: 1
                font: KestruneTheme.fonts.body(11)
                color: KestruneTheme.palette.muted
            }
        }
        Label {
            objectName: "ConfirmMergeExplanation"
            Layout.preferredWidth: 420
            text: root.pending && root.pending.explanation ? root.pending.explanation : ""
            wrapMode: Text.Wrap
            font: KestruneTheme.fonts.body(12)
            color: KestruneTheme.palette.muted
        }
        Label {
            text: "Agent's rationale"
            font: KestruneTheme.fonts.body(11, Font.DemiBold)
            color: KestruneTheme.palette.muted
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
                font: KestruneTheme.fonts.mono(11)
                color: KestruneTheme.palette.textPrimary
            }
        }
        Label {
            objectName: "ConfirmMergeNoRationale"
            visible: root.rationale.length === 0
            Layout.preferredWidth: 420
            text: "(no rationale provided)"
            font: KestruneTheme.fonts.mono(11)
            color: KestruneTheme.palette.muted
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
