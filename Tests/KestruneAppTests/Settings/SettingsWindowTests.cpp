#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

#include "../DesignSystem/AppFixture.h"
#include "../Review/KeyringSupport.h"
#include "../Shell/QuickTestItems.h"
#include "../Remote/SSHTestServer.h"
#include "Platform/SecretStore.h"
#include "Workspace/InstanceRoot.h"
#include "Remote/SSHTunnelManager.h"
#include "Remote/RemoteInstaller.h"
#include "Review/ExecutorStore.h"
#include "Voice/KeychainStore.h"
#include "Workspace/PinnedAgents.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ForgeAccountStore.h"
#include "Settings/KeyBindingFilter.h"
#include "Settings/SettingsController.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Themes/PreferenceStores.h"
#include "Workspace/UpdateChannel.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;

// The real settings window over a preferences model that saves into throwaway defaults.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { open(SettingsPanel::appearance, {}); }
    void TearDown() override {
        if (window) window->close();
        delete window;
        window = nullptr;
        controller.reset();
    }

    void open(SettingsPanel panel, const QString& search) {
        testing::app();
        if (window) TearDown();
        forge = std::make_unique<ForgeAccountStore>(scratch.defaults.get(), "dev.tulvar.Kestrune.forge.test");
        hosts = std::make_unique<RemoteHostStore>(scratch.defaults.get());
        executors = std::make_unique<ExecutorStore>(scratch.defaults.get(), nullptr, secretService);
        model = std::make_unique<ThemeModel>(ThemeModel::storedValues(), true,
                                             ThemeModel::Stores{forge.get(), executors.get(), hosts.get()});
        model->setAppearanceMode(AppearanceMode::dark);
        SettingsServices services;
        services.openURL = [this](const QUrl& url) { opened.push_back(url); };
        services.checkForUpdates = [this] { ++checks; };
        services.automationEnabledChanged = [this](bool on) { automationCalls.push_back(on); };
        services.connectHermes = [this](const std::string& command) { hermesCommands.push_back(command); };
        services.tunnels = &tunnels;
        services.notchOverlayChanged = [this] { notchSeen.push_back(UserDefaults::standard().boolValue("Kestrune.notchOverlay")); };
        controller = std::make_unique<SettingsController>(*model, services, panel, search);
        ThemeSingleton::of(engine)->setModel(model.get());
        QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Settings/SettingsWindow.qml"));
        QObject* made = component.createWithInitialProperties({{"controller", QVariant::fromValue(controller.get())}});
        window = qobject_cast<QQuickWindow*>(made);
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    QQuickItem* item(const QString& name) { return findVisibleItem(window->contentItem(), name); }
    // The first visible item whose text is exactly the given one (popup entries included).
    QQuickItem* byText(QQuickItem* root, const QString& text) {
        if (!root || !root->isVisible()) return nullptr;
        if (root->property("text").toString() == text && root->inherits("QQuickAbstractButton")) return root;
        for (QQuickItem* child : root->childItems())
            if (auto* found = byText(child, text)) return found;
        return nullptr;
    }
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        // Bring it into the page's view first: pages scroll.
        if (auto* scroll = item("SettingsPageScroll")) {
            QPointF inScroll = target->mapToItem(scroll, QPointF(0, target->height() / 2));
            // Wholly inside, clear of the edges: a button cut by the page's bottom edge misses.
            if (inScroll.y() - target->height() / 2 < 0 || inScroll.y() + target->height() / 2 > scroll->height() - 8) {
                QObject* contentItem = scroll->property("contentItem").value<QObject*>();
                if (contentItem) {
                    double y = contentItem->property("contentY").toDouble() + inScroll.y() - scroll->height() / 2;
                    contentItem->setProperty("contentY", std::max(0.0, y));
                    settle();
                }
            }
        }
        testing::click(*window, target);
        settle();
    }
    void clickText(const QString& text) { click(byText(window->contentItem(), text)); }
    // Picks an entry of a pop-up picker the way a user does: open it, press the entry.
    void pick(const QString& picker, const QString& entry) {
        click(item(picker));
        QQuickItem* choice = byText(window->contentItem(), entry);
        ASSERT_NE(choice, nullptr) << entry.toStdString();
        click(choice);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(window, k, mods);
        settle();
    }
    // Focuses the field by clicking it and types, as a user does.
    void type(QQuickItem* field, const QString& text) {
        click(field);
        for (QChar c : text) QTest::keyClick(window, c.toLatin1());
        settle();
    }
    bool waitFor(const std::function<bool()>& done, int ms = 8000) {
        for (int waited = 0; waited < ms && !done(); waited += 20) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
        return done();
    }
    QQuickItem* within(QQuickItem* parent, const QString& name) { return findVisibleItem(parent, name); }
    QString subtitle() { return item("SettingsPageSubtitle")->property("text").toString(); }
    QObject* fileDialog() { return window->findChild<QObject*>("SettingsFileDialog"); }
    // Answers the open file panel with a file, as the user choosing it does. (Qt 6.4's panel takes
    // only a file that exists, so a file to save over is made first.)
    void chooseInPanel(const std::filesystem::path& file) {
        if (!std::filesystem::exists(file)) testing::writeFile(file, "");
        QObject* dialog = fileDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->property("visible").toBool());
        // The panel takes a selection when it opens, as the user's browsing leaves one.
        QMetaObject::invokeMethod(dialog, "close");
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(QString::fromStdString(file.string())));
        QMetaObject::invokeMethod(dialog, "open");
        settle();
        QMetaObject::invokeMethod(dialog, "accept");
        settle();
    }

    struct AppFirst {
        AppFirst() { testing::app(); }
    } appFirst;
    testing::ScratchDefaults scratch;
    QQmlEngine engine;
    std::unique_ptr<ForgeAccountStore> forge;
    std::unique_ptr<RemoteHostStore> hosts;
    std::unique_ptr<ExecutorStore> executors;
    std::unique_ptr<ThemeModel> model;
    const std::string secretService = testing::throwawayService();
    SSHTunnelManager tunnels{std::filesystem::temp_directory_path() / "kestrune-settings-tunnels"};
    std::vector<bool> automationCalls;
    std::vector<std::string> hermesCommands;
    std::unique_ptr<SettingsController> controller;
    QQuickWindow* window = nullptr;
    std::vector<QUrl> opened;
    int checks = 0;
    std::vector<bool> notchSeen;
};

