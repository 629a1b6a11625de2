/*
 * Drives the settings window through simulated clicks and keys, then checks what reached the
 * model, the controller and the items on screen. The first two tests are sequences in which each
 * step builds on the state the one before it left, so their order matters. The later two measure
 * legibility: they read colours from live items, turn them into contrast ratios with the helpers
 * in the second namespace block, and repeat that across a change of mode and back.
 */
#include "SettingsWindowFixture.h"

#include <cmath>

#include "DesignSystem/ThemeRendering.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, ThemeCardsEditorsAndBackground) {
    click(item("ThemePresetCard_dracula"));
    EXPECT_EQ(model->themePair(), ThemePair::dracula().aaEnforced());
    EXPECT_EQ(subtitle(), "Dracula");
    EXPECT_EQ(UserDefaults::standard().has("Kestrune.themePair"), true);

    // An edit makes the current theme custom: the App Theme menu offers "Custom", no card is current.
    click(item("SettingsDisclosure_Typography"));
    QQuickItem* scale = testing::findItem(item("UIScaleSlider"), "SettingsSlider");
    ASSERT_NE(scale, nullptr);
    // Two pixels inside the right edge, because a point at the full width already lies outside the
    // item.
    QPointF end = scale->mapToScene(QPointF(scale->width() - 2, scale->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, end.toPoint());
    settle();
    EXPECT_EQ(model->theme().id, "custom");
    EXPECT_GT(model->theme().typography.uiScale, 1.3);
    // The slider edits only the member in use, so the light one must still equal the preset's.
    EXPECT_EQ(model->themePair().light, ThemePair::dracula().aaEnforced().light);  // the other member is kept
    EXPECT_EQ(controller->appearance()->appThemeTitles().front(), "Custom");
    click(item("ThemePresetCard_observatory"));
    EXPECT_EQ(model->theme().id, "observatory");
    EXPECT_NE(controller->appearance()->appThemeTitles().front(), "Custom");

    click(item("SettingsDisclosure_Custom background"));
    // The dim slider exists only in custom mode, so its absence here shows that the next click is
    // what brings it in.
    EXPECT_EQ(item("BackgroundDimSlider"), nullptr);
    click(item("BackgroundMode_1"));
    EXPECT_EQ(model->backgroundMode(), BackgroundMode::custom);
    EXPECT_EQ(item("BackgroundFileName")->property("text").toString(), "None");
    EXPECT_EQ(item("RemoveBackgroundButton"), nullptr);
    QQuickItem* dim = testing::findItem(item("BackgroundDimSlider"), "SettingsSlider");
    ASSERT_NE(dim, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      dim->mapToScene(QPointF(dim->width() - 1, dim->height() / 2)).toPoint());
    settle();
    // The click lands one pixel short of the end yet must give the full 0.8, so the value has to
    // snap or clamp there instead of following the pixel.
    EXPECT_DOUBLE_EQ(model->customBackgroundDim(), 0.8);

    auto folder = testing::makeTempDir("bg");
    // The panel offers every image; the store takes only the kinds it can show.
    testing::writeFile(folder / "drawing.svg", "<svg/>");
    click(item("ChooseBackgroundButton"));
    chooseInPanel(folder / "drawing.svg");
    EXPECT_EQ(controller->alertTitle(), "Unsupported background file");
    EXPECT_FALSE(model->customBackgroundFile().has_value());
    controller->clearAlert();
    // Three letters of text stand in for an image: the file is accepted by its ending, without its
    // content being decoded.
    testing::writeFile(folder / "sky.png", "png");
    click(item("ChooseBackgroundButton"));
    chooseInPanel(folder / "sky.png");
    ASSERT_TRUE(model->customBackgroundFile().has_value());
    EXPECT_TRUE(model->customBackgroundFile()->ends_with(".png"));
    click(item("RemoveBackgroundButton"));
    EXPECT_FALSE(model->customBackgroundFile().has_value());
    // Removing the file does not fall back to another mode; custom stays chosen with no file.
    EXPECT_EQ(model->backgroundMode(), BackgroundMode::custom);

    // The notch switch stores first, then tells the overlay.
    click(item("NotchOverlaySwitch"));
    EXPECT_EQ(notchSeen, std::vector<bool>{false});
}

