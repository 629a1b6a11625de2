#include <QProcess>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "Panes/ScreenStatusInference.h"
#include "StatusTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using S = AgentPane::Status;
using statustest::app;
using statustest::eventually;

// An inference over fixture inputs: one pane per entry of `basenames`, screens set by the test.
struct Rig {
    ScreenStatusInference inference;
    std::vector<ScreenStatusInference::PanePID> panes;
    std::map<std::string, std::set<std::string>> basenames;
    std::map<std::string, std::string> screens;
    std::set<std::string> hooked;
    std::vector<std::pair<std::string, S>> emitted;
    int basenameCalls = 0;

    explicit Rig(AgentDetectionCatalog catalog = AgentDetectionCatalog::bundled()) : inference(std::move(catalog)) {
        inference.panePIDs = [this] { return panes; };
        inference.commandBasenames = [this](int32_t pid) {
            ++basenameCalls;
            for (const auto& p : panes)
                if (p.pid == pid) return basenames[p.paneID];
            return std::set<std::string>{};
        };
        inference.screenTail = [this](const std::string& id) -> std::optional<std::string> {
            auto it = screens.find(id);
            if (it == screens.end()) return std::nullopt;
            return it->second;
        };
        inference.isHookCovered = [this](const std::string& id) { return hooked.count(id) > 0; };
        inference.emit = [this](const std::string& id, S s) { emitted.emplace_back(id, s); };
        inference.isActive = [] { return true; };
    }
    void add(const std::string& id, int32_t pid, const std::string& program) {
        panes.push_back({id, pid});
        basenames[id] = {"zsh", program};
    }
};

std::string screen(const std::string& rule, const std::string& state) {
    return testing::readFile(testing::fixturesDir() / "Screens" / rule / (state + ".txt"));
}

struct RecordedCase {
    const char* rule;
    const char* program;  // one of the rule's process names
    const char* state;    // fixture name
    std::optional<S> expected;
};

// Every bundled rule with patterns, on screens captured from its program: needs-input reads
// blocked at the first reading, busy and idle only at the second.
TEST(ScreenStatusInference, RecordedScreensOfEveryRule) {
    app();
    const std::vector<RecordedCase> cases = {
        {"gemini", "gemini", "needs-input", S::blocked}, {"gemini", "gemini", "busy", S::running},
        {"gemini", "gemini", "idle", S::idle},           {"aider", "aider", "needs-input", S::blocked},
        {"aider", "aider", "idle", S::idle},             {"copilot", "copilot", "needs-input", S::blocked},
        {"amp", "amp-local", "needs-input", S::blocked}, {"amp", "amp", "busy", S::running},
        {"goose", "goose", "needs-input", S::blocked},   {"goose", "goose", "busy", S::running},
        {"goose", "goose", "idle", S::idle},             {"grok", "grok-build", "needs-input", S::blocked},
        {"grok", "grok", "busy", S::running},            {"grok", "grok", "idle", S::idle},
        {"kimi", "kimi", "needs-input", S::blocked},     {"kimi", "kimi", "busy", S::running},
        {"kimi", "kimi", "idle", S::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + "/" + c.state);
        Rig rig;
        rig.add("p", 10, c.program);
        rig.screens["p"] = screen(c.rule, c.state);
        rig.inference.poll();
        if (c.expected == S::blocked) {
            EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"p", S::blocked}}));
            continue;
        }
        EXPECT_TRUE(rig.emitted.empty());
        rig.inference.poll();
        EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"p", *c.expected}}));
        ASSERT_TRUE(rig.inference.inferredAgentName("p"));
        EXPECT_EQ(*rig.inference.inferredAgentName("p"), AgentDetectionCatalog::bundled().rule(std::string_view(c.rule))->displayName);
    }
}

TEST(ScreenStatusInference, BlockedRepeatsAreNoEventAndRelatchAndUnmatchedScreens) {
    app();
    Rig rig;
    rig.add("p", 10, "aider");
    rig.screens["p"] = screen("aider", "needs-input");
    rig.inference.poll();
    rig.inference.poll();
    rig.inference.poll();
    EXPECT_EQ(rig.emitted.size(), 1u) << "a screen still asking is the same blocked state";

    // Input relatched the pane to running: the same question again is blocked at once.
    rig.inference.relatch("p", S::running);
    rig.inference.poll();
    EXPECT_EQ(rig.emitted.back(), std::make_pair(std::string("p"), S::blocked));

    // An idle reading is pending; a screen matching nothing leaves it pending.
    rig.emitted.clear();
    rig.screens["p"] = screen("aider", "idle");
    rig.inference.poll();
    rig.screens["p"] = "compiling…";
    rig.inference.poll();
    EXPECT_TRUE(rig.emitted.empty());
    rig.screens["p"] = screen("aider", "idle");
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"p", S::idle}}));
}

