/*
 * Loads a small QML object whose properties are bound to the KestruneTheme singleton and checks
 * the values that arrive there. Control flows from ThemeModel through ThemeSingleton's
 * themeChanged to the bindings, so a changed property shows that the whole chain works. A model
 * reaches the singleton either through setApplicationModel, set before the engine creates it, or
 * later through setModel. Without a model the singleton serves the dark control room theme.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <memory>

#include "AppFixture.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

// Goes through the same float conversion a QColor needs, so exact comparison with the colours read
// back from QML is possible.
QColor rgba(const KestruneTheme::RGBA& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// A QML object whose properties read the theme the way views do.
std::unique_ptr<QObject> reader(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kestrune
        QtObject {
            property color accent: KestruneTheme.palette.accent
            property color background: KestruneTheme.palette.background
            property color running: KestruneTheme.status.running
            property real headerGlass: KestruneTheme.surfaces.headerGlass
            property int starCount: KestruneTheme.space.starCount
            property font title: KestruneTheme.fonts.body(13, Font.DemiBold)
            property color capsule: KestruneTheme.faded(KestruneTheme.palette.elevated, 0.72)
            property real gap: KestruneTheme.spacing.s
            property real corner: KestruneTheme.radii.medium
            property bool dark: KestruneTheme.isDark
        })", QUrl());
    // The created object has no parent and belongs to the caller. It needs the engine, so tests
    // declare the engine first and it is destroyed last.
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

class ThemeSingletonTest : public ::testing::Test {
protected:
    void SetUp() override { testing::app(); }
    testing::ScratchDefaults scratch;
};

TEST_F(ThemeSingletonTest, WithoutAModelViewsReadTheControlRoomDarkTheme) {
    QQmlEngine engine;
    auto object = reader(engine);
    ASSERT_TRUE(object);
    const auto& dark = ThemePair::controlRoom().dark;
    EXPECT_EQ(object->property("accent").value<QColor>(), rgba(dark.palette.accent));
    EXPECT_EQ(object->property("running").value<QColor>(), rgba(dark.status.running));
    EXPECT_DOUBLE_EQ(object->property("headerGlass").toDouble(), dark.surfaces.headerGlass);
    EXPECT_EQ(object->property("starCount").toInt(), int(dark.space.starCount));
    EXPECT_EQ(object->property("gap").toDouble(), 8);
    EXPECT_EQ(object->property("corner").toDouble(), 11);
    QColor capsule = object->property("capsule").value<QColor>();
    // faded multiplies the colour's own opacity by 0.72 instead of replacing it. The tolerance
    // covers the rounding of alpha inside QColor.
    EXPECT_NEAR(capsule.alphaF(), dark.palette.elevated.opacity * 0.72, 0.01);
}

TEST_F(ThemeSingletonTest, FollowsTheModelsAppearanceAndIgnoresTheSameTheme) {
    ThemeModel model({}, false);
    model.setAppearanceMode(AppearanceMode::dark);
    QQmlEngine engine;
    ThemeSingleton::setApplicationModel(&model);
    auto object = reader(engine);
    // The singleton took the application model when the reader first used it. Clearing the global
    // afterwards leaves this engine's model alone and keeps it from reaching engines made later.
    ThemeSingleton::setApplicationModel(nullptr);
    ASSERT_TRUE(object);
    ThemeSingleton* theme = ThemeSingleton::of(engine);
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->model(), &model);
    EXPECT_TRUE(object->property("dark").toBool());

    QSignalSpy changes(theme, &ThemeSingleton::themeChanged);
    model.setAppearanceMode(AppearanceMode::light);
    // One switch of appearance must give one notification, although many bindings depend on it.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(object->property("background").value<QColor>(), rgba(model.themePair().light.palette.background));
    EXPECT_NE(object->property("background").value<QColor>(), rgba(model.themePair().dark.palette.background));
    EXPECT_FALSE(object->property("dark").toBool());

    // The same theme again redraws nothing.
    model.setThemePair(model.themePair());
    // Tries both routes with an equal theme, through the model and directly, and the count must
    // stay at 1.
    theme->setTheme(model.theme());
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ThemeSingletonTest, OnlyFontSizesScaleWithTheUIScale) {
    ThemeModel model({}, false);
    QQmlEngine engine;
    auto object = reader(engine);
    ASSERT_TRUE(object);
    ThemeSingleton* theme = ThemeSingleton::of(engine);
    theme->setModel(&model);
    EXPECT_EQ(object->property("title").value<QFont>().pixelSize(), 13);
    EXPECT_EQ(object->property("title").value<QFont>().weight(), QFont::DemiBold);

    KestruneTheme scaled = model.theme();
    scaled.typography.uiScale = 1.25;
    model.setTheme(scaled);
    // 13 times 1.25 is 16.25, while the spacing below stays at 8 because the scale applies to
    // fonts alone.
    EXPECT_EQ(object->property("title").value<QFont>().pixelSize(), 16);  // 16.25 on whole pixels
    EXPECT_EQ(object->property("gap").toDouble(), 8);

    // A model that goes away leaves the default theme, not a dangling one.
    auto gone = std::make_unique<ThemeModel>(ThemeModel::Values{}, false);
    // Scaled as well, so the title falling back from 16 to 13 pixels shows that the bindings were
    // re-evaluated when the model was destroyed.
    gone->setTheme(scaled);
    theme->setModel(gone.get());
    gone.reset();
    EXPECT_EQ(theme->model(), nullptr);
    EXPECT_EQ(theme->theme(), ThemePair::controlRoom().dark);
    EXPECT_EQ(object->property("title").value<QFont>().pixelSize(), 13);
}

}  // namespace
}  // namespace kestrune
