#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, KeybindRowsShowNamesAndShortcutsWhole) {
    // At the window's own size, and at a UI scale of 1.4 in it and maximised.
    // The window is opened at the scale, as the app starts with it.
    const std::vector<std::pair<double, int>> cases{{1.0, 0}, {1.4, 0}, {1.4, 1600}};
    for (const auto& [scale, width] : cases) {
        KestruneTheme theme = model->theme();
        theme.typography.uiScale = scale;
        model->setTheme(theme);
        open(SettingsPanel::keyBindings, {});
        if (width) window->resize(width, 1000);
        settle();
        SCOPED_TRACE("scale " + std::to_string(scale) + ", width " + std::to_string(window->width()));
        int rows = 0;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* at) {
            if (at->objectName().startsWith("KeyBindingRow_")) {
                ++rows;
                QQuickItem* name = at->childItems().value(0);
                ASSERT_NE(name, nullptr);
                EXPECT_FALSE(name->property("truncated").toBool()) << name->property("text").toString().toStdString();
                QQuickItem* field = within(at, "ShortcutField_" + at->objectName().mid(14));
                ASSERT_NE(field, nullptr);
                const double room = field->width() - field->property("leftPadding").toDouble() -
                                    field->property("rightPadding").toDouble();
                EXPECT_LE(field->property("contentWidth").toDouble(), room)
                    << field->property("text").toString().toStdString();
                return;
            }
            for (QQuickItem* child : at->childItems()) visit(child);
        };
        visit(window->contentItem());
        EXPECT_EQ(rows, int(allKeyBindingActions().size()));
    }
}

// The launch-profile table is wider than the page: its scroll bar is shown, and dragging it
// brings a profile's last buttons into the page.

TEST_F(SettingsWindowTest, RecordingAShortcutByPressingKeys) {
    click(item("SettingsSidebarRow_Keybinds"));
    click(item("RecordShortcut_newTab"));
    EXPECT_EQ(controller->keybindings()->recordingAction(), "newTab");
    key(Qt::Key_G, Qt::MetaModifier);
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTab), "cmd+g");
    key(Qt::Key_B, Qt::ControlModifier);
    key(Qt::Key_C);
    // Only the last two strokes are kept, and each one is saved at once.
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTab), "ctrl+b c");
    EXPECT_EQ(KeyBindingStore::load().shortcutText(KeyBindingAction::newTab), "ctrl+b c");
    QQuickItem* row = item("KeyBindingRow_newTab");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(byText(row, "Save"), nullptr);
    click(item("SaveRecording_newTab"));
    EXPECT_FALSE(controller->keybindings()->isRecording());
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::newTab), "ctrl+b c");

    // Escape ends a recording and puts back what was there before.
    click(item("RecordShortcut_closeTab"));
    key(Qt::Key_J, Qt::AltModifier);
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::closeTab), "opt+j");
    key(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(controller->keybindings()->isRecording());
    EXPECT_FALSE(model->keyBindings().customShortcuts.count(KeyBindingAction::closeTab));
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::closeTab), "cmd+shift+w");

    // Leaving the page ends the recording: later keys are typed, not recorded.
    click(item("RecordShortcut_nextTab"));
    key(Qt::Key_Y, Qt::MetaModifier);
    click(item("SettingsSidebarRow_Appearance"));
    EXPECT_FALSE(controller->keybindings()->isRecording());
    EXPECT_FALSE(model->keyBindings().customShortcuts.count(KeyBindingAction::nextTab));
    key(Qt::Key_Q);
    EXPECT_FALSE(model->keyBindings().customShortcuts.count(KeyBindingAction::nextTab));

    // So does hiding the window.
    click(item("SettingsSidebarRow_Keybinds"));
    click(item("RecordShortcut_nextTab"));
    window->hide();
    settle();
    EXPECT_FALSE(controller->keybindings()->isRecording());
}

