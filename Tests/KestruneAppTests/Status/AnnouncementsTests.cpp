/*
 * Feeds status changes to the done announcer, the status handler and the blocked notifier, then
 * checks what is spoken, posted, logged and recorded. Announcer pairs an AgentDoneAnnouncer with a
 * list of spoken lines, a hand-moved clock and settings a test can edit. Window puts that
 * announcer, a workspace and a session registry behind one AgentStatusHandler, which reads and
 * updates the workspace through two callbacks. A status passed to the handler may therefore change
 * the pane, the session record, the speech list and the posted list together. Acknowledgements,
 * turn endings and notifier hooks are shared objects, not members of a fixture.
 */
#include <gtest/gtest.h>

#include "Panes/AgentDoneAnnouncer.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/AttentionAcks.h"
#include "Voice/SpeechOutput.h"
#include "Panes/BlockedNotifier.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/SessionRegistry.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/TurnEndings.h"
#include "Agents/ClaudeHooksSettings.h"
#include "StatusTestSupport.h"
#include "TestSupport.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using statustest::app;
using statustest::eventually;
using statustest::LogCapture;
using S = AgentPane::Status;
using K = AgentPane::Kind;

struct SpokenList : SpeechOutput {
    std::vector<std::string> spoken;
    void speak(const std::string& text) override { spoken.push_back(text); }
    void stop() override {}
};

// The hooks capture this, so an instance must stay where it was built; a copy's hooks would still
// read the first one's clock and settings.
struct Announcer {
    AgentDoneAnnouncer announcer;
    SpokenList speech;
    // Starts at the real time and moves only when a test adds to it, so debounce limits can be hit
    // exactly without sleeping.
    Date clock = dates::now();
    std::map<std::string, bool> bools{{"Kestrune.speakAgentDone", true}};
    std::optional<std::string> scope;
    Announcer() {
        app();
        announcer.speech = &speech;
        announcer.now = [this] { return clock; };
        announcer.boolDefault = [this](const char* key) -> std::optional<bool> {
            auto it = bools.find(key);
            // A key missing from the map is reported as never set, which is distinct from a stored
            // false.
            if (it == bools.end()) return std::nullopt;
            return it->second;
        };
        // An empty optional compares unequal to the string, so without a scope the unfocused
        // agents are announced too.
        announcer.announceSelectedOnly = [this] { return scope == std::string("selected"); };
        announcer.callIsActive = [] { return false; };
    }
    // The reply goes in as a callback, not as text, because the announcer may have to ask for it
    // more than once. The focused flag matters only when the scope is "selected".
    void change(S from, S to, std::optional<std::string> reply = "All tests pass.", bool focused = true,
                K kind = K::claude, const std::string& pane = "p1") {
        announcer.statusChanged(pane, "Reviewer", kind, from, to, "Atlas", focused, [reply] { return reply; });
    }
};