TEST_F(SettingsWindowTest, SidebarSwitchesPagesAndClearsTheSearch) {
    open(SettingsPanel::keyBindings, "split");
    EXPECT_EQ(item("SettingsPageTitle")->property("text").toString(), "Keybinds");
    EXPECT_EQ(item("SettingsSearchText")->property("text").toString(), "split");
    // Only the Panes section is left, with its two split actions.
    EXPECT_EQ(item("KeyBindingSection_Workspace"), nullptr);
    ASSERT_NE(item("KeyBindingSection_Panes"), nullptr);
    EXPECT_NE(item("KeyBindingRow_splitRight"), nullptr);
    EXPECT_EQ(item("KeyBindingRow_newTab"), nullptr);

    click(item("SettingsSidebarRow_Keybinds"));  // the selected row clears the search too
    EXPECT_EQ(controller->searchText(), "");
    EXPECT_EQ(item("SettingsSearchText")->property("text").toString(), "");
    EXPECT_NE(item("KeyBindingRow_newTab"), nullptr);

    const std::vector<std::pair<QString, QString>> pages = {
        {"Terminal", "SettingsTerminalView"}, {"Agents", "SettingsAgentsView"}, {"Voice", "SettingsVoiceView"},
        {"Forge", "SettingsForgeView"},     {"Remotes", "SettingsRemotesView"}, {"Data", "SettingsDataView"},
        {"Updates", "SettingsUpdatesView"},   {"Appearance", "SettingsAppearanceView"}};
    for (const auto& [title, page] : pages) {
        click(item("SettingsSidebarRow_" + title));
        EXPECT_EQ(item("SettingsPageTitle")->property("text").toString(), title);
        EXPECT_NE(item(page), nullptr) << title.toStdString();
        EXPECT_EQ(window->contentItem()->width(), 1080);
    }
    click(item("SettingsSidebarRow_Agents"));
    EXPECT_EQ(subtitle(), QString::number(model->launchProfiles().size()) + " profiles");
    click(item("SettingsSidebarRow_Remotes"));
    EXPECT_EQ(subtitle(), "0 hosts");
    // The header's controls stay inside the window on every page that has them.
    for (const char* page : {"Appearance", "Terminal", "Agents", "Keybinds"}) {
        click(item(QString("SettingsSidebarRow_") + page));
        QQuickItem* controls = item("SettingsHeaderControls");
        ASSERT_NE(controls, nullptr);
        EXPECT_LE(controls->mapToScene(QPointF(controls->width(), 0)).x(), 1080) << page;
    }
}

// Every page's header controls lie whole inside the window at its smallest size.
TEST_F(SettingsWindowTest, HeaderControlsFitTheWindowOnEveryPage) {
    window->resize(window->minimumWidth() > 0 ? window->minimumWidth() : window->width(), window->height());
    for (auto [panel, row] : {std::pair{SettingsPanel::appearance, "Appearance"}, std::pair{SettingsPanel::terminal, "Terminal"},
                              std::pair{SettingsPanel::agents, "Agents"}, std::pair{SettingsPanel::keyBindings, "Keybinds"}}) {
        open(panel, {});
        settle();
        QQuickItem* controls = item("SettingsHeaderControls");
        ASSERT_NE(controls, nullptr) << row;
        QQuickItem* shown = controls->property("item").value<QQuickItem*>();
        ASSERT_NE(shown, nullptr) << row;
        for (QQuickItem* child : shown->childItems()) {
            if (!child->isVisible()) continue;
            const QPointF right = child->mapToScene(QPointF(child->width(), 0));
            EXPECT_LE(right.x(), window->width()) << row << ": " << child->metaObject()->className()
                                                 << " ends at " << right.x() << " of " << window->width();
        }
    }
}

// The app's window is made once and its pages switched in the sidebar: the header is laid out
// again for the new page's controls whichever page came before.
TEST_F(SettingsWindowTest, HeaderControlsFollowEveryPageSwitch) {
    const QStringList pages = {"Appearance", "Terminal", "Agents", "Voice", "Keybinds",
                               "Forge", "Remotes", "Data", "Updates"};
    const QStringList withControls = {"Appearance", "Terminal", "Agents", "Keybinds"};
    for (const QString& from : pages) {
        for (const QString& to : withControls) {
            if (from == to) continue;
            click(item("SettingsSidebarRow_" + from));
            click(item("SettingsSidebarRow_" + to));
            const std::string step = (from + " to " + to).toStdString();
            QQuickItem* header = item("SettingsPageHeader");
            QQuickItem* controls = item("SettingsHeaderControls");
            ASSERT_NE(header, nullptr) << step;
            ASSERT_NE(controls, nullptr) << step;
            QQuickItem* shown = controls->property("item").value<QQuickItem*>();
            ASSERT_NE(shown, nullptr) << step;
            const double headerRight = header->mapToScene(QPointF(header->width(), 0)).x();
            EXPECT_LE(headerRight, window->width()) << step;
            double last = 0;
            for (QQuickItem* child : shown->childItems()) {
                if (!child->isVisible()) continue;
                last = std::max(last, child->mapToScene(QPointF(child->width(), 0)).x());
            }
            // The last control sits at the header's right edge, not past it nor short of it.
            EXPECT_DOUBLE_EQ(last, headerRight) << step;
            QQuickItem* title = item("SettingsPageTitle");
            EXPECT_LE(title->mapToScene(QPointF(title->width(), 0)).x(), controls->mapToScene(QPointF(0, 0)).x())
                << step;
            EXPECT_EQ(title->property("text").toString(), to);
        }
    }
}

