#include <QProcess>
#include <algorithm>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "Panes/ScreenStatusInference.h"
#include "ScreenStatusRig.h"
#include "StatusTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using S = AgentPane::Status;
using statustest::app;
using statustest::eventually;
using statustest::Rig;
using statustest::screen;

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
    rig.screens["hooked"] = screen("aider", "idle");
    rig.screens["plain"] = screen("aider", "needs-input");
    rig.hooked.insert("hooked");
    rig.inference.poll();
    EXPECT_TRUE(rig.emitted.empty()) << "a hook-covered pane at rest, screenless and unrecognised panes report nothing";
    EXPECT_FALSE(rig.inference.inferredAgentName("hooked"));
    EXPECT_EQ(*rig.inference.inferredAgentName("stopped"), "Aider");
    EXPECT_FALSE(rig.inference.inferredAgentName("plain"));

    // The names are read once per pane: a recognised pane keeps its rule, and the others are read
    // again only when the processes below them changed.
    int walks = rig.basenameCalls;
    EXPECT_EQ(walks, 3);
    rig.inference.poll();
    EXPECT_EQ(rig.basenameCalls, walks) << "nothing changed below any pane";
    rig.marks[12] = {{40, "vim"}};
    rig.inference.poll();
    EXPECT_EQ(rig.basenameCalls, walks + 1) << "a new process below the plain pane";
    rig.marks[12] = {{40, "aider"}};
    rig.basenames["plain"] = {"zsh", "aider"};
    rig.inference.poll();
    EXPECT_EQ(rig.basenameCalls, walks + 2) << "the same process now runs another program";
    EXPECT_EQ(*rig.inference.inferredAgentName("plain"), "Aider");

    // A pane that leaves the daemon's list loses its rule and is looked up afresh when it runs again.
    rig.panes.erase(rig.panes.begin() + 1);
    rig.inference.poll();
    EXPECT_FALSE(rig.inference.inferredAgentName("stopped"));
    rig.add("stopped", 13, "goose");
    rig.inference.poll();
    EXPECT_EQ(*rig.inference.inferredAgentName("stopped"), "Goose");
}

// Some agents report nothing when a turn starts: a covered pane whose screen shows work (busy,
// and changing at each of two readings) is running again; a busy screen left standing after a
// turn, a report from its hooks in the middle, and other readings move nothing.
TEST(ScreenStatusInference, AHookCoveredPaneSeenAtWorkIsRunning) {
    app();
    Rig rig;
    uint64_t reports = 1;
    rig.inference.hookReports = [&](const std::string&) { return reports; };
    rig.add("codex", 10, "codex");
    rig.hooked.insert("codex");
    auto working = [](int second) { return "› task\n• Working (" + std::to_string(second) + " s • esc to interrupt)"; };
    const std::vector<std::pair<std::string, S>> running{{"codex", S::running}};

    rig.screens["codex"] = working(3) + "\nDone: task\n▌";
    for (int i = 0; i < 4; ++i) rig.inference.poll();
    EXPECT_TRUE(rig.emitted.empty()) << "the last turn's lines standing on a quiet screen";

    rig.screens["codex"] = working(1);
    rig.inference.poll();
    EXPECT_TRUE(rig.emitted.empty()) << "one changed reading";
    rig.screens["codex"] = working(2);
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, running);
    rig.screens["codex"] = working(3);
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, running) << "once per stretch of work";

    // The turn ended (a report) while its output still scrolled in: that output is no new work.
    rig.emitted.clear();
    rig.inference.poll();  // a quiet moment
    rig.screens["codex"] = working(4);
    rig.inference.poll();
    ++reports;
    rig.screens["codex"] = working(4) + "\nDone: task\n▌";
    rig.inference.poll();
    rig.inference.poll();
    rig.inference.poll();
    EXPECT_TRUE(rig.emitted.empty());

    EXPECT_FALSE(rig.inference.inferredAgentName("codex"));
}