// Three changes stay silent first: a block, a done that does not come from running, and a terminal
// that finishes.
TEST(AgentDoneAnnouncer, OnlyFinishedAgentTurnsAreSpokenAndTheLogNamesThePaneNotTheReply) {
    Announcer a;
    LogCapture log;
    a.change(S::running, S::blocked);
    a.change(S::idle, S::done);
    a.change(S::running, S::idle, "x", true, K::terminal);
    EXPECT_TRUE(a.speech.spoken.empty());
    EXPECT_TRUE(log.lines().empty());

    // Only the first three sentences are spoken, so whatever follows them in a long reply is not
    // read aloud.
    a.change(S::running, S::done, "One. Two. Three. Four. Five. token=sk-secret");
    ASSERT_EQ(a.speech.spoken.size(), 1u);
    EXPECT_EQ(a.speech.spoken[0], "Reviewer in Atlas: [pause] One. Two. Three.");
    EXPECT_TRUE(log.contains("KRN-ANNOUNCE announcing Reviewer in Atlas"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("One."), std::string::npos) << line;

    a.bools.erase("Kestrune.speakAgentDone");
    // Ten seconds take the pane past its debounce, so the silence that follows can only come from
    // the missing setting.
    a.clock += 10s;
    a.change(S::running, S::done);
    EXPECT_EQ(a.speech.spoken.size(), 1u) << "off when never set";
}

// The limit is 3 s, counted from the last spoken line. The change at 2 s is dropped and must not
// restart the wait: otherwise the one at 3 s, just 1 s later, would be dropped as well.
TEST(AgentDoneAnnouncer, DebounceScopeAndNarrators) {
    Announcer a;
    LogCapture log;
    a.change(S::running, S::done);
    a.clock += 2s;
    a.change(S::running, S::done);
    EXPECT_TRUE(log.contains("KRN-ANNOUNCE debounced Reviewer"));
    a.clock += 1s;  // 3 s after the first
    a.change(S::running, S::idle);
    EXPECT_EQ(a.speech.spoken.size(), 2u);

    a.scope = "selected";
    a.change(S::running, S::done, "r", false, K::codex, "p2");
    EXPECT_TRUE(log.contains("KRN-ANNOUNCE skipped Reviewer — scope is focused-agent-only"));
    // A skipped announcement leaves no time behind. If it did, the focused change 1 s later would
    // fall inside the debounce and stay silent.
    EXPECT_FALSE(a.announcer.lastAnnouncedAt().count("p2"));
    a.clock += 1s;
    a.change(S::running, S::done, "r", true, K::codex, "p2");
    EXPECT_EQ(a.speech.spoken.size(), 3u);

    // The reasons for silence are tried one at a time: thinking is switched off before the call
    // goes live, and the call ends before the mute is set. The count stays at the three lines
    // spoken earlier.
    a.scope.reset();
    a.announcer.assistantIsThinking = [] { return true; };
    a.change(S::running, S::done, "r", true, K::kimi, "p3");
    EXPECT_TRUE(log.contains("assistant is orchestrating and will narrate"));
    a.announcer.assistantIsThinking = [] { return false; };
    a.announcer.callIsActive = [] { return true; };
    a.change(S::running, S::done, "r", true, K::kimi, "p3");
    EXPECT_TRUE(log.contains("a voice call is live and will narrate"));
    a.bools["Kestrune.assistantMuted"] = true;
    a.announcer.callIsActive = [] { return false; };
    a.change(S::running, S::done, "r", true, K::kimi, "p3");
    EXPECT_EQ(a.speech.spoken.size(), 3u);
}

TEST(AgentDoneAnnouncer, RetriesThenSpeaksTheDoneLine) {
    Announcer a;
    LogCapture log;
    int calls = 0;
    // The workspace name is blank here, which is why the spoken line starts with "Builder:" and
    // has no "in" part. The callback gives blank text on the first call and a reply on the second,
    // and blank counts as no reply yet.
    a.announcer.statusChanged("p1", "Builder", K::claude, S::running, S::done, "  ", true, [&]() -> std::optional<std::string> {
        return ++calls == 2 ? std::optional<std::string>("Late reply.") : std::optional<std::string>("  \n");
    });
    EXPECT_TRUE(a.speech.spoken.empty());
    ASSERT_TRUE(eventually([&] { return !a.speech.spoken.empty(); }, 2000));
    EXPECT_EQ(a.speech.spoken[0], "Builder: [pause] Late reply.");
    EXPECT_TRUE(log.contains("KRN-ANNOUNCE announcing Builder (after retry)"));

    // change() uses pane p1 again, so the clock has to pass the debounce of the line just spoken.
    a.clock += 5s;
    // The retries wait in real time, not on the fixture's clock, so the steady clock measures
    // them. The done line may come only after at least 1.5 s without a reply.
    auto start = std::chrono::steady_clock::now();
    a.change(S::running, S::done, std::nullopt);
    ASSERT_TRUE(eventually([&] { return a.speech.spoken.size() == 2; }, 4000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(a.speech.spoken[1], "Reviewer in Atlas is done.");
    EXPECT_TRUE(log.contains("no reply resolved for Reviewer in Atlas — speaking done-chime"));
}

// A window of two workspaces; the handler applies statuses to it.
struct Window {
    WorkspaceState state = WorkspaceState::preview();
    std::vector<std::pair<std::string, std::string>> posted;  // title, pane id
    // False by default, because notifications are posted only while the application is in the
    // background.
    bool active = false;
    bool speakDone = true;
    SessionRegistry sessions{AgentSessionStore(testing::makeTempDir("handler") / "s.json"), false};
    Announcer announcer;
    ScreenStatusInference inference{AgentDetectionCatalog::bundled()};
    std::unique_ptr<AgentStatusHandler> handler;
    std::string agentID, terminalID;

    // An unknown id also gives idle, so an idle result alone does not prove that the pane exists.
    S status(const std::string& id) const {
        for (const auto& sp : state.spaces)
            for (const auto& t : sp.tabs)
                for (const auto& p : t.panes)
                    if (p.id == id) return p.status;
        return S::idle;
    }
    Window() {
        state.selectedSpace()->name = "Atlas";
        agentID = state.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Reviewer"));
        terminalID = state.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::nullopt);
        // The handler reads the live workspace by reference and writes back through the second
        // callback, so status() shows the outcome as soon as handle() returns.
        handler = std::make_unique<AgentStatusHandler>(AgentStatusHandler::Window{
            [this]() -> const WorkspaceState& { return state; },
            [this](const std::string& id, S s) { state.updateAgentPaneStatus(id, s); }});
        handler->sessions = &sessions;
        handler->announcer = &announcer.announcer;
        handler->inference = &inference;
        handler->lastReply = [](const AgentPane&) { return std::optional<std::string>("Done."); };
        auto& hooks = BlockedNotifier::hooks();
        hooks.isApplicationActive = [this] { return active; };
        hooks.speakAgentDone = [this] { return speakDone; };
        hooks.post = [this](const std::string& title, const std::string&, const QVariantMap& info,
                            std::function<void(uint32_t)> shown) {
            posted.emplace_back(title, info.value("paneID").toString().toStdString());
            // Ids count up from 1, because 0 tells the notifier that no service took the
            // notification.
            shown(uint32_t(posted.size()));
        };
    }
};

TEST(AgentStatusHandler, ARepeatedBlockedIsNoNewEvent) {
    Window w;
    // The launch comes first because the check below dereferences the pane's record to read its
    // last status.
    w.sessions.recordLaunch({w.agentID, "p", K::claude, "/w", std::nullopt, std::nullopt, std::nullopt, false});
    w.handler->handle(w.agentID, S::blocked);
    w.handler->handle(w.agentID, S::blocked);
    ASSERT_EQ(w.posted.size(), 1u);
    EXPECT_EQ(w.posted[0], std::make_pair(std::string("Agent needs attention"), w.agentID));
    EXPECT_EQ(w.sessions.record(w.agentID)->lastStatus, "blocked");

    // Typing into the blocked pane turns it back to running; its done turn notifies and speaks.
    w.handler->input(w.agentID);
    EXPECT_EQ(w.status(w.agentID), S::running);
    w.handler->handle(w.agentID, S::done);
    ASSERT_EQ(w.posted.size(), 2u);
    EXPECT_EQ(w.posted[1].first, "Reviewer is done");
    // The block was posted but not spoken, so the done turn's line is the only one in the list.
    EXPECT_EQ(w.announcer.speech.spoken, std::vector<std::string>{"Reviewer in Atlas: [pause] Done."});

    w.handler->input(w.terminalID);  // not blocked: nothing
    // An id that matches no pane is ignored, without a notification.
    w.handler->handle("no-such-pane", S::blocked);
    EXPECT_EQ(w.posted.size(), 2u);
}

// An alert the user saw is seen no more once the pane leaves it: a block that follows a moment
// later is news, even when the views hear of the running between the two only with the second.
TEST(AgentStatusHandler, APaneThatLeavesItsAlertLosesItsAcknowledgement) {
    Window w;
    auto& acks = AttentionAcks::shared();
    w.handler->handle(w.agentID, S::blocked);
    acks.setPaneIDs({w.agentID, "other"});
    w.handler->handle(w.agentID, S::done);  // alerting still: the sidebar decides
    EXPECT_EQ(acks.paneIDs(), (std::set<std::string>{w.agentID, "other"}));
    w.handler->handle(w.agentID, S::running);
    w.handler->handle(w.agentID, S::blocked);
    // Going to running removed this pane's id alone; the other pane's acknowledgement is
    // untouched.
    EXPECT_EQ(acks.paneIDs(), std::set<std::string>{"other"});
    // The set is shared, so it is emptied again for the tests that follow.
    acks.setPaneIDs({});
}

TEST(AgentStatusHandler, NotificationsOnlyInTheBackgroundAndDoneOnlyWhenWanted) {
    Window w;
    w.active = true;
    w.handler->handle(w.agentID, S::blocked);
    EXPECT_TRUE(w.posted.empty());
    w.active = false;
    // With the application in the background, this setting is now the only thing that can hold
    // back the done notification.
    w.speakDone = false;
    w.handler->handle(w.agentID, S::running);
    w.handler->handle(w.agentID, S::done);
    EXPECT_TRUE(w.posted.empty());
    // The setting does not gate blocks, and going straight from done to blocked counts as a new
    // event.
    w.handler->handle(w.agentID, S::blocked);
    EXPECT_EQ(w.posted.size(), 1u);
}

// A turn that failed (claude's failure hook kept the event) or was interrupted (its screen says
// so) is announced as such, never with the last reply, which is an earlier turn's; the pane's
// next turn forgets it.
TEST(AgentStatusHandler, ATurnThatFailedOrWasInterruptedSaysSo) {
    Window w;
    const auto event = testing::readFile(testing::fixturesDir() / "Agents" / "claude-stop-failure.json");
    const auto note = AgentStatusCenter::shared().statusDirectory / ClaudeHooksSettings::failureNoteName(w.agentID);
    // The note is found by the pane's id. It is written before the running status and has to
    // survive it, since the done status is what turns it into a failure.
    testing::writeFile(note, event);
    w.handler->handle(w.agentID, S::running);
    w.handler->handle(w.agentID, S::done);
    const std::string error = "API Error: 500 Internal server error. This is a server-side issue, usually temporary — try "
                              "again in a moment. If it persists, check your inference gateway (127.0.0.1:41999).";
    ASSERT_EQ(w.posted.size(), 1u);
    EXPECT_EQ(w.posted[0].first, "Reviewer failed");
    ASSERT_EQ(w.announcer.speech.spoken.size(), 1u);
    // rfind at position 0 is a prefix test, so the rest of the spoken error text is left open.
    EXPECT_EQ(w.announcer.speech.spoken[0].rfind("Reviewer in Atlas failed: [pause] API Error: 500", 0), 0u)
        << w.announcer.speech.spoken[0];
    ASSERT_TRUE(TurnEndings::shared().find(w.agentID));
    EXPECT_EQ(*TurnEndings::shared().find(w.agentID), (TurnEnding{TurnEnding::Kind::failed, error}));
    // The note is used up by the turn it describes; left on disk, it would make the next turn look
    // failed too.
    EXPECT_FALSE(std::filesystem::exists(note));

    // The next turn forgets it and finishes as any turn does.
    w.handler->handle(w.agentID, S::running);
    EXPECT_FALSE(TurnEndings::shared().find(w.agentID));
    // The failure was spoken at the fixture's clock time, so the time moves 10 s ahead here, and
    // 20 s for the turn after, to clear the debounce.
    w.announcer.announcer.now = [] { return dates::now() + std::chrono::seconds(10); };
    w.handler->handle(w.agentID, S::done);
    EXPECT_EQ(w.posted.back().first, "Reviewer is done");
    EXPECT_FALSE(TurnEndings::shared().find(w.agentID));

    // Ended on screen: interrupted.
    w.handler->turnEnding = [](const AgentPane&, S) { return std::optional(TurnEnding{TurnEnding::Kind::interrupted, ""}); };
    w.handler->handle(w.agentID, S::running);
    w.announcer.announcer.now = [] { return dates::now() + std::chrono::seconds(20); };
    // Idle after running ends a turn just as done does. This ending has no detail text, so the
    // spoken line is a plain sentence with no pause.
    w.handler->handle(w.agentID, S::idle);
    EXPECT_EQ(w.posted.back().first, "Reviewer was interrupted");
    EXPECT_EQ(w.announcer.speech.spoken.back(), "Reviewer in Atlas was interrupted.");
}

TEST(BlockedNotifier, WithoutANotificationServiceTheNotificationIsLoggedAndSkipped) {
    app();
    // The hooks are shared, so they are saved here and put back at the end of the test.
    auto saved = BlockedNotifier::hooks();
    BlockedNotifier::hooks().isApplicationActive = [] { return false; };
    BlockedNotifier::hooks().post = [](const std::string&, const std::string&, const QVariantMap&,
                                       std::function<void(uint32_t)> shown) { shown(0); };
    LogCapture log;
    BlockedNotifier::notifyBlocked(std::nullopt, "p9");
    EXPECT_TRUE(log.contains("BlockedNotifier: no notification service answered; \"Agent needs attention\" skipped"));
    BlockedNotifier::hooks() = saved;
}

}  // namespace
}  // namespace kestrune