// Every action's name and typed shortcut are shown whole in the Keybinds list: the rows have
// the room for them.
TEST_F(SettingsWindowTest, KeybindRowsShowNamesAndShortcutsWhole) {
    click(item("SettingsSidebarRow_Keybinds"));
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

// The launch-profile table is wider than the page: its scroll bar is shown, and dragging it
// brings a profile's last buttons into the page.
TEST_F(SettingsWindowTest, TheProfileTableScrollsSidewaysToItsLastButtons) {
    open(SettingsPanel::agents, {});
    QQuickItem* table = item("LaunchProfilesScroll");
    ASSERT_NE(table, nullptr);
    click(table);  // into the page's view
    QQuickItem* bar = table->property("ScrollBar.horizontal").value<QQuickItem*>();
    if (!bar)
        for (QQuickItem* child : table->childItems())
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Horizontal) bar = child;
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    // Drawn before any hover or scroll: a bar that shows only once touched tells nobody it is there.
    QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(handle->opacity(), 0.0);
    QQuickItem* del = item("ProfileDelete");
    ASSERT_NE(del, nullptr);
    auto rightOf = [&](QQuickItem* i) { return i->mapToItem(table, QPointF(i->width(), 0)).x(); };
    EXPECT_GT(rightOf(del), table->width());  // past the page's edge at first
    const QPoint from = bar->mapToScene(QPointF(8, bar->height() / 2)).toPoint();
    const QPoint to = from + QPoint(int(table->width()), 0);
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(window, from + (to - from) * step / 10);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    settle();
    EXPECT_LE(rightOf(del), table->width());
}

TEST_F(SettingsWindowTest, RecordingAShortcutByPressingKeys) {
    click(item("SettingsSidebarRow_Keybinds"));
    click(item("RecordShortcut_newTab"));
    EXPECT_EQ(controller->recordingAction(), "newTab");
    key(Qt::Key_K, Qt::MetaModifier);
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTab), "cmd+k");
    key(Qt::Key_B, Qt::ControlModifier);
    key(Qt::Key_C);
    // Only the last two strokes are kept, and each one is saved at once.
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::newTab), "ctrl+b c");
    EXPECT_EQ(KeyBindingStore::load().shortcutText(KeyBindingAction::newTab), "ctrl+b c");
    QQuickItem* row = item("KeyBindingRow_newTab");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(byText(row, "Save"), nullptr);
    click(item("SaveRecording_newTab"));
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::newTab), "ctrl+b c");

    // Escape ends a recording and puts back what was there before.
    click(item("RecordShortcut_closeTab"));
    key(Qt::Key_J, Qt::AltModifier);
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::closeTab), "opt+j");
    key(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(model->keyBindings().customShortcuts.count(KeyBindingAction::closeTab));
    EXPECT_EQ(model->keyBindings().shortcutText(KeyBindingAction::closeTab), "cmd+shift+w");

    // Leaving the page ends the recording: later keys are typed, not recorded.
    click(item("RecordShortcut_nextTab"));
    key(Qt::Key_N, Qt::MetaModifier);
    click(item("SettingsSidebarRow_Appearance"));
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(model->keyBindings().customShortcuts.count(KeyBindingAction::nextTab));
    key(Qt::Key_Q);
    EXPECT_FALSE(model->keyBindings().customShortcuts.count(KeyBindingAction::nextTab));

    // So does hiding the window.
    click(item("SettingsSidebarRow_Keybinds"));
    click(item("RecordShortcut_nextTab"));
    window->hide();
    settle();
    EXPECT_FALSE(controller->isRecording());
}

TEST_F(SettingsWindowTest, TypedShortcutsShowLinuxKeycapsAndConflicts) {
    click(item("SettingsSidebarRow_Keybinds"));
    QQuickItem* field = item("ShortcutField_openWorkspace");
    ASSERT_NE(field, nullptr);
    click(field);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("Command+T")) QTest::keyClick(window, c);
    settle();
    // Spelt differently, parsed the same: both actions conflict.
    EXPECT_EQ(item("ShortcutStatus_openWorkspace")->property("text").toString(), "Conflict");
    EXPECT_EQ(item("ShortcutStatus_newTab")->property("text").toString(), "Conflict");
    QQuickItem* row = item("KeyBindingRow_newTab");
    EXPECT_NE(testing::findItem(row, "Keycap"), nullptr);
    EXPECT_EQ(testing::findItem(row, "Keycap")->property("modelData").toString(), "Super+T");
    click(item("KeyBindingFilter_Conflicts"));
    EXPECT_EQ(item("KeyBindingSummary")->property("text").toString(), "2 conflicts");
    EXPECT_EQ(item("KeyBindingSection_Panes"), nullptr);

    pick("KeyBindingPresetPicker", "Vim");
    EXPECT_EQ(subtitle(), "Vim preset");
    EXPECT_EQ(model->keyBindings().customShortcuts.at(KeyBindingAction::openWorkspace), "Command+T");
    click(item("KeyBindingsResetButton"));
    EXPECT_EQ(subtitle(), "Native preset");
    EXPECT_TRUE(model->keyBindings().customShortcuts.empty());
    EXPECT_NE(item("KeyBindingsEmptyState"), nullptr);  // the conflicts filter is empty now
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

