#include "SettingsWindowFixture.h"

#include <sys/stat.h>

#include <cmath>
#include <regex>

#include "ChatPanes/ChatPaneController.h"
#include "Sidebar/AssistantTabController.h"
#include "Voice/VoiceInput.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, TheProfileTableFitsTheWindowAtItsDefaultSize) {
    open(SettingsPanel::agents, {});
    ASSERT_EQ(window->width(), 1080);
    ASSERT_EQ(window->height(), 640);
    QQuickItem* page = item("SettingsPageScroll");
    QQuickItem* table = item("LaunchProfilesTable");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(table, nullptr);
    const double pageRight = page->mapToScene(QPointF(page->width(), 0)).x();
    // Every control of every row, the far ones included, lies inside the page.
    QQuickItem* row = item("LaunchProfileRow_claude");
    ASSERT_NE(row, nullptr);
    for (const char* name : {"ProfileName", "ProfileKind", "ProfileCommand", "ProfileShortcut", "ProfileResume",
                             "ProfileResumeCommand", "ProfileType", "ProfileExecutor", "ProfileDuplicate",
                             "ProfileExport", "ProfileDelete"}) {
        QQuickItem* control = within(row, name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_GT(control->width(), 20) << name;
        EXPECT_LE(control->mapToScene(QPointF(control->width(), 0)).x(), pageRight) << name;
    }
    EXPECT_LE(table->mapToScene(QPointF(table->width(), 0)).x(), pageRight);
}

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

