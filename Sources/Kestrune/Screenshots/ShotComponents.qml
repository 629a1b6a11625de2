import QtQuick
import QtQuick.Layouts
import Kestrune

// The shared components on one sheet: the status badge in every state and size, a hairline,
// an agent pane's header and a diff pane's header.
Rectangle {
    id: root
    color: KestruneTheme.palette.background

    component HeaderRow: Rectangle {
        id: row
        property string badge: ""
        property string symbol
        property color statusColor
        property string subtitle
        property string title
        property string trailing
        Layout.preferredWidth: 592
        Layout.preferredHeight: 34
        color: KestruneTheme.palette.panel
        PaneHeader {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            badge: row.badge
            symbol: row.symbol
            statusColor: row.statusColor
            subtitle: row.subtitle
            title: row.title
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: row.trailing
                size: 12
                color: KestruneTheme.palette.muted
            }
        }
    }

    ColumnLayout {
        x: 24
        y: 24
        width: 592
        spacing: 20
        RowLayout {
            spacing: 16
            Repeater {
                model: ["blocked", "running", "done", "idle", "error"]
                RowLayout {
                    required property string modelData
                    spacing: 6
                    StatusBadge { status: parent.modelData; size: "dot" }
                    StatusBadge { status: parent.modelData; size: "badge" }
                    StatusBadge { status: parent.modelData; size: "row" }
                }
            }
        }
        Hairline { Layout.fillWidth: true }
        HeaderRow {
            badge: "blocked"
            symbol: "terminal"
            statusColor: KestruneTheme.status.blocked
            subtitle: "claude \u00b7 worktree"
            title: "fix the auth flow"
            trailing: "xmark"
        }
        HeaderRow {
            symbol: "doc.plaintext"
            statusColor: KestruneTheme.palette.muted
            subtitle: "3 files"
            title: "Changes vs main"
            trailing: "arrow.clockwise"
        }
    }
}
