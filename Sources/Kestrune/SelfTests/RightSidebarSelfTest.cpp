#include "SelfTests/RightSidebarSelfTest.h"

#include <QQuickItem>
#include <QQuickView>
#include <QUuid>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Assistant/AssistantEngine.h"
#include "Assistant/AssistantStore.h"
#include "Chat/AssistantTranscriptLayout.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "SelfTests/PersistentFake.h"
#include "SelfTests/SelfTestSupport.h"
#include "Platform/AppCommands.h"
#include "Shell/SidebarBinding.h"
#include "Sidebar/RightSidebarController.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "TopBar/UnifiedBarController.h"
#include "Voice/SpeechOutput.h"
#include "Workspace/MemoryJanitor.h"

namespace kestrune::RightSidebarSelfTest {

namespace {

class CountingSpeech : public SpeechOutput {
public:
    int speaks = 0;
    void speak(const std::string&) override { ++speaks; }
    void stop() override {}
};

// Puts a defaults key back as it was when this goes.
class SavedKey {
public:
    explicit SavedKey(std::string key) : key_(std::move(key)), saved_(UserDefaults::standard().object(key_)) {}
    ~SavedKey() {
        if (saved_) UserDefaults::standard().set(key_, *saved_);
        else UserDefaults::standard().remove(key_);
    }

private:
    std::string key_;
    std::optional<Json> saved_;
};

int32_t fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return "[" + out + "]";
}

std::string reply(const std::string& text) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + R"("}]}})";
}
std::string turnEnd(const std::string& text) {
    return R"({"type":"result","subtype":"success","result":")" + text + R"(","is_error":false,"session_id":"sess-rsb"})";
}
const std::string sessionStart = R"({"type":"system","subtype":"init","session_id":"sess-rsb"})";
const std::string toolCall =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__kestrune__kestrune_read_screen","input":{"paneID":"p1"}}]}})";