// The screen is a second source for a covered pane in both directions: a question shown only on
// screen blocks it, and a running turn whose busy line is gone and whose prompt has stood
// unchanged for a second is over (an interrupt or a failure reports nothing). A screen caught
// between two redraws of a working spinner, a question just answered and a report from the hooks
// in the middle move nothing.
TEST(ScreenStatusInference, AHookCoveredPaneFollowsItsScreenWhereItsHooksAreSilent) {
    app();
    Rig rig;
    uint64_t reports = 1;
    std::map<std::string, S> statuses;
    auto t = std::chrono::steady_clock::time_point{};
    rig.inference.clock = [&] { return t; };
    rig.inference.hookReports = [&](const std::string&) { return reports; };
    rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
    rig.inference.emit = [&](const std::string& id, S s) {
        rig.emitted.emplace_back(id, s);
        statuses[id] = s;
    };
    rig.add("claude", 10, "claude");
    rig.hooked.insert("claude");
    using Emitted = std::vector<std::pair<std::string, S>>;
    using namespace std::chrono_literals;
    // Readings `apart` from each other: the polls', or the quick ones' between them.
    auto readings = [&](const std::vector<std::string>& screens, std::chrono::milliseconds apart, bool quick = false) {
        for (const auto& text : screens) {
            t += apart;
            rig.screens["claude"] = text;
            if (quick) rig.inference.quickPass();
            else rig.inference.poll();
        }
    };
    const std::string working = screen("claude", "working-16"), interrupted = screen("claude", "interrupted-16");

    // Running (a submitted turn); its approval menu shows: blocked at the first reading.
    statuses["claude"] = S::running;
    readings({working, screen("claude", "approval-16")}, 2s);
    EXPECT_EQ(rig.emitted, (Emitted{{"claude", S::blocked}}));
    readings({screen("claude", "approval-16")}, 2s);
    EXPECT_EQ(rig.emitted.size(), 1u) << "the same question is no new event";

    // Answered: input turns it running and relatches; the menu still standing at the next
    // reading is the one just answered.
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running);
    readings({screen("claude", "approval-16")}, 250ms, true);
    EXPECT_EQ(rig.emitted.size(), 1u);
    // Also when the question was drawn further after the last reading: the one standing when the
    // answer came is the one answered.
    const std::string drawnOn = "● Bash(touch approved-1)\n" + screen("claude", "approval-16");
    rig.screens["claude"] = drawnOn;
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running);
    readings({drawnOn, drawnOn}, 250ms, true);
    EXPECT_EQ(rig.emitted.size(), 1u) << "the answered question blocks it again";
    // Answered, the program redraws as it takes the answer: a screen caught halfway, the question
    // still in it, is gone at the next reading. No new question was asked.
    const std::string approval = screen("claude", "approval-16");
    const std::string halfway = "● Bash(touch made-by-tool.txt)\n" + approval.substr(approval.find(" Do you want"));
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running, true);
    readings({halfway, working}, 250ms, true);
    readings({working}, 2s);
    EXPECT_EQ(rig.emitted.size(), 1u) << "a screen caught halfway blocks it again";
    // Also when the program, busy, holds it halfway for a few readings before it goes on.
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running, true);
    readings({halfway, halfway, halfway, working}, 250ms, true);
    readings({working}, 2s);
    EXPECT_EQ(rig.emitted.size(), 1u) << "a screen held halfway blocks it again";
    // The question still asked once the choice moved (an arrow key): told once it has stood a
    // second.
    std::string moved = approval;
    moved.replace(moved.find("\u276F 1. Yes"), std::string("\u276F").size(), " ");
    moved.replace(moved.find("  2. Yes"), 1, "\u276F");
    rig.screens["claude"] = approval;
    rig.inference.relatch("claude", S::running, true);
    readings({moved, moved, moved}, 250ms, true);
    EXPECT_EQ(rig.emitted.size(), 1u);
    readings({moved}, 500ms, true);
    EXPECT_EQ(rig.emitted.back(), (std::pair<std::string, S>{"claude", S::blocked})) << rig.emitted.size();
    EXPECT_EQ(rig.emitted.size(), 2u);
    // Answered at last.
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running, true);

    // At work: its prompt box stays under the spinner; a reading caught between two redraws
    // (the box alone) is never the same screen twice, so it never stands.
    rig.emitted.clear();
    for (int second = 0; second < 6; ++second) {
        const std::string between = "❯ please go slow\n\n● word " + std::to_string(second) + "\n" +
                                    screen("claude", "prompt-8");
        readings({working, between}, 1s);
        readings({working, between}, 250ms, true);
    }
    EXPECT_TRUE(rig.emitted.empty());

    // Failed: once the prompt has stood unchanged for a second, the turn is over; the quick
    // readings see it well within two seconds of the screen.
    const std::string failed = screen("claude", "api-error-16");
    readings({failed, failed, failed}, 250ms, true);
    EXPECT_TRUE(rig.emitted.empty());
    readings({failed, failed}, 250ms, true);
    EXPECT_EQ(rig.emitted, (Emitted{{"claude", S::idle}}));
    readings({failed, failed, failed}, 2s);
    EXPECT_EQ(rig.emitted.size(), 1u) << "an idle pane at its prompt stays as it is";

    // Stopped by the user (Esc, or "No" at its question): the interrupt line that came since the
    // input ends the turn at the first reading of its prompt, however long the prompt stood.
    rig.emitted.clear();
    rig.screens["claude"] = screen("claude", "approval-16");
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running);
    readings({interrupted}, 0ms, true);
    EXPECT_EQ(rig.emitted, (Emitted{{"claude", S::idle}}));

    // A turn just submitted that the program has not taken up yet (no work seen, no word from
    // its hooks, which tell a turn's start): a busy machine may keep it from starting for many
    // seconds, so its prompt ends the turn only after half a minute (a Return it never took).
    rig.emitted.clear();
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running);
    readings({interrupted, interrupted, interrupted, interrupted, interrupted, interrupted}, 2s);
    readings({interrupted, interrupted}, 250ms, true);
    EXPECT_TRUE(rig.emitted.empty()) << "a slow start reads as the turn's end";
    readings({interrupted, interrupted, interrupted, interrupted, interrupted, interrupted, interrupted, interrupted,
              interrupted, interrupted},
             2s);
    EXPECT_EQ(rig.emitted, (Emitted{{"claude", S::idle}}));
    // Once its hooks told the start, a prompt with no work seen ends the turn after the shorter
    // wait (a turn that failed at once, say).
    rig.emitted.clear();
    statuses["claude"] = S::running;
    rig.inference.relatch("claude", S::running);
    ++reports;
    readings({interrupted, interrupted, interrupted}, 1s);
    EXPECT_TRUE(rig.emitted.empty());
    readings({interrupted, interrupted}, 1s);
    EXPECT_EQ(rig.emitted, (Emitted{{"claude", S::idle}}));

    // A report in the middle of the wait starts it afresh; a done pane at its prompt stays done.
    rig.emitted.clear();
    statuses["claude"] = S::running;
    readings({working, screen("claude", "turn-end-16")}, 250ms, true);
    ++reports;
    statuses["claude"] = S::done;
    readings({screen("claude", "turn-end-16"), screen("claude", "turn-end-16")}, 2s);
    readings({screen("claude", "turn-end-16")}, 250ms, true);
    EXPECT_TRUE(rig.emitted.empty());

    // A first-run picker on a covered pane blocks it too, in the shortest pane.
    rig.screens["claude"] = screen("claude", "trust-8");
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, (Emitted{{"claude", S::blocked}}));
}

