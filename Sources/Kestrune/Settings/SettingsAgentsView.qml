import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The Agents page: how agents start and show, automation, the memory janitor and notes, the
// quick-launch chips, detected agents, container executors and the launch-profile table.
ColumnLayout {
    id: root
    required property SettingsController controller
    required property Item settingsView
    readonly property AgentsPageController a: controller.agents

    objectName: "SettingsAgentsView"
    spacing: 16

    // The search narrows the page: a section shows while its title or one of its texts holds the
    // searched words (the profile table has its own filter below).
    readonly property string needle: root.controller.searchText.trim().toLowerCase()
    function holds(item) {
        for (const key of ["title", "text", "label", "placeholderText"]) {
            const value = item[key]
            if (typeof value === "string" && value.toLowerCase().indexOf(root.needle) >= 0) return true
        }
        const titles = item.titles
        if (titles)
            for (let i = 0; i < titles.length; ++i)
                if (String(titles[i]).toLowerCase().indexOf(root.needle) >= 0) return true
        const children = item.children
        for (let i = 0; i < children.length; ++i)
            if (root.holds(children[i])) return true
        return false
    }
    function shows(section) { return root.needle === "" || root.holds(section) }

    SettingsSection {
        id: section0
        title: "New Tasks"
        visible: root.shows(section0)
        ThemedCheckBox {
            objectName: "WorktreeDefaultCheck"
            text: "Launch new tasks in a git worktree by default"
            checked: root.a.defaultLaunchInWorktree
            onToggled: root.a.defaultLaunchInWorktree = checked
        }
    }

    SettingsSection {
        id: section1
        title: "Output"
        visible: root.shows(section1)
        SettingsRow {
            label: "Agent view"
            SettingsMenuPicker {
                objectName: "AgentViewPicker"
                Accessible.name: "Agent view"
                implicitWidth: 220
                titles: ["Terminal", "Chat"]
                values: ["terminal", "chat"]
                value: root.a.agentView
                onPicked: v => root.a.agentView = v
            }
        }
        SettingsHelpText {
            text: "Chat view works with claude and kimi. Grok emits no tool events and codex is unverified, so their panes stay terminal. Terminal stays the default, and every claude/kimi pane keeps a switch in its header — the chat composer has its own / commands and @-mentions, but only the terminal is the CLI's own interface."
        }
        SettingsRow {
            label: "Chat permissions"
            SettingsMenuPicker {
                objectName: "ChatPermissionPicker"
                Accessible.name: "Chat permissions"
                implicitWidth: 220
                titles: ["Ask", "Auto"]
                values: ["ask", "auto"]
                value: root.a.chatPermission
                onPicked: v => root.a.chatPermission = v
            }
        }
        SettingsHelpText {
            text: "The default for new chat panes; each pane's own control overrides it. Ask holds every tool call until you answer it. Auto runs them without asking, under the agent's own auto-approve tier (claude --dangerously-skip-permissions, kimi --yolo) — no approval card ever appears, including for edits and shell commands. Kimi cannot ask either way. Terminal panes are unaffected."
        }
        ThemedCheckBox {
            objectName: "QuietAgentsCheck"
            text: "Quieter agent output"
            checked: root.a.quietAgents
            onToggled: root.a.quietAgents = checked
        }
        SettingsHelpText {
            text: "Codex stops narrating its reasoning, and Claude is pinned out of verbose mode. Claude's tool lines (Bash…, Read…) stay: its CLI has no way to hide them. Grok, Kimi and opencode offer no verbosity switch, so nothing changes there. Applies to panes started from now on."
        }
    }

    SettingsSection {
        id: section2
        title: "Quick-launch chips"
        visible: root.shows(section2)
        SettingsHelpText {
            text: "Agents shown as one-click chips in the top bar. Everything else stays a click away in the Super+K launch palette."
        }
        Repeater {
            model: root.a.pinRows
            ThemedCheckBox {
                required property string rowID
                objectName: "PinCheck_" + rowID
                text: { root.a.revision; return root.a.profileName(rowID) }
                checked: { root.a.revision; return root.a.isPinned(rowID) }
                enabled: { root.a.revision; return !root.a.pinLocked(rowID) }
                onToggled: root.a.setPinned(rowID, checked)
            }
        }
    }

    SettingsSection {
        id: section3
        title: "Automation"
        visible: root.shows(section3)
        ThemedCheckBox {
            objectName: "AutomationCheck"
            text: "Enable automation (kestrune CLI & MCP)"
            checked: root.a.automationEnabled
            onToggled: root.a.automationEnabled = checked
        }
        SettingsHelpText {
            text: "Lets local tools control this app with your privileges over a Unix socket. Turning it off closes the socket at once. MCP install is always explicit."
        }
    }

    SettingsSection {
        id: section4
        title: "Memory janitor"
        visible: root.shows(section4)
        ThemedCheckBox {
            objectName: "JanitorCheck"
            text: "Run memory janitor daily"
            checked: root.a.memoryJanitorEnabled
            onToggled: root.a.memoryJanitorEnabled = checked
        }
        SettingsHelpText {
            text: "Launches a visible \"Memory janitor\" agent pane once a day (while the app is open) to merge duplicate memories and tidy stale tasks. Run it on demand from the agent launch menu."
        }
        SettingsHelpText {
            objectName: "TranscriptKeepingText"
            text: "What agent panes print is kept in the shared memory for session search: the last 30 days, at most about 50 MB, the oldest going first. Plain shell panes are never recorded."
        }
    }

    SettingsSection {
        id: section5
        title: "Memory graph"
        visible: root.shows(section5)
        TextField {
            objectName: "MemoryNotesField"
            Layout.fillWidth: true
            placeholderText: "~/.claude/projects/<slug>/memory (default)"
            text: root.a.memoryNotesFolder
            onTextEdited: root.a.memoryNotesFolder = text
        }
        SettingsHelpText {
            text: "Folder of markdown notes merged into the memory graph. Leave blank to use this workspace's Claude memory dir."
        }
    }

    SettingsSection {
        id: section6
        title: "Detected Agents"
        visible: root.shows(section6)
        SettingsHelpText {
            objectName: "DetectedAgentsText"
            Accessible.name: "Detected Agents"
            text: root.a.detectedText
        }
        SettingsHelpText {
            objectName: "AgentRulesHint"
            text: root.a.rulesHint
        }
    }

    SettingsSection {
        id: section7
        title: "Container Executors"
        visible: root.shows(section7)
        SettingsHelpText {
            objectName: "ExecutorsExplanation"
            Accessible.name: "Container Executors"
            text: root.a.executorsExplanation
        }
        Repeater {
            model: root.a.executorRows
            RowLayout {
                id: execRow
                required property string rowID
                objectName: "ExecutorRow_" + rowID
                spacing: 6
                Repeater {
                    model: [["name", "Name", 120], ["image", "Image", 180], ["dockerBin", "docker", 90],
                            ["mounts", "host:container,…", 160], ["env", "KEY=VAL,…", 140]]
                    TextField {
                        id: field
                        required property var modelData
                        objectName: "Executor_" + modelData[0]
                        Layout.preferredWidth: modelData[2]
                        placeholderText: modelData[1]
                        font: modelData[0] === "name" ? KestruneTheme.fonts.body(13) : KestruneTheme.fonts.mono(13, Font.Medium)
                        onTextEdited: root.a.setExecutorText(execRow.rowID, modelData[0], text)
                        // The stored form shows once the field is left: typing is never rewritten.
                        Binding on text {
                            when: !field.activeFocus
                            value: { root.a.revision; return root.a.executorText(execRow.rowID, field.modelData[0]) }
                            restoreMode: Binding.RestoreNone
                        }
                    }
                }
                ThemedCheckBox {
                    objectName: "Executor_creds"
                    text: "Creds"
                    checked: { root.a.revision; return root.a.executorCreds(execRow.rowID) }
                    onToggled: root.a.setExecutorCreds(execRow.rowID, checked)
                }
                SettingsIconButton {
                    objectName: "Executor_delete"
                    symbol: "trash"
                    tip: "Delete executor"
                    onClicked: root.a.removeExecutor(execRow.rowID)
                }
            }
        }
        SettingsHelpText {
            objectName: "ExecutorSecretProblem"
            visible: root.a.executorSecretProblem.length > 0
            text: root.a.executorSecretProblem
            color: KestruneTheme.status.error
        }
        Button {
            objectName: "AddExecutorButton"
            text: "Add Container Executor"
            icon.name: "list-add"
            onClicked: root.a.addExecutor()
        }
    }

    // The launch profiles, or the empty state when none passes the search.
    ColumnLayout {
        objectName: "EmptyAgentProfileState"
        visible: root.a.profileRows.count === 0
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 32
        Layout.bottomMargin: 32
        spacing: 8
        Symbol {
            name: "terminal"
            size: 24
            color: KestruneTheme.palette.muted
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: "No matching agent profiles"
            Accessible.name: "No matching agent profiles"
            font: KestruneTheme.fonts.body(13, Font.DemiBold)
            color: KestruneTheme.palette.textPrimary
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            objectName: "ClearSearchButton"
            text: "Clear search"
            Layout.alignment: Qt.AlignHCenter
            onClicked: root.a.clearSearch()
        }
    }

    SettingsSection {
        id: profilesSection
        objectName: "LaunchProfilesTable"
        visible: root.a.profileRows.count > 0
        title: "Launch Profiles"
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: [["Name", 110], ["Kind", 100], ["Command", -1], ["Shortcut", 92]]
                Text {
                    required property var modelData
                    text: modelData[0]
                    Layout.preferredWidth: modelData[1] > 0 ? modelData[1] : -1
                    Layout.fillWidth: modelData[1] < 0
                    font: KestruneTheme.fonts.body(12, Font.DemiBold)
                    color: KestruneTheme.palette.muted
                }
            }
            Item { implicitWidth: 96 }
        }
        Repeater {
            model: root.a.profileRows
            LaunchProfileRow { Layout.fillWidth: true; agents: root.a; settingsView: root.settingsView }
        }
    }
}