// A recorded chord another action holds is not taken: the page names the holder, and the
// binding keeps what it had.
TEST_F(SettingsWindowTest, RecordingRefusesAChordAnotherActionHolds) {
    auto held = KeybindingsPageController::heldChords();
    KeybindingsPageController::heldChords() = [] {
        return std::vector<std::pair<std::string, KeyBindingShortcut>>{{"Launch", *KeyBindingShortcut::parse("cmd+k")}};
    };
    click(item("SettingsSidebarRow_Keybinds"));
    click(item("RecordShortcut_newTerminal"));
    auto* page = controller->keybindings();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::string refusal;
    } cases[] = {
        {Qt::Key_W, Qt::MetaModifier | Qt::AltModifier, "Alt+Super+W is taken by Close pane"},
        {Qt::Key_K, Qt::MetaModifier, "Super+K is taken by Launch"},
        {Qt::Key_3, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+3 is taken by Select workspace 3"},
        // What a desktop takes first answers to nothing here; its Linux chord is held.
        {Qt::Key_3, Qt::MetaModifier, "Super+3 is taken by the desktop (GNOME: Switch to application 3)"},
        {Qt::Key_O, Qt::MetaModifier, "Super+O is taken by the desktop (GNOME: Orientation lock)"},
        {Qt::Key_T, Qt::MetaModifier, "Super+T is taken by the desktop (KDE Plasma: Toggle Tiles Editor)"},
        {Qt::Key_Q, Qt::MetaModifier, "Super+Q is taken by the desktop (KDE Plasma: Show Activity Switcher)"},
        {Qt::Key_F4, Qt::AltModifier, "Alt+F4 is taken by the desktop (GNOME: Close window)"},
        {Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+O is taken by Open workspace"},
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+T is taken by New tab"},
    };
    for (const auto& c : cases) {
        key(c.key, c.modifiers);
        EXPECT_EQ(page->recordingRefusal().toStdString().rfind(c.refusal, 0), 0u) << page->recordingRefusal().toStdString();
        EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTerminal), "cmd+opt+t");
        QQuickItem* shown = item("RecordingRefusal");
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
    }
    // A free chord is taken, and the refusal goes.
    key(Qt::Key_G, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTerminal), "cmd+opt+g");
    EXPECT_EQ(page->recordingRefusal(), "");
    click(item("SaveRecording_newTerminal"));
    KeybindingsPageController::heldChords() = held;
}

// The fields and the search speak the names on a Linux keyboard; the file keeps its own.
TEST_F(SettingsWindowTest, ShortcutFieldsAndSearchUseLinuxKeyNames) {
    click(item("SettingsSidebarRow_Keybinds"));
    ASSERT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTerminal), "cmd+opt+t");
    EXPECT_EQ(item("ShortcutField_newTerminal")->property("text").toString(), "super+alt+t");
    const std::string everyAction = std::to_string(allKeyBindingActions().size()) + " actions";
    EXPECT_EQ(item("KeyBindingSummary")->property("text").toString().toStdString(), everyAction);
    type(item("SettingsSearchText"), "super+alt+t");
    EXPECT_NE(item("KeyBindingRow_newTerminal"), nullptr) << "searching by the Linux name found nothing";
    EXPECT_EQ(item("KeyBindingRow_closeTab"), nullptr);
    // The count says how many of them the search shows.
    std::function<int(QQuickItem*)> rowsShown = [&](QQuickItem* at) {
        if (!at || !at->isVisible()) return 0;
        int n = at->objectName().startsWith("KeyBindingRow_") ? 1 : 0;
        for (QQuickItem* child : at->childItems()) n += rowsShown(child);
        return n;
    };
    const int shown = rowsShown(window->contentItem());
    EXPECT_GT(shown, 0);
    EXPECT_LT(size_t(shown), allKeyBindingActions().size());
    EXPECT_EQ(item("KeyBindingSummary")->property("text").toString().toStdString(),
              std::to_string(shown) + " of " + everyAction);
    click(item("SettingsSidebarRow_Keybinds"));  // clears the search

    // A stroke a desktop takes first shows the chord it answers to, and is found by it.
    ASSERT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTab), "cmd+t");
    EXPECT_EQ(item("ShortcutField_newTab")->property("text").toString(), "ctrl+shift+t");
    EXPECT_EQ(item("ShortcutField_openWorkspace")->property("text").toString(), "ctrl+shift+o");
    type(item("SettingsSearchText"), "ctrl+shift+o");
    EXPECT_NE(item("KeyBindingRow_openWorkspace"), nullptr);
    click(item("SettingsSidebarRow_Keybinds"));

    QQuickItem* field = item("ShortcutField_openWorkspace");
    click(field);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("super+alt+y")) QTest::keyClick(window, c);
    settle();
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::openWorkspace), "cmd+opt+y");
    click(item("ShortcutField_newTab"));
    EXPECT_EQ(field->property("text").toString(), "super+alt+y");

    // A typed chord a desktop takes first is refused as a pressed one is, naming the desktop, and
    // never stored to answer at another chord than the one typed.
    click(field);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("super+o")) QTest::keyClick(window, c);
    settle();
    EXPECT_EQ(controller->keybindings()->typedRefusal().toStdString().rfind(
                  "Super+O is taken by the desktop (GNOME: Orientation lock)", 0),
              0u)
        << controller->keybindings()->typedRefusal().toStdString();
    // Not stored: it would answer at Ctrl+Shift+O, not at the chord typed.
    EXPECT_NE(model->keyBindings().customShortcuts.at(KeyBindingAction::openWorkspace), "cmd+o");
    ASSERT_NE(item("RecordingRefusal"), nullptr);
    EXPECT_TRUE(item("RecordingRefusal")->isVisible());
    // A free one typed after it is taken, and the refusal goes.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("super+alt+u")) QTest::keyClick(window, c);
    settle();
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::openWorkspace), "cmd+opt+u");
    EXPECT_EQ(controller->keybindings()->typedRefusal(), "");
}