// opencode's plugin says nothing before the first turn, so that turn starts on a pane its hooks
// do not cover yet. On a busy machine opencode may show the message over its resting footer for
// many seconds before it takes the turn up: that prompt ends the turn only after the wait for a
// turn untold, an interrupt line at once; an answer is no such turn. Codex tells no turn's start:
// its prompt ends one at the second reading, as before.
TEST(ScreenStatusInference, AFirstTurnItsPluginHasNotToldIsNotEndedByItsPrompt) {
    app();
    Rig rig;
    std::map<std::string, S> statuses{{"oc", S::idle}, {"cx", S::idle}};
    auto t = std::chrono::steady_clock::time_point{};
    rig.inference.clock = [&] { return t; };
    rig.inference.hookReports = [](const std::string&) { return uint64_t{0}; };
    rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
    rig.inference.emit = [&](const std::string& id, S s) {
        rig.emitted.emplace_back(id, s);
        statuses[id] = s;
    };
    rig.add("oc", 10, "opencode");
    rig.add("cx", 11, "codex");
    const std::string submitted = "\n  \u2503\n  \u2503  this will FAIL\n  \u2503\n\n  \u2503\n  \u2503  Build \u00b7 Claude Test Loopback\n"
                                  "   /tmp/proj                                   tab agents  ctrl+p commands\n";
    rig.screens["oc"] = submitted;
    rig.screens["cx"] = screen("codex", "prompt-16");
    // Polls two seconds apart, the quick readings between them.
    auto wait = [&](std::chrono::seconds span) {
        for (auto end = t + span; t < end;) {
            for (int quick = 0; quick < 7; ++quick) {
                t += std::chrono::milliseconds(250);
                rig.inference.quickPass();
            }
            t += std::chrono::milliseconds(250);
            rig.inference.poll();
        }
    };
    wait(std::chrono::seconds(4));
    rig.emitted.clear();
    auto input = [&](const std::string& id) {
        statuses[id] = S::running;
        rig.inference.relatch(id, S::running);
    };
    input("oc");
    input("cx");
    using Emitted = std::vector<std::pair<std::string, S>>;
    wait(std::chrono::seconds(20));
    EXPECT_EQ(rig.emitted, (Emitted{{"cx", S::idle}})) << "a slow start reads as the turn's end";
    wait(std::chrono::seconds(12));
    EXPECT_EQ(rig.emitted, (Emitted{{"cx", S::idle}, {"oc", S::idle}})) << "a Return it never took";

    rig.emitted.clear();
    input("oc");
    rig.screens["oc"] = screen("opencode", "interrupted-16");
    wait(std::chrono::seconds(2));
    EXPECT_EQ(rig.emitted, (Emitted{{"oc", S::idle}}));

    // With the application in the background the quick readings stop: the polls alone end it.
    rig.emitted.clear();
    rig.screens["oc"] = submitted;
    rig.inference.isActive = [] { return false; };
    input("oc");
    wait(std::chrono::seconds(20));
    EXPECT_TRUE(rig.emitted.empty());
    wait(std::chrono::seconds(16));
    EXPECT_EQ(rig.emitted, (Emitted{{"oc", S::idle}}));
    rig.inference.isActive = [] { return true; };

    // An answer to a question that starts no turn (a first-run picker): the prompt back ends it
    // at the usual wait.
    rig.emitted.clear();
    rig.screens["oc"] = submitted;
    statuses["oc"] = S::running;
    rig.inference.relatch("oc", S::running, true);
    wait(std::chrono::seconds(6));
    EXPECT_EQ(rig.emitted, (Emitted{{"oc", S::idle}}));
}