// The search narrows the whole page: only the sections that speak of the words stay above the
// profile table (or its empty state).
TEST_F(SettingsWindowTest, AgentsSearchShowsOnlyTheSectionsThatMatch) {
    click(item("SettingsSidebarRow_Agents"));
    const std::vector<const char*> controls = {"WorktreeDefaultCheck", "QuietAgentsCheck", "PinCheck_claude",
                                               "AutomationCheck", "JanitorCheck", "MemoryNotesField",
                                               "DetectedAgentsText", "AddExecutorButton"};
    struct Case {
        const char* search;
        std::set<std::string> shown;
        bool profiles;
    };
    const std::vector<Case> cases = {
        {"notes", {"MemoryNotesField"}, false},
        {"  JANITOR ", {"JanitorCheck"}, true},  // the janitor's own profile matches too
        {"automation", {"AutomationCheck"}, false},
        {"zzzz", {}, false},
        {"", {controls.begin(), controls.end()}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        click(item("SettingsSidebarRow_Agents"));  // an empty search
        if (*c.search) type(item("SettingsSearchText"), c.search);
        for (const char* name : controls) EXPECT_EQ(item(name) != nullptr, c.shown.count(name) > 0) << name;
        EXPECT_EQ(item("LaunchProfilesTable") != nullptr, c.profiles);
        EXPECT_EQ(item("EmptyAgentProfileState") != nullptr, !c.profiles);
    }
}

// In the dark theme an unchecked box stands out from its card as a box: its drawn edge has at
// least the 3:1 contrast a control's boundary needs, on the screen as drawn.
TEST_F(SettingsWindowTest, AnUncheckedBoxShowsOnTheDarkTheme) {
    ASSERT_EQ(model->appearanceMode(), AppearanceMode::dark);
    click(item("SettingsSidebarRow_Agents"));
    QQuickItem* box = item("WorktreeDefaultCheck");
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->property("checked").toBool());
    auto* indicator = box->property("indicator").value<QQuickItem*>();
    ASSERT_NE(indicator, nullptr);
    settle();
    const QImage shot = window->grabWindow();
    const qreal ratio = shot.devicePixelRatio();
    auto pixel = [&](QPointF scene) {
        return shot.pixelColor(QPoint(int(std::floor(scene.x() * ratio)), int(std::floor(scene.y() * ratio))));
    };
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    auto contrast = [&](QColor a, QColor b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QPointF edge = indicator->mapToScene(QPointF(0, indicator->height() / 2));
    const QColor card = pixel(indicator->mapToScene(QPointF(-4, indicator->height() / 2)));
    EXPECT_GE(contrast(pixel(edge), card), 3.0) << pixel(edge).name().toStdString() << " on " << card.name().toStdString();
}

// A text that sends the user to a settings page names one in the sidebar, and that page holds
// the control the text speaks of.
TEST_F(SettingsWindowTest, TextsThatNameASettingsPageNameOneThatHoldsTheirControl) {
    ChatPaneController chat;
    const struct {
        QString text;
        const char* control;
    } cases[] = {
        {chat.automationBannerText(), "AutomationCheck"},
        {QString::fromUtf8(VoiceInput::notReadyError), "ParakeetDownloadButton"},
        {QString::fromUtf8(AssistantTabController::noMicrophoneText), "MicPicker"},
    };
    static const std::regex named("Settings \u25b8 ([A-Za-z]+)");
    for (const auto& c : cases) {
        const std::string text = c.text.toStdString();
        std::smatch page;
        ASSERT_TRUE(std::regex_search(text, page, named)) << text;
        QQuickItem* row = item(QString::fromStdString("SettingsSidebarRow_" + page[1].str()));
        ASSERT_NE(row, nullptr) << "no page " << page[1] << " for: " << text;
        click(row);
        settle();
        EXPECT_NE(item(c.control), nullptr) << page[1] << " holds no " << c.control << " for: " << text;
    }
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
    // Deleting asks first; Cancel keeps the profile, Delete removes it.
    const size_t before = model->launchProfiles().size();
    click(within(copyRow, "ProfileDelete"));
    ASSERT_NE(item("DeleteProfileConfirmDialogMessage"), nullptr);
    EXPECT_EQ(model->launchProfiles().size(), before);
    click(item("DeleteProfileConfirmDialogCancel"));
    EXPECT_EQ(item("DeleteProfileConfirmDialogMessage"), nullptr);
    EXPECT_EQ(model->launchProfiles().size(), before);
    click(within(copyRow, "ProfileDelete"));
    click(item("DeleteProfileConfirmDialogConfirm"));
    EXPECT_EQ(model->launchProfiles().size(), before - 1);
    // A built-in profile's trash is off: a click asks nothing and deletes nothing.
    click(within(row, "ProfileDelete"));
    EXPECT_EQ(item("DeleteProfileConfirmDialogMessage"), nullptr);
    EXPECT_EQ(model->launchProfiles().size(), before - 1);
}

TEST_F(SettingsWindowTest, AnEmptyProfileNameIsRefused) {
    click(item("SettingsSidebarRow_Agents"));
    QQuickItem* row = item("LaunchProfileRow_claude");
    ASSERT_NE(row, nullptr);
    QQuickItem* name = within(row, "ProfileName");
    auto storedName = [&] {
        for (const auto& p : model->launchProfiles())
            if (p.id == "claude") return p.name;
        return std::string("<gone>");
    };
    type(name, "x");
    EXPECT_EQ(storedName(), "claudex");
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    key(Qt::Key_Space);
    // Blank: nothing stored, and the field says why.
    EXPECT_EQ(storedName(), "claudex");
    EXPECT_TRUE(name->property("blank").toBool());
    // Leaving the field shows the stored name again.
    click(within(row, "ProfileCommand"));
    EXPECT_EQ(name->property("text").toString(), "claudex");
    size_t named = 0;
    for (const auto& p : model->launchProfiles()) named += p.name == "claude";
    EXPECT_EQ(named, 0u);
}

// The same holds for an imported file: a nameless profile would arrive as "claude" beside the
// built-in, so the file is refused with why, and nothing of it is added.
TEST_F(SettingsWindowTest, AnImportedProfileWithoutANameIsRefused) {
    click(item("SettingsSidebarRow_Agents"));
    const auto folder = testing::makeTempDir("import");
    const size_t before = model->launchProfiles().size();
    const std::string named = R"({"id":"mine","name":"review bot","kind":"claude","command":"claude","isBuiltIn":false})";
    for (const char* blank : {"", " \\t "}) {
        SCOPED_TRACE(std::string("name \"") + blank + "\"");
        testing::writeFile(folder / "nameless.json",
                           "[" + named + R"(,{"id":"x","name":")" + blank + R"(","kind":"claude","command":"claude","isBuiltIn":false}])");
        click(item("AgentsImportButton"));
        chooseInPanel(folder / "nameless.json");
        EXPECT_EQ(controller->alertTitle(), "Launch profile import failed");
        EXPECT_TRUE(controller->alertMessage().contains("has no name")) << controller->alertMessage().toStdString();
        EXPECT_EQ(model->launchProfiles().size(), before);
        key(Qt::Key_Return);
        EXPECT_FALSE(controller->hasAlert());
    }
    // A named one goes in under its name.
    testing::writeFile(folder / "named.json", named);
    click(item("AgentsImportButton"));
    chooseInPanel(folder / "named.json");
    EXPECT_FALSE(controller->hasAlert());
    ASSERT_EQ(model->launchProfiles().size(), before + 1);
    EXPECT_EQ(model->launchProfiles().back().name, "review bot");
}

// A picked profiles file is read off the GUI thread within a limit: one at the limit goes in,
// one past it, a FIFO or one that is no UTF-8 is refused with a line saying which and why, and
// nothing of it is added.
TEST_F(SettingsWindowTest, AnImportedProfilesFilePastTheLimitIsRefusedWithWhy) {
    click(item("SettingsSidebarRow_Agents"));
    const auto folder = testing::makeTempDir("import-limits");
    const std::string profile = R"({"id":"mine","name":"review bot","kind":"claude","command":"claude","isBuiltIn":false})";
    const size_t limit = SettingsController::maxPickedBytes;
    testing::writeFile(folder / "past.json", profile + std::string(limit + 1 - profile.size(), ' '));
    testing::writeFile(folder / "latin1.json", R"({"id":"mine","name":"caf)" "\xe9" R"(","kind":"claude","command":"claude"})");
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    const std::pair<const char*, const char*> refused[] = {
        {"past.json", "past.json was not read: it is 1.1 MB, more than the 1.0 MB a settings file may hold."},
        {"latin1.json", "latin1.json was not read: it is not UTF-8 text."},
        {"pipe.json", "pipe.json was not read: it is not a regular file."},
    };
    const size_t before = model->launchProfiles().size();
    for (const auto& [name, line] : refused) {
        SCOPED_TRACE(name);
        click(item("AgentsImportButton"));
        chooseInPanel(folder / name);
        EXPECT_EQ(controller->alertTitle(), "Launch profile import failed");
        EXPECT_EQ(controller->alertMessage().toStdString(), line);
        EXPECT_EQ(model->launchProfiles().size(), before);
        key(Qt::Key_Return);
        EXPECT_FALSE(controller->hasAlert());
    }
    testing::writeFile(folder / "at-limit.json", profile + std::string(limit - profile.size(), ' '));
    click(item("AgentsImportButton"));
    chooseInPanel(folder / "at-limit.json");
    EXPECT_FALSE(controller->hasAlert()) << controller->alertMessage().toStdString();
    ASSERT_EQ(model->launchProfiles().size(), before + 1);
    EXPECT_EQ(model->launchProfiles().back().name, "review bot");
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

}  // namespace
}  // namespace kestrune