TEST_F(SettingsWindowTest, TypedShortcutsShowLinuxKeycapsAndConflicts) {
    click(item("SettingsSidebarRow_Keybinds"));
    QQuickItem* field = item("ShortcutField_openWorkspace");
    ASSERT_NE(field, nullptr);
    click(field);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("Ctrl+Shift+T")) QTest::keyClick(window, c);
    settle();
    // Spelt differently, parsed the same as the chord New tab answers at: both actions conflict.
    EXPECT_EQ(item("ShortcutStatus_openWorkspace")->property("text").toString(), "Conflict");
    EXPECT_EQ(item("ShortcutStatus_newTab")->property("text").toString(), "Conflict");
    QQuickItem* row = item("KeyBindingRow_newTab");
    EXPECT_NE(testing::findItem(row, "Keycap"), nullptr);
    EXPECT_EQ(testing::findItem(row, "Keycap")->property("modelData").toString(), "Ctrl+Shift+T");
    click(item("KeyBindingFilter_Conflicts"));
    EXPECT_EQ(item("KeyBindingSummary")->property("text").toString(), "2 conflicts");
    EXPECT_EQ(item("KeyBindingSection_Panes"), nullptr);

    pick("KeyBindingPresetPicker", "Vim");
    EXPECT_EQ(subtitle(), "Vim preset");
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::openWorkspace), "ctrl+shift+t");
    click(item("KeyBindingsResetButton"));
    EXPECT_EQ(subtitle(), "Native preset");
    EXPECT_TRUE(model->keyBindings().customShortcuts.empty());
    EXPECT_NE(item("KeyBindingsEmptyState"), nullptr);  // the conflicts filter is empty now
}

// A binding typed onto a chord a desktop keeps for itself never fires: its row says whose it is.
TEST_F(SettingsWindowTest, ABindingADesktopTakesIsMarkedAsTheDesktops) {
    click(item("SettingsSidebarRow_Keybinds"));
    QQuickItem* field = item("ShortcutField_newTerminal");
    ASSERT_NE(field, nullptr);
    click(field);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("ctrl+alt+t")) QTest::keyClick(window, c);
    settle();
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::newTerminal), "opt+ctrl+t");
    QQuickItem* status = item("ShortcutStatus_newTerminal");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), "Desktop");
    QQuickItem* row = item("KeyBindingRow_newTerminal");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("statusDetail").toString(),
              "Taken by the desktop first (KDE Plasma: Konsole), so it never reaches Kestrune");
    // The default again is Kestrune's own.
    click(item("ClearShortcut_newTerminal"));
    EXPECT_EQ(item("ShortcutStatus_newTerminal")->property("text").toString(), "OK");
}

TEST_F(SettingsWindowTest, KeyBindingFilesRoundTripAndADamagedImportChangesNothing) {
    click(item("SettingsSidebarRow_Keybinds"));
    KeyBindingPreferences prefs;
    prefs.profile = KeyBindingProfile::tmux;
    prefs.setShortcut(" ctrl+g ", KeyBindingAction::newTerminal);
    model->setKeyBindings(prefs);
    auto folder = testing::makeTempDir("keys");
    click(item("KeyBindingsExportButton"));
    chooseInPanel(folder / "keys.json");
    model->setKeyBindings({});

    testing::writeFile(folder / "broken.json", "{\"profile\": 7");
    click(item("KeyBindingsImportButton"));
    chooseInPanel(folder / "broken.json");
    EXPECT_EQ(controller->alertTitle(), "Keybindings failed");
    EXPECT_EQ(model->keyBindings(), KeyBindingPreferences{});
    QQuickItem* ok = byText(window->contentItem(), "OK");
    click(ok);
    EXPECT_FALSE(controller->hasAlert());

    click(item("KeyBindingsImportButton"));
    chooseInPanel(folder / "keys.json");
    EXPECT_EQ(model->keyBindings().profile, KeyBindingProfile::tmux);
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::newTerminal), "ctrl+g");
}

TEST(KeyBindingFilterTest, SummariesAndTokens) {
    KeyBindingPreferences prefs;
    EXPECT_EQ(summary(KeyBindingFilter::all, prefs), "29 actions");
    EXPECT_EQ(summary(KeyBindingFilter::modified, prefs), "0 modified");
    prefs.setShortcut("", KeyBindingAction::newTab);  // an empty entry is no override
    EXPECT_EQ(summary(KeyBindingFilter::modified, prefs), "0 modified");
    EXPECT_EQ(shortcutTokens("cmd+t, cmd+shift+w"), (std::vector<std::string>{"cmd+t", "cmd+shift+w"}));
    EXPECT_EQ(shortcutTokens("ctrl+b c"), (std::vector<std::string>{"ctrl+b", "c"}));
    EXPECT_TRUE(shortcutTokens("").empty());
}

}  // namespace
}  // namespace kestrune
