// One node of the board at its centre, in board units (the layer scales it by the zoom): an
// agent disc with its mark, caption and live badge, a schedule or context card with its ports,
// or an output tile. Input reaches the controller through the canvas's one input area.
import QtQuick
import Kestrune

Item {
    id: card
    required property string itemKey
    required property var values
    required property WorkflowCanvasController controller
    readonly property var pal: KestruneTheme.palette
    readonly property var st: KestruneTheme.status
    readonly property color tint: values.kind === "agent" ? (values.tint !== undefined && values.tint !== null ? values.tint : pal.accent)
                                : values.kind === "cron" ? st.running : pal.accent
    readonly property color snapColor: values.snap === "accent" ? pal.accent : st.error

    objectName: "WorkflowNodeCard"
    width: 0
    height: 0

    function stroke() {
        if (values.snap !== "") return snapColor
        if (values.kind === "agent" && values.rejected) return st.error
        if (values.selected) return values.kind === "agent" ? pal.star : tint
        return KestruneTheme.faded(tint, values.kind === "agent" ? 0.5 : 0.55)
    }
    function strokeWidth() {
        if (values.snap !== "") return 2.5
        if (values.kind === "agent") return values.rejected || values.selected ? 2.5 : 1
        return values.selected ? (values.kind === "cron" ? 2 : 1.5) : 1
    }
    function colorNamed(name) {
        switch (name) {
        case "running": return st.running
        case "done": return st.done
        case "error": return st.error
        case "blocked": return st.blocked
        }
        return pal.muted
    }

    component Port: Rectangle {
        property bool out: true
        width: 18; height: 18; radius: 9
        color: card.pal.elevated
        border.color: card.pal.accent
        border.width: 1.5
        y: -9
        Symbol { anchors.centerIn: parent; name: parent.out ? "arrow.up.forward" : "arrow.down.left"; size: 8; color: card.pal.accent }
    }

    // MARK: agent
    Item {
        id: agent
        visible: card.values.kind === "agent"
        opacity: card.values.enabled ? 1 : 0.7
        property real shake: 0
        transform: Translate { x: 5 * Math.sin(agent.shake * Math.PI * 6) }
        SequentialAnimation {
            running: card.values.rejected === true && !KestruneTheme.reduceMotion
            NumberAnimation { target: agent; property: "shake"; from: 0; to: 1; duration: 350 }
            PropertyAction { target: agent; property: "shake"; value: 0 }
        }
        Rectangle {
            objectName: "WorkflowAgentDisc"
            x: -32; y: -32; width: 64; height: 64; radius: 32
            color: KestruneTheme.faded(card.tint, card.values.enabled ? 0.85 : 0.28)
            border.color: card.stroke()
            border.width: card.strokeWidth()
            Rectangle {
                visible: !!card.values.active
                anchors.centerIn: parent
                width: 64 + 20; height: 64 + 20; radius: width / 2
                z: -1
                color: "transparent"
                border.color: KestruneTheme.faded(card.st.running, 0.5)
                border.width: 6
            }
            AgentMark {
                visible: card.values.markKind !== ""
                anchors.centerIn: parent
                width: 26; height: 26
                kind: card.values.markKind || "claude"
                color: Qt.rgba(1, 1, 1, card.values.enabled ? 0.95 : 0.45)
            }
            Text {
                visible: card.values.markKind === ""
                anchors.centerIn: parent
                text: card.values.letter || ""
                font: KestruneTheme.fonts.display(24, Font.Bold)
                color: Qt.rgba(1, 1, 1, card.values.enabled ? 0.95 : 0.45)
            }
        }
        Rectangle {
            visible: !!card.values.lead
            x: 32 + 10 - width; y: -32 - 6
            width: leadText.implicitWidth + 8; height: leadText.implicitHeight + 4; radius: height / 2
            color: card.pal.star
            Text { id: leadText; anchors.centerIn: parent; text: "LEAD"; font: KestruneTheme.fonts.mono(10, Font.Bold); color: card.pal.backdrop }
        }
        Rectangle {
            visible: !!card.values.off
            x: 32 - width; y: -32 + 22
            width: offText.implicitWidth + 8; height: offText.implicitHeight + 4; radius: height / 2
            color: card.pal.surface
            Text { id: offText; anchors.centerIn: parent; text: "Off"; font: KestruneTheme.fonts.mono(10, Font.DemiBold); color: card.pal.muted }
        }
        Rectangle {
            objectName: "WorkflowAgentGear"
            x: 27 - width / 2; y: 31 - height / 2
            width: 20; height: 20; radius: 10
            color: card.pal.elevated
            Symbol { anchors.centerIn: parent; name: "gearshape.fill"; size: 10; color: card.pal.textPrimary }
        }
        Column {
            y: 38
            x: -width / 2
            spacing: 2
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: card.values.name || ""
                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                color: card.values.enabled ? card.pal.textPrimary : card.pal.muted
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: card.values.caption || ""
                font: KestruneTheme.fonts.mono(10)
                color: card.pal.muted
            }
        }
        Rectangle {
            objectName: "WorkflowNodeBadge"
            visible: !!card.values.badge
            y: 66
            x: -width / 2
            width: badgeRow.implicitWidth + 12; height: badgeRow.implicitHeight + 4; radius: height / 2
            color: KestruneTheme.faded(card.pal.elevated, 0.9)
            property string text: card.values.badgeTicks ? ticker.text : (card.values.badgeText || "")
            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 4
                StatusDot { color: card.colorNamed(card.values.badgeColor); pulses: !!card.values.badgePulses; pulseOn: true; size: 5; anchors.verticalCenter: parent.verticalCenter }
                Text { objectName: "WorkflowNodeBadgeText"; text: parent.parent.text; font: KestruneTheme.fonts.mono(9, Font.Medium); color: card.colorNamed(card.values.badgeColor) }
            }
            Timer {
                id: ticker
                property string text: card.values.badgeText || ""
                interval: 1000; repeat: true
                running: !!card.values.badgeTicks && parent.visible
                onTriggered: text = card.controller.elapsedSince(card.values.badgeStart, card.itemKey)
                onRunningChanged: text = card.values.badgeText || ""
            }
        }
        Port { out: true; x: 32 - 9; opacity: card.values.hovered || card.values.source ? 1 : 0.55; scale: card.values.source ? 1.3 : 1 }
        Port { out: false; x: -32 - 9; opacity: card.values.inPort ? 1 : 0 }
    }

    // MARK: schedule
    Rectangle {
        visible: card.values.kind === "cron"
        x: -68; y: -height / 2
        width: 136; height: cronRow.implicitHeight + 16
        radius: 11
        color: KestruneTheme.faded(card.tint, card.values.selected ? 0.28 : 0.16)
        border.color: card.stroke()
        border.width: card.strokeWidth()
        Row {
            id: cronRow
            anchors.centerIn: parent
            spacing: 8
            Symbol { name: "clock.fill"; size: 14; color: card.tint; anchors.verticalCenter: parent.verticalCenter }
            Text { text: card.values.label || ""; font: KestruneTheme.fonts.mono(12, Font.Medium); color: card.pal.textPrimary }
        }
        Port { out: true; x: parent.width - 9; y: parent.height / 2 - 9; opacity: card.values.hovered || card.values.source ? 1 : 0.55 }
        Port { out: false; x: -9; y: parent.height / 2 - 9; opacity: card.values.inPort ? 1 : 0 }
    }

    // MARK: context
    Rectangle {
        visible: card.values.kind === "context"
        x: -75; y: -height / 2
        width: 150; height: ctxColumn.implicitHeight + 24
        radius: 11
        color: KestruneTheme.faded(card.pal.elevated, 0.92)
        border.color: card.values.snap !== "" ? card.snapColor : card.values.selected ? card.pal.accent : card.pal.border
        border.width: card.values.snap !== "" ? 2.5 : card.values.selected ? 1.5 : 1
        Column {
            id: ctxColumn
            x: 12; y: 12
            width: parent.width - 24
            spacing: 4
            Text { width: parent.width; elide: Text.ElideRight; text: card.values.title || ""; font: KestruneTheme.fonts.body(12, Font.DemiBold); color: card.pal.textPrimary }
            Text { width: parent.width; elide: Text.ElideRight; text: card.values.location || ""; font: KestruneTheme.fonts.mono(10); color: card.pal.muted }
            Rectangle {
                width: parent.width; height: 4; radius: 2
                color: KestruneTheme.faded(card.pal.border, 0.5)
                Rectangle { height: 4; radius: 2; color: card.pal.accent; width: Math.max(4, parent.width * (card.values.fraction || 0)) }
            }
            Text { text: card.values.indexed || ""; font: KestruneTheme.fonts.mono(10); color: card.pal.muted }
        }
        Port { out: true; x: parent.width - 9; y: parent.height / 2 - 9; opacity: card.values.hovered || card.values.source ? 1 : 0.55 }
        Port { out: false; x: -9; y: parent.height / 2 - 9; opacity: card.values.inPort ? 1 : 0 }
    }

    // MARK: output
    Rectangle {
        visible: card.values.kind === "action"
        x: -56; y: -36; width: 112; height: 72
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.35)
        border.color: Qt.rgba(1, 1, 1, 0.18)
        Column {
            anchors.centerIn: parent
            spacing: 4
            Symbol { anchors.horizontalCenter: parent.horizontalCenter; name: "square.and.arrow.down"; size: 18; color: Qt.rgba(1, 1, 1, 0.85) }
            Text { width: 100; horizontalAlignment: Text.AlignHCenter; elide: Text.ElideLeft; text: card.values.path || ""; font.family: "monospace"; font.pixelSize: 11; color: Qt.rgba(1, 1, 1, 0.85) }
        }
    }
}
