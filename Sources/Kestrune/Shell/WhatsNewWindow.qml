import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The release notes of the versions new to this user, newest first, each highlight with its
// symbol; "Continue" closes the window.
ApplicationWindow {
    id: window
    // [{ version, highlights: [{ symbol, title, detail }] }]
    required property var notes
    // The running build's version.
    property string version: ""

    objectName: "WhatsNewWindow"
    title: "What's New"
    width: 460
    height: 560
    minimumWidth: 460
    maximumWidth: 460
    minimumHeight: 560
    maximumHeight: 560
    flags: Qt.Dialog
    color: KestruneTheme.palette.backdrop
    ThemedPalette { target: window }

    // Escape and Ctrl+W close it (KDE Plasma takes Super+W for its overview).
    Shortcut {
        sequences: ["Escape", "Ctrl+W"]
        onActivated: window.close()
    }
    // "Continue" is the default button: Return presses it.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: continueButton.clicked()
    }

    ThemedRoot {
        objectName: "WhatsNewView"
        anchors.fill: parent
        color: KestruneTheme.palette.backdrop

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Column {
                spacing: 4
                topPadding: 32
                bottomPadding: 18
                Layout.fillWidth: true
                Text {
                    objectName: "WhatsNewTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "What's New"
                    font: KestruneTheme.fonts.display(24, Font.Bold)
                    color: KestruneTheme.palette.textPrimary
                }
                Text {
                    objectName: "WhatsNewSubtitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    // The newest of the notes shown.
                    text: window.notes.length > 0 && window.notes[0].version !== "" ? "Kestrune " + window.notes[0].version
                                                                                   : "Kestrune"
                    font: KestruneTheme.fonts.body(13, Font.Medium)
                    color: KestruneTheme.palette.textSecondary
                }
            }
            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                Column {
                    id: notesColumn
                    x: 24
                    // Torn out of its window (the screenshot scenes), the view loses these ids
                    // before the items that read them.
                    width: scroll ? scroll.availableWidth - 48 : 0
                    spacing: 22
                    bottomPadding: 14
                    Repeater {
                        model: window.notes
                        delegate: Column {
                            id: note
                            required property var modelData
                            width: notesColumn ? notesColumn.width : 0
                            spacing: 12
                            Text {
                                objectName: "WhatsNewVersionLabel"
                                visible: window.notes.length >= 2
                                text: ("Version " + note.modelData.version).toUpperCase()
                                font: KestruneTheme.fonts.body(12, Font.DemiBold)
                                color: KestruneTheme.palette.muted
                            }
                            Repeater {
                                model: note.modelData.highlights
                                delegate: Row {
                                    id: highlight
                                    required property var modelData
                                    width: note.width
                                    spacing: 13
                                    Symbol {
                                        objectName: "WhatsNewSymbol"
                                        name: highlight.modelData.symbol
                                        size: 18
                                        width: 26
                                        height: 22
                                        color: KestruneTheme.palette.accent
                                    }
                                    Column {
                                        width: highlight.width - 39
                                        spacing: 2
                                        Text {
                                            objectName: "WhatsNewHighlightTitle"
                                            width: parent.width
                                            text: highlight.modelData.title
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: KestruneTheme.fonts.body(16, Font.DemiBold)
                                            color: KestruneTheme.palette.textPrimary
                                        }
                                        Text {
                                            objectName: "WhatsNewHighlightDetail"
                                            width: parent.width
                                            text: highlight.modelData.detail
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: KestruneTheme.fonts.body(13)
                                            color: KestruneTheme.palette.textSecondary
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "WhatsNewFooter"
                Layout.fillWidth: true
                implicitHeight: footerRow.implicitHeight + 28
                color: KestruneTheme.palette.panel
                RowLayout {
                    id: footerRow
                    anchors.fill: parent
                    anchors.leftMargin: 24
                    anchors.rightMargin: 24
                    anchors.topMargin: 14
                    anchors.bottomMargin: 14
                    Item { Layout.fillWidth: true }
                    Button {
                        id: continueButton
                        objectName: "WhatsNewContinue"
                        text: "Continue"
                        highlighted: true
                        onClicked: window.close()
                    }
                }
            }
        }
    }
}