TEST_F(SettingsWindowTest, ThemeCardsEditorsAndBackground) {
    click(item("ThemePresetCard_dracula"));
    EXPECT_EQ(model->themePair(), ThemePair::dracula().aaEnforced());
    EXPECT_EQ(subtitle(), "Dracula");
    EXPECT_EQ(UserDefaults::standard().has("Kestrune.themePair"), true);

    // An edit makes the current theme custom: the App Theme menu offers "Custom", no card is current.
    click(item("SettingsDisclosure_Typography"));
    QQuickItem* scale = testing::findItem(item("UIScaleSlider"), "SettingsSlider");
    ASSERT_NE(scale, nullptr);
    QPointF end = scale->mapToScene(QPointF(scale->width() - 2, scale->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, end.toPoint());
    settle();
    EXPECT_EQ(model->theme().id, "custom");
    EXPECT_GT(model->theme().typography.uiScale, 1.3);
    EXPECT_EQ(model->themePair().light, ThemePair::dracula().aaEnforced().light);  // the other member is kept
    EXPECT_EQ(controller->appThemeTitles().front(), "Custom");
    click(item("ThemePresetCard_observatory"));
    EXPECT_EQ(model->theme().id, "observatory");
    EXPECT_NE(controller->appThemeTitles().front(), "Custom");

    click(item("SettingsDisclosure_Custom background"));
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
    EXPECT_DOUBLE_EQ(model->customBackgroundDim(), 0.8);

    auto folder = testing::makeTempDir("bg");
    // The panel offers every image; the store takes only the kinds it can show.
    testing::writeFile(folder / "drawing.svg", "<svg/>");
    click(item("ChooseBackgroundButton"));
    chooseInPanel(folder / "drawing.svg");
    EXPECT_EQ(controller->alertTitle(), "Unsupported background file");
    EXPECT_FALSE(model->customBackgroundFile().has_value());
    controller->clearAlert();
    testing::writeFile(folder / "sky.png", "png");
    click(item("ChooseBackgroundButton"));
    chooseInPanel(folder / "sky.png");
    ASSERT_TRUE(model->customBackgroundFile().has_value());
    EXPECT_TRUE(model->customBackgroundFile()->ends_with(".png"));
    click(item("RemoveBackgroundButton"));
    EXPECT_FALSE(model->customBackgroundFile().has_value());
    EXPECT_EQ(model->backgroundMode(), BackgroundMode::custom);

    // The notch switch stores first, then tells the overlay.
    click(item("NotchOverlaySwitch"));
    EXPECT_EQ(notchSeen, std::vector<bool>{false});
}

TEST_F(SettingsWindowTest, ThemeProfilesSaveApplyAndDelete) {
    EXPECT_EQ(item("ThemeProfileNameField")->property("placeholderText").toString(), "Control Room");
    click(item("ThemeProfileSave"));
    EXPECT_EQ(item("ThemeProfileStatus")->property("text").toString(), "Saved Control Room");
    click(item("ThemeProfileSave"));  // the same name replaces in place
    ASSERT_EQ(model->themeProfiles().size(), 1u);
    EXPECT_FALSE(item("ThemeProfileDelete")->isEnabled() == false);

    click(item("ThemePresetCard_dracula"));
    pick("ThemeProfilePicker", "Control Room");
    EXPECT_EQ(model->theme().id, "control-room");
    EXPECT_EQ(item("ThemeProfileStatus")->property("text").toString(), "Applied Control Room");

    click(item("ThemeProfileDelete"));
    EXPECT_TRUE(model->themeProfiles().empty());
    EXPECT_EQ(item("ThemeProfileStatus")->property("text").toString(), "Deleted profile");
    EXPECT_FALSE(item("ThemeProfileDelete")->isEnabled());
}

TEST_F(SettingsWindowTest, TerminalTilesAndEdits) {
    click(item("SettingsSidebarRow_Terminal"));
    click(item("TerminalPresetTile_catppuccin"));
    EXPECT_EQ(model->terminalThemePair(), TerminalThemePair::catppuccin());
    EXPECT_EQ(subtitle(), "Catppuccin");
    click(item("SettingsDisclosure_Terminal"));
    QQuickItem* opacity = testing::findItem(item("TerminalOpacitySlider"), "SettingsSlider");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, opacity->mapToScene(QPointF(1, opacity->height() / 2)).toPoint());
    settle();
    EXPECT_DOUBLE_EQ(model->terminalTheme().opacity, 0.2);
    EXPECT_EQ(model->terminalTheme().id, "custom");
    EXPECT_EQ(model->terminalThemePair().light, TerminalThemePair::catppuccin().light);
    click(item("TerminalResetButton"));
    EXPECT_EQ(model->terminalThemePair(), TerminalThemePair::controlRoom());
}

TEST_F(SettingsWindowTest, DataPageFilesNoticeAndReset) {
    model->setThemeMigrationNotice("A stored theme could not be read.");
    KeyBindingPreferences prefs;
    prefs.setShortcut("ctrl+g", KeyBindingAction::newTerminal);
    model->setKeyBindings(prefs);
    click(item("SettingsSidebarRow_Data"));
    EXPECT_EQ(item("DataNoticeText")->property("text").toString(), "A stored theme could not be read.");

    auto folder = testing::makeTempDir("data");
    click(item("ExportSettingsButton"));
    chooseInPanel(folder / "settings.json");
    auto exported = testing::readFile(folder / "settings.json");
    EXPECT_NE(exported.find("ctrl+g"), std::string::npos);

    // A damaged settings file says so and changes nothing.
    testing::writeFile(folder / "damaged.json", exported.substr(0, exported.size() / 2));
    model->setAppearanceMode(AppearanceMode::light);
    click(item("ImportSettingsButton"));
    chooseInPanel(folder / "damaged.json");
    EXPECT_EQ(controller->alertTitle(), "Settings backup failed");
    EXPECT_EQ(model->appearanceMode(), AppearanceMode::light);
    controller->clearAlert();

    // Reset asks first; "Cancel" changes nothing.
    click(item("ResetAllSettingsButton"));
    ASSERT_NE(item("ResetConfirmDialogConfirm"), nullptr);
    EXPECT_EQ(item("ResetConfirmDialogMessage")->property("text").toString(),
              "This restores Control Room defaults and removes saved theme and agent profiles. Exported files are not affected.");
    click(item("ResetConfirmDialogCancel"));
    EXPECT_EQ(model->keyBindings(), prefs);
    click(item("ResetAllSettingsButton"));
    click(item("ResetConfirmDialogConfirm"));
    EXPECT_TRUE(model->keyBindings().customShortcuts.empty());
    EXPECT_EQ(model->appearanceMode(), AppearanceMode::system);
    EXPECT_FALSE(model->themeMigrationNotice().has_value());
    EXPECT_EQ(item("DataNoticesSection"), nullptr);
}