// An uncovered pane's turn that ends on screen: the quick readings end it too, and never take a
// running pane to running or a pane at rest anywhere.
TEST(ScreenStatusInference, QuickReadingsEndAnUncoveredRunningTurn) {
    app();
    Rig rig;
    std::map<std::string, S> statuses{{"p", S::running}, {"q", S::idle}};
    auto t = std::chrono::steady_clock::time_point{};
    rig.inference.clock = [&] { return t; };
    rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
    rig.add("p", 10, "claude");
    rig.add("q", 11, "claude");
    rig.hooked.insert("q");
    rig.screens["p"] = screen("claude", "working-8");
    rig.screens["q"] = screen("claude", "working-8");
    rig.inference.poll();
    for (int i = 0; i < 3; ++i) {
        t += std::chrono::milliseconds(250);
        rig.inference.quickPass();
    }
    EXPECT_TRUE(rig.emitted.empty()) << "work on a running pane, and a pane at rest, are not read quickly";
    rig.screens["p"] = rig.screens["q"] = screen("claude", "interrupted-8");
    for (int i = 0; i < 6; ++i) {
        t += std::chrono::milliseconds(250);
        rig.inference.quickPass();
    }
    EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"p", S::idle}}));
    rig.inference.poll();
    rig.inference.poll();
    EXPECT_EQ(rig.emitted.size(), 1u) << "the polls agree with it";
}

// An uncovered pane's question, told once, is told again when the pane was given another status
// by other means while the question stood (a restore, its program started again at the same
// picker), from each kind of reading; while the pane reads blocked it is no new event.
TEST(ScreenStatusInference, AQuestionStillOnScreenIsToldAgainOnceThePaneReadsOtherwise) {
    app();
    for (const S elsewhere : {S::running, S::idle}) {
        SCOPED_TRACE(std::string(wireName(elsewhere)));
        Rig rig;
        std::map<std::string, S> statuses{{"p", S::running}};
        rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
        rig.inference.emit = [&](const std::string& id, S s) {
            rig.emitted.emplace_back(id, s);
            statuses[id] = s;
        };
        rig.add("p", 10, "claude");
        rig.screens["p"] = screen("claude", "auto-mode-offer-16");
        rig.inference.poll();
        rig.inference.poll();
        EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"p", S::blocked}}));
        statuses["p"] = elsewhere;
        if (elsewhere == S::running) rig.inference.quickPass();
        else rig.inference.poll();
        EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"p", S::blocked}, {"p", S::blocked}}));
        rig.inference.poll();
        EXPECT_EQ(rig.emitted.size(), 2u);
    }
}