TEST(ScreenStatusInference, HookCoveredPanesNoScreenAndPruning) {
    app();
    Rig rig;
    rig.add("hooked", 10, "aider");
    rig.add("stopped", 11, "aider");
    rig.add("plain", 12, "vim");
    rig.screens["hooked"] = screen("aider", "needs-input");
    rig.screens["plain"] = screen("aider", "needs-input");
    rig.hooked.insert("hooked");
    rig.inference.poll();
    EXPECT_TRUE(rig.emitted.empty()) << "hook-covered, screenless and unrecognised panes report nothing";
    EXPECT_FALSE(rig.inference.inferredAgentName("hooked"));
    EXPECT_EQ(*rig.inference.inferredAgentName("stopped"), "Aider");
    EXPECT_FALSE(rig.inference.inferredAgentName("plain"));

    // The process tree is walked once per recognised pane; a pane that leaves the daemon's list
    // loses its rule and is looked up afresh when it runs again.
    int walks = rig.basenameCalls;
    rig.inference.poll();
    EXPECT_EQ(rig.basenameCalls, walks + 2) << "the recognised pane is not walked again; the other two are";
    rig.panes.erase(rig.panes.begin() + 1);
    rig.inference.poll();
    EXPECT_FALSE(rig.inference.inferredAgentName("stopped"));
    rig.add("stopped", 13, "goose");
    rig.inference.poll();
    EXPECT_EQ(*rig.inference.inferredAgentName("stopped"), "Goose");
}

TEST(ScreenStatusInference, TicksGateOnActivityAndKeepOnePollInFlightOffTheGuiThread) {
    app();
    Rig rig;
    rig.add("p", 10, "aider");
    rig.screens["p"] = screen("aider", "needs-input");
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    std::atomic<bool> onGuiThread{false};
    QThread* gui = QThread::currentThread();
    rig.inference.panePIDs = [&] {
        ++calls;
        if (QThread::currentThread() == gui) onGuiThread = true;
        while (!release) QThread::msleep(5);
        return rig.panes;
    };
    bool active = false;
    rig.inference.isActive = [&] { return active; };
    for (int i = 0; i < 4; ++i) rig.inference.tick();
    EXPECT_EQ(rig.inference.inactiveSkips(), 4);
    EXPECT_FALSE(rig.inference.pollInFlight());
    rig.inference.tick();  // the fifth inactive tick polls
    EXPECT_TRUE(rig.inference.pollInFlight());
    active = true;
    rig.inference.tick();
    rig.inference.tick();
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(calls.load(), 1) << "a slow daemon holds polling instead of starting a second poll";
    release = true;
    ASSERT_TRUE(eventually([&] { return !rig.emitted.empty(); }));
    EXPECT_FALSE(onGuiThread.load());
    EXPECT_FALSE(rig.inference.pollInFlight());
    EXPECT_EQ(rig.emitted.front(), std::make_pair(std::string("p"), S::blocked));
}

TEST(ScreenStatusInference, StartedTimerPollsEveryInterval) {
    app();
    Rig rig;
    rig.add("p", 10, "aider");
    rig.screens["p"] = screen("aider", "idle");
    rig.inference.interval = std::chrono::milliseconds(20);
    rig.inference.start();
    rig.inference.start();
    ASSERT_TRUE(eventually([&] { return !rig.emitted.empty(); }));
    EXPECT_EQ(rig.emitted.front(), std::make_pair(std::string("p"), S::idle));
}

TEST(ScreenStatusInference, DescendantBasenamesOfARealProcessTree) {
    app();
    auto script = testing::makeTempDir("tree") / "fake-agent";
    testing::writeFile(script, "#!/bin/sh\nsleep 5\n", true);
    QProcess shell;
    shell.start("/bin/sh", {"-c", QString::fromStdString(script.string()) + "; true"});
    ASSERT_TRUE(shell.waitForStarted());
    int32_t pid = int32_t(shell.processId());
    std::set<std::string> names;
    EXPECT_TRUE(eventually([&] {
        names = ScreenStatusInference::descendantCommandBasenames(pid, 6);
        return names.count("fake-agent") && names.count("sleep");
    })) << ::testing::PrintToString(names);
    EXPECT_TRUE(ScreenStatusInference::descendantCommandBasenames(pid, 1).count("fake-agent"));
    EXPECT_FALSE(ScreenStatusInference::descendantCommandBasenames(pid, 1).count("sleep")) << "two levels down";
    EXPECT_TRUE(ScreenStatusInference::descendantCommandBasenames(0, 6).empty());
    shell.kill();
    shell.waitForFinished();
}

}  // namespace
}  // namespace kestrune