// The confirmation dialogs size themselves to their wrapped message with no binding loop, from
// the window's first layout to the dialog shown.
TEST_F(SettingsWindowTest, ConfirmDialogsSizeToTheirMessageWithoutABindingLoop) {
    static QStringList* sink = nullptr;
    QStringList warnings;
    sink = &warnings;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && sink) sink->append(text);
    });
    open(SettingsPanel::data, {});
    click(item("ResetAllSettingsButton"));
    QQuickItem* message = item("ResetConfirmDialogMessage");
    QQuickItem* confirm = item("ResetConfirmDialogConfirm");
    QQuickItem* title = item("ResetConfirmDialogTitle");
    settle();
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_TRUE(warnings.filter("Binding loop").isEmpty()) << warnings.join('\n').toStdString();
    ASSERT_TRUE(message && confirm && title);
    EXPECT_EQ(title->property("text").toString(), "Reset all settings?");
    EXPECT_LE(title->mapRectToScene(QRectF(0, 0, title->width(), title->height())).bottom(),
              message->mapRectToScene(QRectF(0, 0, 1, 1)).top());
    EXPECT_GT(message->height(), 1.5 * QFontMetricsF(message->property("font").value<QFont>()).height()) << "wrapped";
    // The whole message above the buttons, all of it inside the window.
    QRectF text = message->mapRectToScene(QRectF(0, 0, message->width(), message->height()));
    QRectF button = confirm->mapRectToScene(QRectF(0, 0, confirm->width(), confirm->height()));
    EXPECT_LE(text.bottom(), button.top());
    EXPECT_GE(text.top(), 0);
    EXPECT_LE(button.bottom(), window->height());
    click(item("ResetConfirmDialogCancel"));
}