// A shell in which an agent asked or worked, after the agent exited (two walks in a row without
// it, the second with the same subtree): the pane is at rest again, and the agent started anew is
// recognised anew. One walk that misses a working agent, as one read while its threads or children
// come and go can, is no exit.
TEST(ScreenStatusInference, AShellWhoseAgentLeftIsAtRest) {
    app();
    Rig rig;
    std::map<std::string, S> statuses{{"shell", S::blocked}, {"other", S::idle}};
    rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
    rig.add("shell", 10, "claude");
    rig.add("other", 11, "claude");
    rig.hooked.insert("shell");
    rig.marks[10] = rig.marks[11] = {{40, "claude"}};
    rig.screens["shell"] = rig.screens["other"] = screen("claude", "approval-16");
    rig.inference.poll();
    EXPECT_EQ(*rig.inference.inferredAgentName("other"), "Claude Code");
    rig.emitted.clear();

    rig.marks[10] = {{40, "claude"}, {42, "claude"}};
    rig.basenames["shell"] = {"zsh"};
    rig.inference.poll();
    rig.marks[10] = {{40, "claude"}};
    rig.basenames["shell"] = {"zsh", "claude"};
    rig.inference.poll();
    EXPECT_EQ(std::count_if(rig.emitted.begin(), rig.emitted.end(), [](const auto& e) { return e.first == "shell"; }), 0)
        << "a walk that missed the agent once";
    EXPECT_EQ(rig.inference.recognizedPanes(), (std::set<std::string>{"shell", "other"}));
    rig.emitted.clear();

    rig.marks[10] = rig.marks[11] = {};
    rig.basenames["shell"] = rig.basenames["other"] = {"zsh"};
    rig.screens["shell"] = rig.screens["other"] = "$ ";
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{})) << "one walk without it";
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"shell", S::idle}})) << "the idle one stays as it is";
    EXPECT_TRUE(rig.inference.recognizedPanes().empty());

    rig.marks[10] = {{41, "claude"}};
    rig.basenames["shell"] = {"zsh", "claude"};
    rig.inference.poll();
    EXPECT_EQ(rig.inference.recognizedPanes(), (std::set<std::string>{"shell"}));
}