std::optional<int32_t> assistantCollapseCheck(ThemeModel& theme) {
    SavedKey automation("Kestrune.automationEnabled"), tools("Kestrune.assistantShowToolActivity"), orb("Kestrune.voiceOrb");
    UserDefaults::standard().setBool("Kestrune.automationEnabled", true);
    UserDefaults::standard().setBool("Kestrune.assistantShowToolActivity", true);
    UserDefaults::standard().setBool("Kestrune.voiceOrb", false);
    const auto root = std::filesystem::temp_directory_path() /
                      ("krun-rsb-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    SelfTestSupport::ScratchFolder scratch(root);
    CountingSpeech speech;
    auto engine = std::make_shared<AssistantEngine>("rsb", "rsb", paths::home().string(), root, speech);
    std::string realBrain;
    // No agent program ever starts here.
    engine->defaultSpawn = [&realBrain](const AssistantCommand& c, BrainLineHandler, BrainExitHandler onExit) -> BrainTerminate {
        realBrain = c.line;
        onExit(-1, "self-test refused to start a real brain");
        return [] {};
    };
    auto fake = PersistentFake::make();
    auto exchange = [&](const std::string& prompt, std::initializer_list<std::string> lines) {
        engine->send(prompt, "", std::nullopt, {}, fake->spawn(), 180);
        fake->emit(lines);
    };
    exchange("first", {sessionStart, reply("Reply A"), turnEnd("Reply A")});
    exchange("second", {reply("Reply B"), turnEnd("Reply B")});
    exchange("third", {reply("Reply C"), turnEnd("Reply C")});
    exchange("run tools", {toolCall, toolCall, toolCall, toolCall, toolCall, reply("Reply D"), turnEnd("Reply D")});
    if (!realBrain.empty()) return fail("a real brain program would have started: " + realBrain);

    std::vector<std::string> roles;
    int toolMessages = 0;
    for (const auto& m : engine->messages()) {
        static const char* names[] = {"user", "assistant", "tool", "error"};
        roles.push_back(names[int(m.role)]);
        toolMessages += m.role == AssistantMessage::Role::tool;
    }
    if (toolMessages != 5) return fail("fixture did not build a 5-tool run: " + join(roles));
    const auto layout = AssistantTranscriptLayout::partition(engine->messages(), 2);
    if (layout.collapsedCount == 0) return fail("4 exchanges did not collapse any earlier messages");
    const AssistantTranscriptLayout::Block* run = nullptr;
    std::vector<std::string> kinds;
    for (const auto& b : layout.blocks) {
        kinds.push_back(b.kind == AssistantTranscriptLayout::Block::Kind::toolRun ? "toolRun" : "message");
        if (!run && b.kind == AssistantTranscriptLayout::Block::Kind::toolRun) run = &b;
    }
    if (!run || run->indices.size() != 5) return fail("5-tool run did not fold into a toolRun block: " + join(kinds));
    const std::string earlier = "Earlier · " + std::to_string(layout.collapsedCount) + " messages";
    if (earlier != "Earlier · 4 messages") return fail("earlier disclosure label wrong: " + earlier);
    const size_t n = run->indices.size();
    const std::string capsule = std::to_string(n) + " tool" + (n == 1 ? "" : "s");
    if (capsule != "5 tools") return fail("tool-run capsule label wrong: " + capsule);

    // The tab itself on that engine, in a window of its own, with no panes to mention.
    WorkspaceState state;
    state.spaces = {WorkspaceSpace::make("rsb", "rsb", "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt, false,
                                         std::nullopt, {}, {})};
    state.selectedSpaceID = "rsb";
    AssistantStore::shared().factory = [engine](const std::string&, const std::string&, const std::string&) { return engine; };
    AssistantStore::shared().reset();
    {
        WindowModel window(theme, state, false, false);
        UserDefaults::standard().setString(RightSidebarController::tabKey, "assistant");
        QQuickView view;
        view.setInitialProperties({{"windowModel", QVariant::fromValue(static_cast<QObject*>(&window))}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl("qrc:/Kestrune/Sidebar/RightSidebarView.qml"));
        if (view.status() != QQuickView::Ready)
            return fail("the assistant tab did not load: " + view.errors().value(0).toString().toStdString());
        view.resize(340, 640);
        view.show();
        SelfTestSupport::runFor(0.2);
        view.hide();
    }
    AssistantStore::shared().reset();
    AssistantStore::shared().factory = nullptr;
    return std::nullopt;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    bindSidebarWindow();
    const auto& profiles = AgentLaunchProfile::defaultProfiles();
    const auto shown = UnifiedTabStripActions::dropdownProfiles(profiles);
    std::vector<std::string> shownIDs, expected;
    for (const auto& p : shown) {
        if (p.id == MemoryJanitor::profileID) return fail("dropdownProfiles still contains the janitor profile");
        shownIDs.push_back(p.id);
    }
    for (const auto& p : profiles)
        if (p.id != MemoryJanitor::profileID) expected.push_back(p.id);
    if (shownIDs != expected) return fail("dropdownProfiles dropped or reordered non-janitor profiles: " + join(shownIDs));

    if (RightSidebarController::janitorStatusText(std::nullopt, dates::now(), QLocale()) != "Never run")
        return fail("janitorStatusText(nil) != \"Never run\"");
    const Date now = dates::now();
    const std::string ran = RightSidebarController::janitorStatusText(now - std::chrono::seconds(10800), now, QLocale("en_US"));
    if (ran.rfind("Ran ", 0) != 0 || ran.find("3 hr") == std::string::npos) return fail("janitorStatusText(3h ago) unexpected: " + ran);

    SavedKey collapsed("Kestrune.rightSidebarCollapsed"), tab(RightSidebarController::tabKey);
    UserDefaults::standard().setBool("Kestrune.rightSidebarCollapsed", true);
    ThemeModel::Values values;
    values.keyBindings = KeyBindingPreferences{};
    values.terminalThemePair = TerminalThemePair::observatory();
    values.launchProfiles = AgentLaunchProfile::defaultProfiles();
    ThemeModel theme(values, false);
    {
        WorkspaceState state;
        state.spaces = {WorkspaceSpace::make("selftest", "selftest", "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt,
                                             false, std::nullopt, {}, {WorkspaceTab::make("main", "main", {}, std::nullopt)})};
        state.selectedSpaceID = "selftest";
        WindowModel window(theme, std::move(state), false, false);
        QQuickView view;
        view.setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
        if (view.status() != QQuickView::Ready)
            return fail("the main window did not load: " + view.errors().value(0).toString().toStdString());
        view.resize(1100, 640);
        view.show();
        SelfTestSupport::runFor(0.2);
        Q_EMIT AppCommands::shared().toggleRightSidebar();
        SelfTestSupport::runFor(0.2);
        if (UserDefaults::standard().boolean("Kestrune.rightSidebarCollapsed") != false)
            return fail("toggle notification did not flip Kestrune.rightSidebarCollapsed to false");
        view.hide();
    }
    if (auto status = assistantCollapseCheck(theme)) return *status;
    std::printf("right-sidebar self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::RightSidebarSelfTest