TEST_F(SettingsWindowTest, UpdatesChannelAndReinstall) {
    click(item("SettingsSidebarRow_Updates"));
    EXPECT_EQ(item("UpdateFeedURL")->property("text").toString().toStdString(), UpdateChannel::stable().feedURL());
    pick("UpdateChannelPicker", "Nightly");
    EXPECT_EQ(UserDefaults::standard().string(UpdateChannel::defaultsKey), std::optional<std::string>("nightly"));
    EXPECT_EQ(item("UpdateFeedURL")->property("text").toString().toStdString(), UpdateChannel::nightly().feedURL());
    // A change made elsewhere shows here too.
    UserDefaults::standard().setString(UpdateChannel::defaultsKey, "beta");
    settle();
    EXPECT_EQ(item("UpdateFeedURL")->property("text").toString().toStdString(), UpdateChannel::stable().feedURL());
    click(item("CheckForUpdatesButton"));
    EXPECT_EQ(checks, 1);
    click(item("ReinstallStableButton"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_TRUE(opened[0].path().endsWith("/Dranvel.dmg"));
}

TEST_F(SettingsWindowTest, BackupAndRestoreReports) {
    SettingsServices::BackupReport report;
    report.bytes = 2048;
    report.manifest.projects = {"/p"};
    report.manifest.counts = {{"workspaces", 2}, {"memory.db", 1}};
    std::string text = SettingsController::backupReport(report);
    EXPECT_NE(text.find(" — 1 project\n\nmemory.db: 1\nworkspaces: 2"), std::string::npos) << text;
    report.manifest.projects = {};
    EXPECT_NE(SettingsController::backupReport(report).find("0 projects"), std::string::npos);

    DranvelBackup::Manifest m;
    m.appVersion = "?";
    m.homeDirectory = "/home/other";
    EXPECT_NE(SettingsController::restoreReport(m, "/home/me").find("It came from /home/other"), std::string::npos);
    EXPECT_EQ(SettingsController::restoreReport(m, "/home/other").find("It came from"), std::string::npos);
    EXPECT_NE(SettingsController::restoreReport(m, "/home/me").find("on Dranvel ?."), std::string::npos);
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

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, AgentsPagePinsFiltersAndStopsAutomation) {
    std::vector<AgentLaunchProfile> profiles = model->launchProfiles();
    AgentLaunchProfile odd;
    odd.id = "imported,odd";
    odd.name = "Odd import";
    profiles.push_back(odd);
    model->setLaunchProfiles(profiles);
    click(item("SettingsSidebarRow_Agents"));

    // From nothing stored, the first pin writes the whole default list with the change.
    click(item("PinCheck_opencode"));
    EXPECT_EQ(UserDefaults::standard().string(PinnedAgents::defaultsKey).value_or(""),
              "claude,codex,kimi,opencode");
    // An id holding a comma cannot be stored: refused, the stored list stays readable.
    click(item("PinCheck_imported,odd"));
    EXPECT_EQ(UserDefaults::standard().string(PinnedAgents::defaultsKey).value_or(""),
              "claude,codex,kimi,opencode");
    EXPECT_TRUE(controller->hasAlert());
    controller->clearAlert();
    EXPECT_FALSE(item("PinCheck_imported,odd")->property("checked").toBool());
    EXPECT_EQ(item("PinCheck_builtin-memory-janitor"), nullptr);

    // Automation follows the box at once.
    click(item("AutomationCheck"));
    EXPECT_FALSE(model->automationEnabled());
    EXPECT_EQ(automationCalls, std::vector<bool>{false});
    click(item("AutomationCheck"));
    EXPECT_EQ(automationCalls, (std::vector<bool>{false, true}));

    EXPECT_TRUE(item("AgentRulesHint")->property("text").toString().contains(
        QString::fromStdString((workspace::instanceRoot() / "agent-rules.json").string())));

    // A search matching nothing shows the empty state; "Clear search" brings the table back.
    type(item("SettingsSearchText"), "zzzz");
    EXPECT_NE(item("EmptyAgentProfileState"), nullptr);
    EXPECT_EQ(item("LaunchProfileRow_claude"), nullptr);
    click(item("ClearSearchButton"));
    EXPECT_EQ(controller->searchText(), "");
    EXPECT_EQ(item("SettingsSearchText")->property("text").toString(), "");
    EXPECT_NE(item("LaunchProfileRow_claude"), nullptr);
}

TEST_F(SettingsWindowTest, ProfileRowEditsInPlaceAndDeletesOnlyUserProfiles) {
    click(item("SettingsSidebarRow_Agents"));
    QQuickItem* row = item("LaunchProfileRow_claude");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(within(row, "ProfileDelete")->isEnabled());
    type(within(row, "ProfileResumeCommand"), "   ");
    for (const auto& p : model->launchProfiles()) {
        if (p.id == "claude") {
            EXPECT_FALSE(p.resumeCommand.has_value());
        }
    }
    // The row's buttons sit at the end of the table, which scrolls sideways.
    QObject* table = item("LaunchProfilesScroll")->property("contentItem").value<QObject*>();
    table->setProperty("contentX", 400);
    settle();
    std::set<std::string> ids;
    for (const auto& p : model->launchProfiles()) ids.insert(p.id);
    click(within(row, "ProfileDuplicate"));
    AgentLaunchProfile copy;
    for (const auto& p : model->launchProfiles())
        if (!ids.count(p.id)) copy = p;
    EXPECT_EQ(copy.name, "claude copy");
    EXPECT_FALSE(copy.isBuiltIn);
    QQuickItem* copyRow = item("LaunchProfileRow_" + QString::fromStdString(copy.id));
    ASSERT_NE(copyRow, nullptr);
    type(within(copyRow, "ProfileCommand"), "-x");
    for (const auto& p : model->launchProfiles()) {
        if (p.id == copy.id) {
            EXPECT_EQ(p.command, copy.command + "-x");
        }
    }
    const size_t before = model->launchProfiles().size();
    click(within(copyRow, "ProfileDelete"));
    EXPECT_EQ(model->launchProfiles().size(), before - 1);
}

TEST_F(SettingsWindowTest, ExecutorVariablesGoToTheKeyringAndShowMasked) {
    KESTRUNE_REQUIRE_KEYRING();
    click(item("SettingsSidebarRow_Agents"));
    click(item("AddExecutorButton"));
    ASSERT_EQ(executors->executors().size(), 1u);
    const std::string id = executors->executors()[0].id;
    QQuickItem* row = item("ExecutorRow_" + QString::fromStdString(id));
    ASSERT_NE(row, nullptr);
    type(within(row, "Executor_env"), "TOKEN=s3cret, A=1");
    key(Qt::Key_Tab);
    ASSERT_TRUE(waitFor([&] { return !executors->writingSecrets(); }));
    EXPECT_EQ(executors->executors()[0].extraEnv, (std::map<std::string, std::string>{{"A", "1"}, {"TOKEN", "s3cret"}}));
    // The defaults hold the names only; the values are in the keyring.
    const std::string stored = scratch.defaults->data(ExecutorStore::defaultsKey).value_or("");
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_NE(stored.find("TOKEN"), std::string::npos);
    auto secret = SecretStore::read(secretService, id);
    ASSERT_TRUE(secret && *secret);
    EXPECT_NE((*secret)->find("s3cret"), std::string::npos);
    EXPECT_EQ(within(row, "Executor_env")->property("text").toString(), "A=\u2022\u2022\u2022\u2022, TOKEN=\u2022\u2022\u2022\u2022");

    // A store made anew reads the values back; a masked value typed back keeps the stored one.
    ExecutorStore reloaded(scratch.defaults.get(), nullptr, secretService);
    ASSERT_TRUE(waitFor([&] { return reloaded.executors()[0].extraEnv.at("TOKEN") == "s3cret"; }));
    EXPECT_EQ(AgentsPageController::parseEnvironment("TOKEN=\u2022\u2022\u2022\u2022, B=2", {{"TOKEN", "s3cret"}}),
              (std::map<std::string, std::string>{{"B", "2"}, {"TOKEN", "s3cret"}}));
    click(within(row, "Executor_delete"));
    ASSERT_TRUE(waitFor([&] { return !executors->writingSecrets(); }));
    EXPECT_FALSE(SecretStore::read(secretService, id).value_or("x").has_value());
}

TEST(ExecutorTextTest, MountsAndEnvironmentParseAsStored) {
    using E = std::map<std::string, std::string>;
    EXPECT_EQ(AgentsPageController::parseMounts("a:/a, ,b:/b,"), (std::vector<std::string>{"a:/a", "b:/b"}));
    const std::vector<std::pair<std::string, E>> cases = {
        {"B=2, A=1", {{"A", "1"}, {"B", "2"}}}, {"A=1=2", {{"A", "1=2"}}}, {"=A=1", {{"A", "1"}}},
        {"A=", {}}, {"A", {}}, {"A= ", {{"A", ""}}}, {" =1", {}}, {"A=1, A=2", {{"A", "2"}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AgentsPageController::parseEnvironment(text, {}), expected) << text;
}

TEST_F(SettingsWindowTest, ForgeAccountIsAddedOnceItsTokenIsStored) {
    KESTRUNE_REQUIRE_KEYRING();
    click(item("SettingsSidebarRow_Forge"));
    EXPECT_NE(item("NoForgeAccounts"), nullptr);
    type(item("ForgeHostField"), "   ");
    click(item("ForgeSaveButton"));
    EXPECT_EQ(item("ForgeHint")->property("text").toString(), "Host is required.");

    type(item("ForgeHostField"), "GitHub.Example");
    type(item("ForgeTokenField"), "tok-1");
    EXPECT_EQ(item("ForgeTokenField")->property("echoMode").toInt(), 2);  // masked as typed
    click(item("ForgeSaveButton"));
    ASSERT_TRUE(waitFor([&] { return forge->accounts().size() == 1; }));
    EXPECT_EQ(forge->accounts()[0].id, "github:github.example");
    EXPECT_EQ(forge->accounts()[0].label, "GitHub.Example");
    EXPECT_EQ(forge->token("github.example", ForgeKind::github).value_or(""), "tok-1");
    EXPECT_EQ(controller->forge()->host(), "");
    EXPECT_EQ(controller->forge()->token(), "");
    EXPECT_NE(item("ForgeAccountRow_github:github.example"), nullptr);

    click(item("RemoveForgeAccountButton"));
    EXPECT_TRUE(forge->accounts().empty());
    ASSERT_TRUE(waitFor([&] { return !forge->token("github.example", ForgeKind::github).has_value(); }));
}

TEST_F(SettingsWindowTest, ImportFromGhRunsWithoutInputAndKeepsTheWindowLive) {
    // A gh that waits on its input would hang a run that handed it ours; /dev/null ends it.
    const auto bin = std::filesystem::temp_directory_path() / ("kestrune-gh-" + uuid::make());
    std::filesystem::create_directories(bin);
    testing::writeFile(bin / "gh", "#!/bin/sh\nread line\necho \"tok-from-gh$line\"\n");
    std::filesystem::permissions(bin / "gh", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    click(item("SettingsSidebarRow_Forge"));
    click(item("ImportFromGhButton"));
    ASSERT_TRUE(waitFor([&] { return !controller->forge()->busy(); }));
    ::setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(bin);
    EXPECT_EQ(controller->forge()->token(), "tok-from-gh");
    EXPECT_EQ(item("ForgeHint")->property("text").toString(), "Imported token from gh.");
}

TEST_F(SettingsWindowTest, RemoteHostFormValidatesAndKeepsHermesOnEdit) {
    click(item("SettingsSidebarRow_Remotes"));
    const std::vector<std::pair<QString, QString>> refused = {
        {"-oProxyCommand=x", "Destination must not begin with \"-\"."},
        {"user@host extra", "Destination must not contain spaces."},
    };
    for (const auto& [destination, message] : refused) {
        controller->remotes()->resetForm();
        type(item("RemoteField_destination"), destination);
        click(item("RemoteSaveButton"));
        EXPECT_EQ(item("RemoteHint")->property("text").toString(), message);
    }
    for (const char* port : {"0", "-1", "65536", "22a"}) {
        controller->remotes()->resetForm();
        type(item("RemoteField_destination"), "buildbox");
        type(item("RemoteField_port"), port);
        click(item("RemoteSaveButton"));
        EXPECT_TRUE(hosts->hosts().empty()) << port;
    }
    controller->remotes()->resetForm();
    type(item("RemoteField_destination"), " buildbox ");
    type(item("RemoteField_port"), "+2222");
    click(item("RemoteSaveButton"));
    ASSERT_EQ(hosts->hosts().size(), 1u) << controller->remotes()->hint().toStdString() << "|"
                                          << controller->remotes()->destination().toStdString() << "|"
                                          << controller->remotes()->port().toStdString();
    RemoteHost host = hosts->hosts()[0];
    EXPECT_EQ(host.label, "buildbox");
    EXPECT_EQ(host.port, 2222);
    EXPECT_EQ(host.remoteSocketPath, ".kestrune/rezu.sock");

    // The wizard's Hermes invocation stays through an edit; a new port drops the old tunnel.
    host.hermesExec = "/opt/hermes/bin/hermes";
    ASSERT_TRUE(hosts->addOrUpdate(host));
    SSHTunnel* before = tunnels.tunnel(host);
    click(item("EditHostButton"));
    EXPECT_EQ(item("RemoteFormSection")->property("title").toString(), "Edit host");
    click(item("RemoteField_port"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("2200")) QTest::keyClick(window, c);
    click(item("RemoteSaveButton"));
    ASSERT_EQ(hosts->hosts().size(), 1u);
    EXPECT_EQ(hosts->hosts()[0].port, 2200);
    EXPECT_EQ(hosts->hosts()[0].hermesExec, host.hermesExec);
    EXPECT_EQ(tunnels.existing(host.id) == before, false);

    QQuickItem* hermes = item("ConnectHermesButton");
    ASSERT_NE(hermes, nullptr);
    click(hermes);
    ASSERT_EQ(hermesCommands.size(), 1u) << hermes->mapToScene({0, 0}).x() << "," << hermes->mapToScene({0, 0}).y() << " "
                                         << hermes->width() << "x" << hermes->height();
    click(item("RemoveHostButton"));
    EXPECT_TRUE(hosts->hosts().empty());
    EXPECT_NE(item("NoRemoteHosts"), nullptr);
}

// The page's host actions against a real sshd with the bundled daemon installed by the page.
TEST_F(SettingsWindowTest, RemoteActionsOverRealSSH) {
    testing::SSHTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    RemoteHost host = server.host("pagehost");
    tunnels.makeSpec = server.makeSpec();  // before the page makes the host's tunnel
    ASSERT_TRUE(hosts->addOrUpdate(host));
    RemotesPageController* page = controller->remotes();
    page->installerRun = server.runner();
    page->daemonBinary = [] { return std::optional(testing::binDir() / "kestrune-ptyd"); };
    click(item("SettingsSidebarRow_Remotes"));
    QQuickItem* row = item("RemoteHostRow_pagehost");
    ASSERT_NE(row, nullptr);
    auto text = [&](const QString& name) { return within(row, name)->property("text").toString(); };
    EXPECT_EQ(text("TunnelStateText"), "Disconnected");
    EXPECT_EQ(text("RemoteConnectButton"), "Connect");

    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status") != "Installing…"; }, 60000));
    EXPECT_EQ(page->hostText("pagehost", "status").toStdString(), "Daemon installed and running on root@127.0.0.1 — hit Connect.");

    click(within(row, "RemoteConnectButton"));
    ASSERT_TRUE(waitFor([&] { return text("TunnelStateText") == "Connected"; }, 20000))
        << tunnels.existing(host.id)->state().describe();
    EXPECT_EQ(text("RemoteConnectButton"), "Disconnect");
    qint64 ssh = tunnels.existing(host.id)->processID();
    click(within(row, "RemoteTestButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status") != "Testing…"; }, 20000));
    EXPECT_EQ(text("RemoteActionStatus").toStdString(), "Connected · protocol v2 · 0 running / 0 panes");
    EXPECT_EQ(tunnels.existing(host.id)->processID(), ssh) << "a connected tunnel is not restarted";
    click(within(row, "RemotePrepareButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status").startsWith("Wrote "); }, 20000))
        << page->hostText("pagehost", "status").toStdString();
    EXPECT_TRUE(page->hostText("pagehost", "status").contains("claude-hooks.json"));

    // A reinstall asks first; declined, the running daemon stays.
    const std::string pattern = "pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |$)'";
    const std::string pid = server.remote(pattern);
    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return item("RemoteStopDialogCancel") != nullptr; }, 30000));
    click(item("RemoteStopDialogCancel"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status") != "Installing…"; }, 10000));
    EXPECT_TRUE(page->hostText("pagehost", "status").startsWith("Install cancelled"));
    EXPECT_EQ(server.remote(pattern), pid);
    EXPECT_EQ(text("TunnelStateText"), "Connected");

    click(within(row, "RemoteConnectButton"));
    EXPECT_EQ(text("TunnelStateText"), "Disconnected");
    EXPECT_EQ(text("RemoteConnectButton"), "Connect");
}

// Without a reachable host: the failure texts, and the build-steps sheet for another platform.
TEST_F(SettingsWindowTest, RemoteActionsReportFailuresAndShowBuildSteps) {
    RemoteHost host{"far", "far box", "me@far.example", 2222, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    tunnels.makeSpec = [](const RemoteHost&, const std::string&) { return TunnelProcessSpec{"/bin/false", {}}; };
    ASSERT_TRUE(hosts->addOrUpdate(host));
    RemotesPageController* page = controller->remotes();
    page->attempts = 3;
    auto seen = std::make_shared<std::vector<RemoteInstaller::Command>>();
    page->installerRun = [seen](const RemoteInstaller::Command& c) {
        seen->push_back(c);
        return RemoteInstaller::Outcome{0, "Plan9 mips\n", ""};
    };
    page->daemonBinary = [] { return std::optional(std::filesystem::path("/tmp/kestrune-ptyd")); };
    click(item("SettingsSidebarRow_Remotes"));
    QQuickItem* row = item("RemoteHostRow_far");
    ASSERT_NE(row, nullptr);

    click(within(row, "RemoteTestButton"));
    EXPECT_NE(within(row, "TunnelStateText")->property("text").toString(), "Disconnected") << "the tunnel was started";
    ASSERT_TRUE(waitFor([&] { return page->hostText("far", "status") != "Testing…"; }));
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "No response — check SSH keys and that kestrune-ptyd runs on the host.");
    click(within(row, "RemotePrepareButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("far", "status") != "Preparing…"; }));
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "Prepare failed — is the tunnel connected and kestrune-ptyd up to date?");
    click(within(row, "RemoteConnectButton"));
    EXPECT_EQ(within(row, "TunnelStateText")->property("text").toString(), "Disconnected");

    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return item("RemoteBuildStepsText") != nullptr; })) << page->hostText("far", "status").toStdString();
    EXPECT_EQ(seen->size(), 1u) << "nothing but the probe runs on another platform";
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "Remote is Plan9 mips — build the daemon there (instructions shown).");
    const QString steps = item("RemoteBuildStepsText")->property("text").toString();
    EXPECT_TRUE(steps.startsWith("# On me@far.example (Linux)"));
    EXPECT_EQ(steps.count('\n'), 10) << "eleven lines, no final line feed";
    click(item("RemoteStepsDoneButton"));
    EXPECT_EQ(item("RemoteBuildStepsText"), nullptr);
    EXPECT_TRUE(page->linuxInstructions().isEmpty());

    page->daemonBinary = [] { return std::optional<std::filesystem::path>(); };
    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("far", "status") != "Installing…"; }));
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "Install failed: Bundled kestrune-ptyd not found next to the app binary.");
}

