#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPalette>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "ShellTestApp.h"
#include "Shell/KestruneApp.h"
#include "Shell/ThemedRoot.h"

namespace kestrune {
namespace {

TEST(ApplicationWindows, MainWindowHostsTheThemedRootWithItsState) {
    testing::shellApp();
    KestruneApp::openMainWindow(std::nullopt, false);
    auto* w = KestruneApp::window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Dranvel — dev");
    auto* root = qobject_cast<ThemedRootView*>(w->centralWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->persistsState());
    EXPECT_FALSE(root->launchesProcesses());
    EXPECT_GE(w->minimumWidth(), 920);
    EXPECT_GE(w->minimumHeight(), 560);
    EXPECT_EQ(&root->model(), &KestruneApp::themeModel());

    // A state handed in is the window's own: it is not saved.
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    auto* second = qobject_cast<ThemedRootView*>(KestruneApp::window()->centralWidget());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->persistsState());
    ASSERT_TRUE(second->state());
    EXPECT_EQ(*second->state(), WorkspaceState::preview());
    KestruneApp::window()->close();
}

TEST(ApplicationWindows, SettingsWindowIsKeptAndShownAgain) {
    testing::shellApp();
    KestruneApp::openSettingsWindow();
    QWidget* first = KestruneApp::settingsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Settings");
    EXPECT_NE(qobject_cast<ThemedSettingsRoot*>(first), nullptr);
    first->close();
    EXPECT_FALSE(first->isVisible());
    KestruneApp::openSettingsWindow();
    EXPECT_EQ(KestruneApp::settingsWindow(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();
}

TEST(ApplicationWindows, AppearanceModeDecidesThePaletteOfOpenWindows) {
    testing::shellApp();
    auto& model = KestruneApp::themeModel();
    KestruneApp::openSettingsWindow();
    auto* root = qobject_cast<ThemedRoot*>(KestruneApp::settingsWindow());
    ASSERT_NE(root, nullptr);

    auto windowColor = [&] { return root->palette().color(QPalette::Window); };
    auto expected = [&](bool dark) { return themeColor(model.themePair().resolved(dark).palette.background); };

    model.setAppearanceMode(AppearanceMode::dark);
    EXPECT_EQ(windowColor(), expected(true));
    EXPECT_EQ(kestruneTheme(root), model.themePair().resolved(true));
    EXPECT_EQ(root->palette().color(QPalette::Highlight), themeColor(model.theme().palette.accent));

    // "light" stays light whatever the system uses.
    model.setAppearanceMode(AppearanceMode::light);
    model.setSystemIsDark(true);
    EXPECT_EQ(windowColor(), expected(false));

    // "system" follows the system.
    model.setAppearanceMode(AppearanceMode::system);
    model.setSystemIsDark(false);
    EXPECT_EQ(windowColor(), expected(false));
    model.setSystemIsDark(true);
    EXPECT_EQ(windowColor(), expected(true));
    root->close();
}

}  // namespace
}  // namespace kestrune