// A remote pane's program runs on another machine: its kind names its rule, and its screen is
// read as a covered pane's, its own reports coming from the host's stream. Its approval menu
// blocks it; a remote pane no longer listed is forgotten.
TEST(ScreenStatusInference, ARemoteAgentsScreenIsReadByItsKind) {
    app();
    Rig rig;
    std::map<std::string, S> statuses{{"remote", S::running}};
    rig.inference.paneStatus = [&](const std::string& id) -> std::optional<S> { return statuses[id]; };
    std::vector<ScreenStatusInference::RemotePane> remote{{"remote", "codex"}};
    rig.inference.remotePanes = [&] { return remote; };
    rig.screens["remote"] = screen("codex", "working-16");
    rig.inference.poll();
    rig.screens["remote"] = screen("codex", "approval-16");
    rig.inference.poll();
    EXPECT_EQ(rig.emitted, (std::vector<std::pair<std::string, S>>{{"remote", S::blocked}}));
    EXPECT_EQ(rig.basenameCalls, 0) << "no process of this machine is looked at";
    EXPECT_FALSE(rig.inference.inferredAgentName("remote")) << "its kind is known, not inferred";
    remote.clear();
    rig.inference.poll();
    EXPECT_TRUE(rig.inference.recognizedPanes().empty());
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

// With the real process readers: a shell waiting at its prompt is read once; the agent it starts
// later is seen at the next poll.
TEST(ScreenStatusInference, RealShellIsReadAgainOnlyWhenItStartsAProgram) {
    app();
    auto dir = testing::makeTempDir("tree");
    testing::writeFile(dir / "aider", "#!/bin/sh\nsleep 30\n", true);
    std::string fifo = (dir / "go").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QProcess shell;
    shell.start("/bin/sh", {"-c", QString::fromStdString("read line < " + fifo + "; " + (dir / "aider").string() + "; true")});
    ASSERT_TRUE(shell.waitForStarted());

    ScreenStatusInference inference(AgentDetectionCatalog::bundled());
    int reads = 0;
    inference.panePIDs = [&] { return std::vector<ScreenStatusInference::PanePID>{{"p", int32_t(shell.processId())}}; };
    inference.commandBasenames = [&](int32_t pid) {
        ++reads;
        return ProcessTree::descendantCommandBasenames(pid, ScreenStatusInference::processDepth);
    };
    inference.screenTail = [](const std::string&) { return std::optional<std::string>("$ "); };
    inference.isHookCovered = [](const std::string&) { return false; };
    inference.emit = [](const std::string&, S) {};
    for (int i = 0; i < 5; ++i) inference.poll();
    EXPECT_EQ(reads, 1) << "nothing runs below the waiting shell";
    EXPECT_FALSE(inference.inferredAgentName("p"));

    { std::ofstream(fifo) << "go\n"; }
    EXPECT_TRUE(eventually([&] {
        inference.poll();
        return inference.inferredAgentName("p").has_value();
    }));
    EXPECT_EQ(*inference.inferredAgentName("p"), "Aider");
    EXPECT_LE(reads, 4);
    shell.kill();
    shell.waitForFinished();
}

// A waiting shell's mark stands on one read of its run time; what it starts, and what its child
// becomes while the shell itself only waits for it, change the mark.
TEST(ScreenStatusInference, AWaitingShellsMarkIsReadOnceAndItsChildrensChangesShow) {
    app();
    auto dir = testing::makeTempDir("marks");
    const std::string first = (dir / "first").string(), second = (dir / "second").string();
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    QProcess shell;
    shell.start("/bin/sh", {"-c", QString::fromStdString("read a < " + first + "; /bin/sh -c 'read b < " + second +
                                                         "; exec sleep 30'; true")});
    ASSERT_TRUE(shell.waitForStarted());
    const pid_t pid = pid_t(shell.processId());
    ProcessTree::TreeMarker marker;
    auto mark = [&] { return marker.mark(pid, ScreenStatusInference::processDepth); };
    // Asleep at the fifo, it runs no more until the fifo is written. Asleep elsewhere (still
    // starting, under load) it may run again: where the kernel names the wait, it must be the
    // fifo's.
    auto asleep = [&] {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::string stat = ProcessTree::readProcFile(proc + "/stat").value_or("");
        size_t close = stat.rfind(") ");
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
        const std::string wchan = ProcessTree::readProcFile(proc + "/wchan").value_or("");
        return wchan.empty() || wchan == "0" || wchan == "wait_for_partner";
    };
    ProcessTree::TreeMark last;
    ASSERT_TRUE(eventually([&] {
        auto now = mark();
        const bool same = now == last && asleep();
        last = std::move(now);
        return same;
    }, 30000));
    EXPECT_EQ(last.size(), 1u) << "nothing runs below it yet";
    const int full = marker.fullReadings();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mark(), last);
    // A shell taken off the processor on its way into the wait already reads as asleep and runs
    // once more to get there: one more reading for that, never one a look.
    EXPECT_LE(marker.fullReadings(), full + 1) << "a shell that never ran is not read again";

    { std::ofstream(first) << "go\n"; }
    ASSERT_TRUE(eventually([&] { return mark().size() == 2; }, 30000)) << "its child shows";
    const std::string child = mark().at(1).second;
    { std::ofstream(second) << "go\n"; }
    EXPECT_TRUE(eventually([&] {
        auto now = mark();
        return now.size() == 2 && now[1].second != child && now[1].second.starts_with("sleep");
    }, 30000)) << "the child's exec shows while the shell only waits";
    shell.kill();
    shell.waitForFinished();

    // A quiet root that has ended is not taken for the quiet one it was.
    QProcess alone;
    alone.start("/bin/sleep", {"30"});
    ASSERT_TRUE(alone.waitForStarted());
    const pid_t sleeper = pid_t(alone.processId());
    ProcessTree::TreeMark quiet;
    ASSERT_TRUE(eventually([&] {
        auto now = marker.mark(sleeper, ScreenStatusInference::processDepth);
        const bool same = now == quiet && !now.front().second.empty();
        quiet = std::move(now);
        return same;
    }, 30000));
    alone.kill();
    alone.waitForFinished();
    EXPECT_EQ(marker.mark(sleeper, ScreenStatusInference::processDepth),
              (ProcessTree::TreeMark{{sleeper, ""}})) << "the ended process shows gone";
}