TEST_F(SettingsWindowTest, ThemeProfilesSaveApplyAndDelete) {
    EXPECT_EQ(item("ThemeProfileNameField")->property("placeholderText").toString(), "Control Room");
    // Nothing was typed, so the profile is saved under the placeholder's name.
    click(item("ThemeProfileSave"));
    EXPECT_EQ(item("ThemeProfileStatus")->property("text").toString(), "Saved Control Room");
    click(item("ThemeProfileSave"));  // the same name replaces in place
    ASSERT_EQ(model->themeProfiles().size(), 1u);
    EXPECT_FALSE(item("ThemeProfileDelete")->isEnabled() == false);

    // Moves away from the saved theme first; otherwise the id check below would hold even if
    // picking the profile did nothing.
    click(item("ThemePresetCard_dracula"));
    pick("ThemeProfilePicker", "Control Room");
    EXPECT_EQ(model->theme().id, "control-room");
    EXPECT_EQ(item("ThemeProfileStatus")->property("text").toString(), "Applied Control Room");

    click(item("ThemeProfileDelete"));
    EXPECT_TRUE(model->themeProfiles().empty());
    EXPECT_EQ(item("ThemeProfileStatus")->property("text").toString(), "Deleted profile");
    EXPECT_FALSE(item("ThemeProfileDelete")->isEnabled());
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is made
// linear before weighting: mid grey, 128 of 255, gives about 0.216, not 0.5.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top, so argument order does not matter. White on black gives 1.05 /
// 0.05 = 21, the highest possible; equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A null item gives an invalid QColor, whose channels read as 0, so contrast() would treat it as
// black.
QColor colorOf(QQuickItem* item, const char* property = "color") {
    return item ? item->property(property).value<QColor>() : QColor();
}

// The standard controls take their colours from the theme, in dark and light alike, and follow
// a change of mode while the window is open.
TEST_F(SettingsWindowTest, StandardControlsFollowTheThemeInEveryMode) {
    // Dark comes twice so that the way back from light is checked too.
    for (const QString& mode : {QString("Dark"), QString("Light"), QString("Dark")}) {
        SCOPED_TRACE(mode.toStdString());
        click(item("SettingsSidebarRow_Appearance"));
        pick("AppearanceModePicker", mode);
        // Read after the pick, since the palette changes with the mode.
        const QColor backdrop = themeColor(model->theme().palette.backdrop);
        QQuickItem* notch = item("NotchOverlaySwitch");
        ASSERT_NE(notch, nullptr);
        EXPECT_GE(contrast(colorOf(notch->property("contentItem").value<QQuickItem*>()), backdrop), 4.5);
        click(item("SettingsSidebarRow_Agents"));
        QQuickItem* check = item("WorktreeDefaultCheck");
        ASSERT_NE(check, nullptr);
        EXPECT_GE(contrast(colorOf(check->property("contentItem").value<QQuickItem*>()), backdrop), 4.5);
        QQuickItem* search = item("SettingsSearchText");
        ASSERT_NE(search, nullptr);
        // Placeholder text is held to 3:1, the labels above to the 4.5:1 that WCAG AA asks of
        // normal text.
        EXPECT_GE(contrast(colorOf(search, "placeholderTextColor"), backdrop), 3.0);
    }
}

// The open file panel's path bar: its folder names stand out from its ground in dark and light,
// and follow a change of mode while it is open.
TEST_F(SettingsWindowTest, TheOpenPanelsPathBarReadsInEveryMode) {
    click(item("SettingsSidebarRow_Data"));
    clickText(QString::fromUtf8("Restore\u2026"));
    ASSERT_TRUE(waitFor([&] { return fileDialog() && fileDialog()->property("visible").toBool(); }));
    // Searches depth first by class name. It is a std::function because a plain lambda cannot call
    // itself by name.
    std::function<QQuickItem*(QQuickItem*)> barUnder = [&](QQuickItem* root) -> QQuickItem* {
        if (root->inherits("QQuickFolderBreadcrumbBar")) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = barUnder(child)) return found;
        return nullptr;
    };
    QQuickItem* bar = nullptr;
    // The predicate also stores the bar it finds, so the pointer is ready once the wait succeeds.
    ASSERT_TRUE(waitFor([&] { return (bar = barUnder(window->contentItem())) != nullptr; }));
    // The folder names are the bar's buttons with a text.
    auto crumbs = [&] {
        // Collected afresh on each call, so no button pointer is kept across a change of mode.
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->inherits("QQuickButton") && !i->property("text").toString().isEmpty()) found.push_back(i);
            for (QQuickItem* child : i->childItems()) walk(child);
        };
        walk(bar);
        return found;
    };
    // The least contrast of a folder name on the bar's ground.
    auto least = [&] {
        const QColor ground = colorOf(bar->property("background").value<QQuickItem*>());
        // With no folder names the result is 0, so an empty bar fails instead of passing
        // unmeasured; otherwise the minimum starts from 21, which no pair exceeds.
        double worst = crumbs().empty() ? 0 : 21;
        for (QQuickItem* crumb : crumbs())
            worst = std::min(worst, contrast(colorOf(crumb->property("contentItem").value<QQuickItem*>()), ground));
        return worst;
    };
    for (AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light, AppearanceMode::dark}) {
        SCOPED_TRACE(mode == AppearanceMode::dark ? "dark" : "light");
        model->setAppearanceMode(mode);
        // Polls because the new colours may arrive some event turns after the mode is set; a
        // failure prints the last contrast.
        EXPECT_TRUE(waitFor([&] { return least() >= 4.5; })) << least();
    }
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !fileDialog()->property("visible").toBool(); }));
}

}  // namespace
}  // namespace kestrune
