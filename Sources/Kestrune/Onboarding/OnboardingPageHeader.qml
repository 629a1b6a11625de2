import QtQuick
import Kestrune

// The title and lede at the top of the set-up and ready pages.
Column {
    id: root
    required property string title
    required property string lede
    spacing: 8
    Text {
        objectName: "OnboardingPageTitle"
        Accessible.role: Accessible.Heading
        Accessible.name: text
        text: root.title
        font: KestruneTheme.fonts.display(24, Font.DemiBold)
        color: KestruneTheme.palette.textPrimary
    }
    Text {
        width: root.width
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        text: root.lede
        wrapMode: Text.WordWrap
        font: KestruneTheme.fonts.body(13)
        color: KestruneTheme.palette.textSecondary
    }
}