TEST_F(SettingsWindowTest, VoiceKeyIsStoredTrimmedOnlyWhenCommitted) {
    KESTRUNE_REQUIRE_KEYRING();
    KeychainStore::useScratchService(secretService);
    click(item("SettingsSidebarRow_Voice"));
    QQuickItem* row = item("APIKeyRow_grok");
    ASSERT_NE(row, nullptr);
    VoicePageController* voice = controller->voice();
    ASSERT_TRUE(waitFor([&] { return voice->keyLoaded("grok"); }));
    type(within(row, "APIKeyField"), "  xai-key  ");
    EXPECT_EQ(within(row, "APIKeyField")->property("echoMode").toInt(), 2);
    // Typed, not committed: nothing in the keyring yet.
    EXPECT_FALSE(voice->keyBusy("grok"));
    EXPECT_FALSE(KeychainStore::get("realtime-api-key-grok").has_value());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !voice->keyBusy("grok") && voice->keyStored("grok"); }));
    EXPECT_EQ(KeychainStore::get("realtime-api-key-grok").value_or(""), "xai-key");
    EXPECT_EQ(within(row, "APIKeyField")->property("text").toString(), "");  // never shown back
    click(within(row, "APIKeyRemove"));
    ASSERT_TRUE(waitFor([&] { return !voice->keyBusy("grok") && !voice->keyStored("grok"); }));
    EXPECT_FALSE(KeychainStore::get("realtime-api-key-grok").has_value());
    KeychainStore::useScratchService("");
}

TEST_F(SettingsWindowTest, MicTestButtonIsOffWhileATestRuns) {
    UserDefaults::standard().setBool("Kestrune.parakeetReady", true);
    click(item("SettingsSidebarRow_Voice"));
    VoicePageController* voice = controller->voice();
    voice->micTestSeconds = 0.3;
    QQuickItem* button = item("TestMicButton");
    ASSERT_NE(button, nullptr);
    click(button);
    if (voice->micTesting()) {
        EXPECT_FALSE(button->isEnabled());
        click(button);  // a second press starts nothing
    }
    ASSERT_TRUE(waitFor([&] { return !voice->micTesting(); }, 15000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(voice->micTestLine().isEmpty());
}

}  // namespace
}  // namespace kestrune