// The quick readings run only while a pane is recognised: idle shells wake nothing between polls,
// and a poll that finds them as they were does not wake the GUI thread either.
TEST(ScreenStatusInference, QuickReadingsRunOnlyWhileAPaneIsRecognised) {
    app();
    Rig rig;
    rig.panes.push_back({"shell", 10});
    rig.basenames["shell"] = {"zsh"};
    rig.marks[10] = {{10, "zsh"}};
    rig.screens["shell"] = "$ ";
    int polls = 0;
    QObject::connect(&rig.inference, &ScreenStatusInference::pollFinished, [&] { ++polls; });
    rig.inference.interval = std::chrono::milliseconds(20);
    rig.inference.start();
    ASSERT_TRUE(eventually([&] { return rig.inference.passes() >= 3 && !rig.inference.pollInFlight(); }, 30000));
    EXPECT_FALSE(rig.inference.isReadingQuickly());
    EXPECT_EQ(polls, 1) << "only the first reading had anything new";

    const std::string aiderIdle = screen("aider", "idle");
    rig.change([&] {
        rig.marks[10] = {{10, "zsh"}, {40, "aider"}};
        rig.basenames["shell"] = {"zsh", "aider"};
        rig.screens["shell"] = aiderIdle;
    });
    ASSERT_TRUE(eventually([&] { return rig.inference.isReadingQuickly(); }, 30000));

    rig.change([&] {
        rig.marks[10] = {{10, "zsh"}};
        rig.basenames["shell"] = {"zsh"};
    });
    EXPECT_TRUE(eventually([&] { return !rig.inference.isReadingQuickly(); }, 30000)) << "the agent left";
    EXPECT_TRUE(rig.inference.recognizedPanes().empty());
}

// With idle shells only, the worker polls on by itself and the GUI thread's timer rests; a
// change below a shell, or a remote agent pane coming, hands the polls back.
TEST(ScreenStatusInference, IdleShellsArePolledOffTheGuiThreadUntilSomethingChanges) {
    app();
    Rig rig;
    rig.panes.push_back({"shell", 10});
    rig.basenames["shell"] = {"zsh"};
    rig.marks[10] = {{10, "zsh"}};
    rig.screens["shell"] = "$ ";
    std::vector<ScreenStatusInference::RemotePane> remote;
    rig.inference.remotePanes = [&] { return remote; };
    int polls = 0;
    QObject::connect(&rig.inference, &ScreenStatusInference::pollFinished, [&] { ++polls; });
    rig.inference.interval = std::chrono::milliseconds(20);
    rig.inference.start();
    ASSERT_TRUE(eventually([&] { return rig.inference.passes() >= 3 && rig.inference.isPollingQuietly(); }, 30000));
    const int quietFrom = rig.inference.passes();
    ASSERT_TRUE(eventually([&] { return rig.inference.passes() >= quietFrom + 3; }, 30000)) << "the polls go on";
    EXPECT_EQ(polls, 1) << "only the first reading had anything new";
    EXPECT_TRUE(rig.inference.isStarted());

    rig.change([&] {
        rig.marks[10] = {{10, "zsh"}, {40, "aider"}};
        rig.basenames["shell"] = {"zsh", "aider"};
        rig.screens["shell"] = screen("aider", "idle");
    });
    ASSERT_TRUE(eventually([&] { return rig.inference.inferredAgentName("shell").has_value(); }, 30000));
    EXPECT_FALSE(rig.inference.isPollingQuietly()) << "a recognised pane's screen is read at every poll";
    rig.change([&] {
        rig.marks[10] = {{10, "zsh"}};
        rig.basenames["shell"] = {"zsh"};
        rig.screens["shell"] = "$ ";
    });
    ASSERT_TRUE(eventually([&] { return rig.inference.isPollingQuietly(); }, 30000)) << "the agent left";

    remote = {{"remote", "codex"}};
    rig.change([&] { rig.screens["remote"] = screen("codex", "working-16"); });
    rig.inference.remotePanesMayHaveChanged();
    EXPECT_FALSE(rig.inference.isPollingQuietly());
    EXPECT_TRUE(eventually([&] { return rig.inference.recognizedPanes().count("remote") > 0; }, 30000));
}

}  // namespace
}  // namespace kestrune
