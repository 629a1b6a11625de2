// The diff pane: what an agent changed in its worktree as one list of file titles, hunk headers
// and coloured lines (only the rows on screen are laid out), with hunk navigation by the arrow
// keys, a comment composer under the current hunk, and the review actions below.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

FocusScope {
    id: root
    objectName: "DiffPaneView"
    required property DiffPaneController controller
    // The pane's drag grip, from the host.
    property Component grip: null
    signal closeRequested()

    readonly property var pal: KestruneTheme.palette
    readonly property var st: KestruneTheme.status
    readonly property bool reduceMotion: KestruneTheme.reduceMotion

    Component.onCompleted: {
        controller.appear()
        focus = controller.isSelected
    }
    Component.onDestruction: controller.disappear()
    readonly property bool selectedNow: controller.isSelected
    onSelectedNowChanged: if (selectedNow && !controller.composerVisible) root.forceActiveFocus()
    readonly property bool composerOpen: controller.composerVisible
    onComposerOpenChanged: if (!composerOpen && controller.isSelected) root.forceActiveFocus()

    Keys.onPressed: (event) => { event.accepted = root.controller.handleKey(event.key) }

    Rectangle { anchors.fill: parent; color: KestruneTheme.faded(root.pal.background, 0.94) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            color: KestruneTheme.faded(root.pal.panel, 0.62)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 6
                Loader { sourceComponent: root.grip }
                PaneHeader {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    symbol: "doc.text.magnifyingglass"
                    symbolHelp: "Diff"
                    statusColor: root.pal.accent
                    title: "changes"
                    subtitle: root.controller.subtitle
                    HeaderControlCapsule {
                        spacing: 6
                        Item {
                            objectName: "DiffRefreshButton"
                            width: 16; height: 16
                            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                            Accessible.role: Accessible.Button
                            Accessible.name: "Refresh diff"
                            ToolTip.text: "Refresh diff"
                            ToolTip.visible: refreshHover.hovered
                            ToolTip.delay: KestruneTheme.toolTipDelay
                            Symbol { anchors.centerIn: parent; name: "arrow.clockwise"; size: 12; color: root.pal.muted }
                            HoverHandler { id: refreshHover }
                            TapHandler { onTapped: root.controller.refresh() }
                        }
                        TabCloseButton {
                            color: root.pal.muted
                            help: "Close tab"
                            onClicked: root.closeRequested()
                        }
                    }
                }
            }
        }
        Hairline { Layout.fillWidth: true }

        // What a merge back waits for, or why it or a discard failed. Reloads of the diff leave
        // it in place, so git's reason stays until the user has read it.
        Rectangle {
            id: mergeStatus
            objectName: "DiffMergeStatus"
            readonly property bool isError: root.controller.mergeStatusIsError
            visible: root.controller.mergeStatus.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? statusRow.implicitHeight + 14 : 0
            color: isError ? KestruneTheme.faded(root.st.error, 0.12) : KestruneTheme.faded(root.pal.panel, 0.62)
            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 7
                anchors.bottomMargin: 7
                spacing: 8
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    name: mergeStatus.isError ? "exclamationmark.triangle" : "clock"
                    size: 12
                    color: mergeStatus.isError ? root.st.error : root.pal.muted
                }
                TextEdit {
                    objectName: "DiffMergeStatusText"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: root.controller.mergeStatus
                    font: KestruneTheme.fonts.body(12)
                    color: mergeStatus.isError ? root.st.error : root.pal.textSecondary
                }
                TabCloseButton {
                    objectName: "DiffMergeStatusDismiss"
                    Layout.alignment: Qt.AlignTop
                    visible: mergeStatus.isError
                    color: root.pal.muted
                    help: "Dismiss"
                    onClicked: root.controller.dismissMergeStatus()
                }
            }
        }

        // Content
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "DiffPlaceholder"
                visible: root.controller.contentState !== DiffPaneController.Files
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 300)
                spacing: 8
                readonly property bool isError: root.controller.contentState === DiffPaneController.Error
                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: parent.isError ? "exclamationmark.triangle" : "checkmark.circle"
                    size: 24
                    color: parent.isError ? root.st.error : root.pal.textSecondary
                }
                Label {
                    objectName: "DiffPlaceholderTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: parent.isError ? "Couldn't read changes" : "No changes to review"
                    font: KestruneTheme.fonts.body(13, Font.DemiBold)
                    color: root.pal.textPrimary
                }
                Label {
                    objectName: "DiffPlaceholderDetail"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 260
                    text: root.controller.placeholderDetail
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: KestruneTheme.fonts.body(12)
                    color: root.pal.textSecondary
                }
            }

            ListView {
                id: list
                objectName: "DiffList"
                visible: root.controller.contentState === DiffPaneController.Files
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                model: root.controller.rows
                reuseItems: true
                property Item focusTarget: root
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: DiffRowDelegate {
                    width: list.width
                    controller: root.controller
                }
                NumberAnimation { id: scrollAnimation; target: list; property: "contentY"; duration: 180; easing.type: Easing.OutQuad }
            }

            // The confirmation of a sent comment.
            Rectangle {
                objectName: "DiffSentToast"
                visible: opacity > 0
                opacity: root.controller.sentConfirmation.length > 0 ? 1 : 0
                Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 12
                // A long notice wraps inside a narrow pane.
                width: Math.min(toastMetrics.advanceWidth + 17, parent.width - 24)
                height: toastText.implicitHeight + 10
                radius: Math.min(height / 2, 12)
                color: root.pal.elevated
                border.width: 1
                border.color: root.pal.border
                TextMetrics { id: toastMetrics; text: root.controller.sentConfirmation; font: toastText.font }
                Label {
                    id: toastText
                    anchors.centerIn: parent
                    width: parent.width - 16
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    text: root.controller.sentConfirmation
                    font: KestruneTheme.fonts.body(11, Font.DemiBold)
                    color: root.pal.textPrimary
                }
            }
        }

        // Action bar: the buttons wrap onto further rows in a narrow pane instead of running
        // past its edge.
        Rectangle {
            objectName: "DiffActionBar"
            Layout.fillWidth: true
            Layout.preferredHeight: bar.implicitHeight + 16
            color: KestruneTheme.faded(root.pal.panel, 0.94)
            Hairline { anchors.top: parent.top; width: parent.width }
            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Flow {
                    id: actions
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredHeight: implicitHeight
                    spacing: 8
                    Button {
                        objectName: "DiffMergeBack"
                        text: "Merge back"
                        enabled: root.controller.isWorktreeReview
                        onClicked: root.controller.openMergeSheet()
                    }
                    Button {
                        objectName: "DiffDiscard"
                        text: "Discard"
                        enabled: root.controller.isWorktreeReview
                        onClicked: root.controller.requestDiscard()
                    }
                    Button {
                        objectName: "DiffReviewDiff"
                        text: "Review diff"
                        enabled: root.controller.isWorktreeReview && !root.controller.reviewBusy
                        ToolTip.text: "Send the current changes to the agent for review"
                        ToolTip.visible: hovered
                        ToolTip.delay: KestruneTheme.toolTipDelay
                        onClicked: root.controller.reviewLocalDiff()
                    }
                    Button {
                        objectName: "DiffCreatePR"
                        visible: root.controller.hasForge
                        text: "Create PR"
                        enabled: root.controller.branch.length > 0 && root.controller.hasRemote
                        ToolTip.text: root.controller.hasRemote ? "Push branch and open a pull request" : "No git remote"
                        ToolTip.visible: hovered
                        ToolTip.delay: KestruneTheme.toolTipDelay
                        onClicked: root.controller.preparePR()
                    }
                    Button {
                        objectName: "DiffAddressComments"
                        visible: root.controller.hasForge
                        text: "Address review comments"
                        enabled: root.controller.branch.length > 0 && root.controller.hasRemote && !root.controller.reviewBusy
                        ToolTip.text: root.controller.hasRemote ? "Fetch unresolved PR review comments and send them to the agent" : "No git remote"
                        ToolTip.visible: hovered
                        ToolTip.delay: KestruneTheme.toolTipDelay
                        onClicked: root.controller.addressReviewComments()
                    }
                    Button {
                        objectName: "DiffReviewPR"
                        visible: root.controller.hasForge
                        text: "Review PR"
                        enabled: root.controller.branch.length > 0 && root.controller.hasRemote && !root.controller.reviewBusy
                        ToolTip.text: root.controller.hasRemote ? "Have the agent review the open PR and post comments" : "No git remote"
                        ToolTip.visible: hovered
                        ToolTip.delay: KestruneTheme.toolTipDelay
                        onClicked: root.controller.reviewPR()
                    }
                    BusyIndicator {
                        visible: root.controller.hasForge && root.controller.reviewBusy
                        running: visible
                        width: 16
                        height: 16
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
                    // The notice and the count keep to a third of the bar; the buttons get the rest.
                    Layout.maximumWidth: Math.min(360, bar.width / 3)
                    spacing: 2
                    Label {
                        objectName: "DiffReviewNotice"
                        visible: text.length > 0
                        text: root.controller.reviewNotice
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        font: KestruneTheme.fonts.body(11)
                        color: root.controller.reviewNoticeIsError ? root.st.error : root.pal.muted
                    }
                    Label {
                        objectName: "DiffFileCount"
                        Layout.alignment: Qt.AlignRight
                        text: root.controller.fileCount + (root.controller.fileCount === 1 ? " file" : " files")
                        font: KestruneTheme.fonts.body(11)
                        color: root.pal.muted
                    }
                }
            }
        }
    }

    // Keeps the current hunk in view, centred.
    function scrollToCurrent() {
        const row = controller.currentHunkRow
        if (row < 0 || !list.visible) return
        const from = list.contentY
        list.positionViewAtIndex(row, ListView.Center)
        const to = list.contentY
        if (reduceMotion || from === to) return
        list.contentY = from
        scrollAnimation.from = from
        scrollAnimation.to = to
        scrollAnimation.restart()
    }
    readonly property int currentRow: controller.currentHunkRow
    onCurrentRowChanged: Qt.callLater(scrollToCurrent)

    // The merge sheet.
    Popup {
        objectName: "DiffMergeSheet"
        visible: root.controller.showMergeSheet
        onClosed: root.controller.showMergeSheet = false
        modal: true
        anchors.centerIn: parent
        padding: 16
        background: Rectangle { color: root.pal.backdrop; radius: 8; border.color: root.pal.border }
        ColumnLayout {
            spacing: 12
            Label { text: "Merge back"; font: KestruneTheme.fonts.body(16, Font.DemiBold); color: root.pal.textPrimary }
            TextArea {
                objectName: "DiffCommitMessage"
                Layout.preferredWidth: 420
                Layout.preferredHeight: 80
                text: root.controller.commitMessage
                onTextChanged: if (text !== root.controller.commitMessage) root.controller.commitMessage = text
                font: KestruneTheme.fonts.mono(13)
                color: root.pal.textPrimary
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                background: Rectangle { color: root.pal.elevated; radius: 4; border.color: root.pal.border }
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: "Cancel"; onClicked: root.controller.showMergeSheet = false }
                Button { objectName: "DiffCommit"; text: "Commit"; onClicked: root.controller.performMerge() }
            }
            Shortcut { sequences: ["Meta+Return", "Meta+Enter"]; enabled: root.controller.showMergeSheet; onActivated: root.controller.performMerge() }
        }
    }

    // Discard asks first: it removes the worktree and deletes the branch.
    Popup {
        objectName: "DiffDiscardConfirm"
        visible: root.controller.confirmingDiscard
        onClosed: if (root.controller.confirmingDiscard) root.controller.cancelDiscard()
        modal: true
        anchors.centerIn: parent
        padding: 16
        background: Rectangle { color: root.pal.backdrop; radius: 8; border.color: root.pal.border }
        ColumnLayout {
            spacing: 12
            Label { text: "Discard this worktree?"; font: KestruneTheme.fonts.body(16, Font.DemiBold); color: root.pal.textPrimary }
            Label {
                Layout.preferredWidth: 420
                wrapMode: Text.Wrap
                text: "This removes the worktree and deletes branch " + root.controller.branch + ". Its changes are lost."
                font: KestruneTheme.fonts.body(12)
                color: root.pal.muted
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { objectName: "DiffDiscardCancel"; text: "Cancel"; onClicked: root.controller.cancelDiscard() }
                Button { objectName: "DiffDiscardConfirmButton"; text: "Discard"; onClicked: root.controller.confirmDiscard() }
            }
        }
    }

    // The pull-request sheet: the form, then the created pull request's address.
    Popup {
        id: prSheet
        objectName: "DiffPRSheet"
        visible: root.controller.showPRSheet
        onClosed: root.controller.showPRSheet = false
        modal: true
        anchors.centerIn: parent
        padding: 16
        closePolicy: root.controller.prSubmitting ? Popup.NoAutoClose : Popup.CloseOnEscape
        readonly property bool created: root.controller.prURL.length > 0
        background: Rectangle { color: root.pal.backdrop; radius: 8; border.color: root.pal.border }
        // Laid out only while shown: the pane opens as fast without it.
        contentItem: Loader {
            active: prSheet.visible
            sourceComponent: Component {
                ColumnLayout {
                    spacing: 12
                    Label { text: "Create pull request"; font: KestruneTheme.fonts.body(16, Font.DemiBold); color: root.pal.textPrimary }

                    // Result
                    Label {
                        visible: prSheet.created
                        text: "Pull request created"
                        font: KestruneTheme.fonts.body(12)
                        color: root.st.running
                    }
                    TextEdit {
                        objectName: "DiffPRAddress"
                        visible: prSheet.created
                        Layout.preferredWidth: 420
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: root.controller.prURL
                        font: KestruneTheme.fonts.mono(13)
                        color: root.pal.muted
                    }
                    RowLayout {
                        visible: prSheet.created
                        Layout.preferredWidth: 420
                        Button { objectName: "DiffPROpen"; text: "Open"; onClicked: root.controller.openPRURL() }
                        Button { objectName: "DiffPRCopy"; text: "Copy"; onClicked: root.controller.copyPRURL() }
                        Item { Layout.fillWidth: true }
                        Button { objectName: "DiffPRDone"; text: "Done"; onClicked: root.controller.showPRSheet = false }
                    }

                    // Form
                    Label {
                        objectName: "DiffPRRoute"
                        visible: !prSheet.created
                        text: root.controller.prRoute
                        font: KestruneTheme.fonts.body(12)
                        color: root.pal.muted
                    }
                    TextField {
                        objectName: "DiffPRTitle"
                        visible: !prSheet.created
                        Layout.preferredWidth: 420
                        placeholderText: "Title"
                        text: root.controller.prTitle
                        onTextChanged: if (text !== root.controller.prTitle) root.controller.prTitle = text
                    }
                    TextField {
                        objectName: "DiffPRBase"
                        visible: !prSheet.created
                        Layout.preferredWidth: 420
                        placeholderText: "Base branch"
                        text: root.controller.prBase
                        onTextChanged: if (text !== root.controller.prBase) root.controller.prBase = text
                    }
                    ScrollView {
                        visible: !prSheet.created
                        Layout.preferredWidth: 420
                        Layout.preferredHeight: 140
                        TextArea {
                            objectName: "DiffPRBody"
                            text: root.controller.prBody
                            onTextChanged: if (text !== root.controller.prBody) root.controller.prBody = text
                            font: KestruneTheme.fonts.mono(13)
                            color: root.pal.textPrimary
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            background: Rectangle { color: root.pal.elevated; radius: 4; border.color: root.pal.border }
                        }
                    }
                    Label {
                        objectName: "DiffPRError"
                        visible: !prSheet.created && text.length > 0
                        Layout.preferredWidth: 420
                        wrapMode: Text.Wrap
                        text: root.controller.prError
                        font: KestruneTheme.fonts.body(12)
                        color: root.st.error
                    }
                    RowLayout {
                        visible: !prSheet.created
                        Layout.preferredWidth: 420
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "DiffPRCancel"
                            text: "Cancel"
                            enabled: !root.controller.prSubmitting
                            onClicked: root.controller.showPRSheet = false
                        }
                        BusyIndicator {
                            visible: root.controller.prSubmitting
                            running: visible
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        Button {
                            objectName: "DiffPRSubmit"
                            text: "Push && Create"  // "&&" shows one ampersand, not a mnemonic
                            enabled: root.controller.canSubmitPR
                            onClicked: root.controller.submitPR()
                        }
                    }
                    Shortcut {
                        sequences: ["Meta+Return", "Meta+Enter"]
                        enabled: root.controller.showPRSheet
                        onActivated: {
                            if (prSheet.created) root.controller.showPRSheet = false
                            else if (root.controller.canSubmitPR) root.controller.submitPR()
                        }
                    }
                }
            }
        }
    }
}
