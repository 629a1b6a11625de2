import QtQuick
import QtQuick.Layouts
import Kestrune

// The page of a panel whose settings are not built yet: it names the page.
ColumnLayout {
    id: root
    required property string pageTitle
    objectName: "SettingsPlaceholder"
    spacing: 8
    SettingsSection {
        title: root.pageTitle
        subtitle: "The " + root.pageTitle + " settings are not available in this version yet."
    }
}
