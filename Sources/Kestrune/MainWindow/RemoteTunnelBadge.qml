import QtQuick
import QtQuick.Controls
import Kestrune

// The state of a remote workspace's SSH tunnel as a status dot, with the state in its tooltip.
StatusBadge {
    // "idle", "blocked", "running" or "error".
    required property string tunnelState
    required property string tunnelTooltip

    objectName: "RemoteTunnelBadge"
    status: tunnelState
    size: "dot"
    Accessible.name: tunnelTooltip
    ToolTip.text: tunnelTooltip
}
