/*
 * Drives the terminal page of the settings window with clicks and reads the outcome from the
 * model, each step starting from the theme the step before it left.
 */
#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, TerminalTilesAndEdits) {
    click(item("SettingsSidebarRow_Terminal"));
    click(item("TerminalPresetTile_catppuccin"));
    EXPECT_EQ(model->terminalThemePair(), TerminalThemePair::catppuccin());
    EXPECT_EQ(subtitle(), "Catppuccin");
    click(item("SettingsDisclosure_Terminal"));
    QQuickItem* opacity = testing::findItem(item("TerminalOpacitySlider"), "SettingsSlider");
    // A press one pixel from the left edge lands at the slider's low end, which is 0.2 and not 0.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, opacity->mapToScene(QPointF(1, opacity->height() / 2)).toPoint());
    settle();
    EXPECT_DOUBLE_EQ(model->terminalTheme().opacity, 0.2);
    EXPECT_EQ(model->terminalTheme().id, "custom");
    EXPECT_EQ(model->terminalThemePair().light, TerminalThemePair::catppuccin().light);
    click(item("TerminalResetButton"));
    EXPECT_EQ(model->terminalThemePair(), TerminalThemePair::controlRoom());
}

}  // namespace
}  // namespace kestrune
