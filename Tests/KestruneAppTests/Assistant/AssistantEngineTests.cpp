/*
 * Drives the assistant engine through whole conversation turns and checks its messages, status,
 * spoken sentences and stored file. Most tests replace the brain process with a fake: the test
 * sends a text, feeds output lines or an exit back through the fake, and looks at what the engine
 * made of them. Claude runs as one persistent process that serves many turns, while codex is
 * started anew for each turn, so there are two kinds of fake. The fixture gives each test its own
 * folder, and two engines made with the same id share a file in it, which is how a restart is
 * played. The last tests start small Python programs through the real launchers and have to pump
 * the event loop until the turn ends.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Assistant/AssistantEngine.h"
#include "Assistant/AssistantStore.h"
#include "AssistantTestSupport.h"
#include "Chat/AssistantPromptText.h"
#include "SelfTests/PersistentFake.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using Role = AssistantMessage::Role;
using Status = AssistantEngine::Status;
using testing::pumpUntil;

// The same session id is used in resultLine, and later tests look for it as "--resume sess-1".
const std::string initLine = R"({"type":"system","subtype":"init","session_id":"sess-1"})";
// The text is pasted into the JSON without escaping, so it must already be valid inside a JSON
// string. In a raw string, \n stays two characters here and becomes a line break only when the
// engine parses the line.
std::string textLine(const std::string& t) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + t + R"("}]}})";
}
std::string deltaLine(const std::string& t) {
    return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + t +
           R"("}}})";
}
// err changes the subtype and the is_error flag together. An empty text stands for a result that
// brings no words of its own.
std::string resultLine(const std::string& t, bool err = false) {
    return R"({"type":"result","subtype":")" + std::string(err ? "error" : "success") + R"(","result":")" + t +
           R"(","is_error":)" + (err ? "true" : "false") + R"(,"session_id":"sess-1"})";
}
// The prompt inside a Claude turn line.
std::string promptOf(const std::string& turnLine) {
    // A line of another shape makes the JSON library throw, which fails the test.
    return nlohmann::json::parse(turnLine)["message"]["content"][0]["text"].get<std::string>();
}

// A one-shot launcher that records what it was given and lets the test end the process.
struct OneShotFake {
    std::vector<AssistantCommand> commands;
    BrainLineHandler onLine;
    BrainExitHandler onExit;
    int terminates = 0;
    BrainSpawn spawn() {
        // Each start replaces the stored handlers, so onLine and onExit speak for the latest
        // process, while commands keeps the whole list. The returned function only counts; the
        // test has to call onExit itself to end the process.
        return [this](const AssistantCommand& c, BrainLineHandler line, BrainExitHandler exit) {
            commands.push_back(c);
            onLine = std::move(line);
            onExit = std::move(exit);
            return BrainTerminate([this] { ++terminates; });
        };
    }
};

class AssistantEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the launcher's state first, and the new folder keeps one test from loading a
        // conversation that another one saved.
        testing::resetLauncher();
        root = testing::makeTempDir("assistant");
    }
    std::unique_ptr<AssistantEngine> make(const std::string& id = "ws") {
        return std::make_unique<AssistantEngine>(id, "W", paths::home().string(), root, speech);
    }
    void send(AssistantEngine& e, PersistentFake& fake, const std::string& text, const std::string& snapshot = "",
              std::optional<std::string> expanded = std::nullopt, double timeout = 180) {
        // Both launchers are passed on each call, and the engine picks one by its brain. With the
        // default, claude, that is the fake's.
        e.send(text, snapshot, expanded, AssistantEngine::processSpawn, fake.spawn(), timeout);
    }
    static std::vector<Role> roles(const AssistantEngine& e) {
        std::vector<Role> out;
        for (const auto& m : e.messages()) out.push_back(m.role);
        return out;
    }
    // Filters by role, so a check on errors or replies does not depend on what else stands between
    // them.
    static std::vector<std::string> texts(const AssistantEngine& e, Role role) {
        std::vector<std::string> out;
        for (const auto& m : e.messages())
            if (m.role == role) out.push_back(m.text);
        return out;
    }

    std::filesystem::path root;
    // A member of the fixture, so it outlives the engines, which are locals of the tests.
    testing::RecordingSpeech speech;
};

TEST_F(AssistantEngineTest, BlankTextDoesNothingAndASendWhileThinkingOnlyAddsARefusal) {
    auto e = make();
    auto fake = PersistentFake::make();
    send(*e, *fake, " \n\t ");
    EXPECT_TRUE(e->messages().empty());
    EXPECT_EQ(fake->spawns, 0);
    EXPECT_EQ(e->status(), Status::idle);

    send(*e, *fake, "  hi  ");
    ASSERT_EQ(e->status(), Status::thinking);
    // The second text is dropped, not queued: nothing is written to the process and only an error
    // message is added, so the list holds user and error but no second user entry.
    send(*e, *fake, "again");
    EXPECT_EQ(fake->spawns, 1);
    EXPECT_EQ(fake->writes.size(), 1u);
    EXPECT_EQ(roles(*e), (std::vector<Role>{Role::user, Role::error}));
    EXPECT_EQ(e->messages()[0].text, "hi");
    EXPECT_EQ(e->messages()[1].text, "Still working on the previous request.");
    // The refusal did not disturb the running turn, which still ends normally and leaves the
    // status idle.
    fake->emit({resultLine("ok")});
    EXPECT_EQ(e->status(), Status::idle);
}

TEST_F(AssistantEngineTest, ThePromptCarriesThePreambleOnceThenOnlyWhatChanged) {
    auto e = make();
    auto fake = PersistentFake::make();
    // a and b differ only in the status of one pane, running against idle, while c adds a second
    // pane. Only the step from b to c counts as a change worth telling the brain.
    const std::string a = AssistantPrompt::globalPaneSnapshot({{"id-1", "nexus", "W", "claude", "running"}});
    const std::string b = AssistantPrompt::globalPaneSnapshot({{"id-1", "nexus", "W", "claude", "idle"}});
    const std::string c = AssistantPrompt::globalPaneSnapshot({{"id-1", "nexus", "W", "claude", "idle"},
                                                               {"id-2", "atlas", "W", "codex", "idle"}});

    // The expanded text goes to the brain, while the conversation keeps what the user typed.
    send(*e, *fake, "ask @nexus", a, std::string("ask nexus (pane id-1)"));
    EXPECT_EQ(e->messages().back().text, "ask @nexus");
    ASSERT_EQ(fake->writes.size(), 1u);
    EXPECT_EQ(promptOf(fake->writes[0]), AssistantPrompt::preamble("W", a) + "\n\nUser: ask nexus (pane id-1)");
    EXPECT_EQ(fake->command.find("--resume"), std::string::npos);
    fake->emit({initLine, resultLine("")});

    // A blank expansion counts as none, so the typed text is sent. Neither the preamble nor the
    // snapshot is repeated.
    send(*e, *fake, "status only", b, std::string("  "));
    EXPECT_EQ(promptOf(fake->writes[1]), "status only");
    fake->emit({resultLine("")});

    send(*e, *fake, "a pane came", c);
    // The whole new snapshot is sent under the heading, not just the pane that was added.
    EXPECT_EQ(promptOf(fake->writes[2]), "[Workspace panes changed]\n" + c + "\n\na pane came");
    fake->emit({resultLine("")});
    EXPECT_EQ(fake->spawns, 1);
    EXPECT_EQ(fake->terminates, 0);
}

TEST_F(AssistantEngineTest, ThePersistentSessionServesEveryTurnAndIsRestartedAfterItExits) {
    auto e = make();
    auto fake = PersistentFake::make();
    send(*e, *fake, "one");
    fake->emit({initLine, R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__kestrune__kestrune_read_screen","input":{"paneID":"p1"}}]}})",
                textLine("First."), resultLine("First.")});
    send(*e, *fake, "two");
    fake->emit({textLine("Second."), resultLine("Second.")});
    EXPECT_EQ(fake->spawns, 1);
    EXPECT_EQ(fake->writes.size(), 2u);
    EXPECT_EQ(fake->terminates, 0);
    // Each result line repeats the text of the reply before it but adds no second message. The
    // tool call becomes a message of its own.
    EXPECT_EQ(roles(*e), (std::vector<Role>{Role::user, Role::tool, Role::assistant, Role::user, Role::assistant}));
    // rfind with position 0 tests for a prefix, here and in the tests below. The tool's name is
    // shown without its "mcp__kestrune__" part.
    EXPECT_EQ(e->messages()[1].text.rfind("→ kestrune_read_screen ", 0), 0u);

    // Between turns the exit is silent; the next turn starts a new process that resumes.
    fake->onExit(0, "");
    EXPECT_EQ(e->messages().size(), 5u);
    // The process is gone, but its session id is still remembered, which lets the next turn resume
    // it.
    EXPECT_FALSE(e->hasSession());
    send(*e, *fake, "three");
    EXPECT_EQ(fake->spawns, 2);
    EXPECT_NE(fake->command.find("--resume sess-1"), std::string::npos);

    // During a turn it fails the turn, with the error output or the code.
    fake->onExit(1, "");
    EXPECT_EQ(e->status(), Status::failed);
    // With no error output the message is built from the exit code. In the next turn there is
    // output, and it is shown alone, without the code 2.
    EXPECT_EQ(e->messages().back().text, "Claude session exited (code 1)");
    send(*e, *fake, "four");
    fake->onExit(2, "fatal: out of credits");
    // Index 1, because the failure with code 1 above is already the first error in the list.
    EXPECT_EQ(texts(*e, Role::error).at(1), "fatal: out of credits");
}

TEST_F(AssistantEngineTest, AStreamedReplyIsOneMessageAndEachSentenceIsSpokenOnce) {
    auto e = make();
    auto fake = PersistentFake::make();
    send(*e, *fake, "go");
    // The first piece ends in the middle of a sentence. "Alpha is up." can be spoken, while "Beta
    // " has to wait for "is down." to make one sentence.
    fake->emit({deltaLine("Alpha is up. Beta "), deltaLine("is down.")});
    EXPECT_TRUE(e->streamingMessageID().has_value());
    fake->emit({resultLine("")});
    // The result line is empty, so the reply is what the two pieces add up to.
    EXPECT_EQ(texts(*e, Role::assistant), std::vector<std::string>{"Alpha is up. Beta is down."});
    EXPECT_FALSE(e->streamingMessageID());
    EXPECT_EQ(speech.spoken, (std::vector<std::string>{"Alpha is up.", "Beta is down."}));

    speech.spoken.clear();
    send(*e, *fake, "short");
    // No full stop ever comes, so the rest has to be spoken when the turn ends or it would be
    // lost.
    fake->emit({deltaLine("All green"), resultLine("")});
    EXPECT_EQ(speech.spoken, std::vector<std::string>{"All green"});

    speech.spoken.clear();
    send(*e, *fake, "again");
    // The complete text line repeats what was streamed. It must take the place of the streamed
    // message and speak nothing twice: three turns so far give three assistant messages. The cut
    // inside "still" also shows that words are joined before they are spoken.
    fake->emit({deltaLine("One done. Two sti"), deltaLine("ll going."), textLine("One done. Two still going."), resultLine("")});
    EXPECT_EQ(texts(*e, Role::assistant).back(), "One done. Two still going.");
    EXPECT_EQ(texts(*e, Role::assistant).size(), 3u);
    EXPECT_EQ(speech.spoken, (std::vector<std::string>{"One done.", "Two still going."}));
}

TEST_F(AssistantEngineTest, CodeInAStreamedFenceIsNeverSpoken) {
    auto e = make();
    auto fake = PersistentFake::make();
    send(*e, *fake, "fix it");
    // The fence opens in the first piece and closes in the third, so "int b = 2." holds no sign of
    // being code when looked at alone. The engine has to remember across pieces that it is inside
    // a fence. The complete line then repeats it all and must not bring the code back.
    fake->emit({deltaLine(R"(Fix:\n```cpp\nint a = 1. )"), deltaLine("int b = 2."), deltaLine(R"(\n```\nDone now.)"),
                textLine(R"(Fix:\n```cpp\nint a = 1. int b = 2.\n```\nDone now.)"), resultLine("")});
    EXPECT_EQ(speech.spoken, (std::vector<std::string>{"Fix:", "Done now."}));
}

TEST_F(AssistantEngineTest, AMutedEngineSaysNothingAndUnmutingSkipsTheSentencesThatWentBy) {
    auto e = make();
    auto fake = PersistentFake::make();
    e->setMuted(true);
    send(*e, *fake, "go");
    fake->emit({deltaLine("One done. Two sti")});
    e->setMuted(false);
    fake->emit({deltaLine("ll going. Three.")});
    // "One done." ended while muted and is not made up for. "Two still going." began while muted
    // but ended afterwards, so it is spoken whole. The two sentences that ended in the same piece
    // come as one string.
    EXPECT_EQ(speech.spoken, std::vector<std::string>{"Two still going. Three."});
    e->setMuted(true);
    fake->emit({textLine("One done. Two still going. Three. Four."), resultLine("")});
    // "Four." is new text in this line but arrives while muted, so the count stays at one.
    EXPECT_EQ(speech.spoken.size(), 1u);
    EXPECT_EQ(e->status(), Status::idle);
}

// The count of failed turns goes 1, 0, 1, 2: turn 2 succeeds and sets it back, so only turns 3 and
// 4 stand in a row and trigger the reset.
TEST_F(AssistantEngineTest, OnlyTwoFailedTurnsInARowStartAFreshContext) {
    auto e = make();
    auto fake = PersistentFake::make();
    const std::string reset = "Repeated errors — starting a fresh conversation context on the next message.";
    send(*e, *fake, "1");
    fake->emit({initLine, resultLine("API Error", true)});
    EXPECT_EQ(e->status(), Status::failed);
    send(*e, *fake, "2");
    fake->emit({resultLine("fine")});
    send(*e, *fake, "3");
    // A failed result without text gets a standard message.
    fake->emit({resultLine("", true)});
    EXPECT_EQ(texts(*e, Role::error), (std::vector<std::string>{"API Error", "Claude turn failed"}));

    send(*e, *fake, "4");
    fake->emit({resultLine("API Error", true)});
    EXPECT_EQ(texts(*e, Role::error).back(), reset);
    EXPECT_EQ(fake->terminates, 1);
    // The session id goes together with the process. Turn 5 therefore starts without --resume and
    // has to carry the preamble again, as the new context knows nothing.
    EXPECT_FALSE(e->sessionID());
    send(*e, *fake, "5");
    EXPECT_EQ(fake->spawns, 2);
    EXPECT_EQ(fake->command.find("--resume"), std::string::npos);
    EXPECT_EQ(promptOf(fake->writes.back()).rfind(AssistantPrompt::preamble("W", ""), 0), 0u);
}

TEST_F(AssistantEngineTest, CancelAndTheTimeOutCloseTheTurnAndLateOutputChangesNothing) {
    auto e = make();
    auto fake = PersistentFake::make();
    // With no turn running, cancel adds no "Stopped." message.
    e->cancel();
    EXPECT_TRUE(e->messages().empty());

    send(*e, *fake, "long job");
    // Compared as a difference, so stops that happened before the cancel do not count.
    const int stopsBefore = speech.stops;
    e->cancel();
    EXPECT_EQ(e->status(), Status::idle);
    EXPECT_EQ(e->messages().back().text, "Stopped.");
    EXPECT_EQ(fake->terminates, 1);
    EXPECT_EQ(speech.stops, stopsBefore + 1);
    // The fake still holds the handlers of the cancelled process. What they deliver belongs to a
    // closed turn and must add no message.
    fake->emit({textLine("late"), resultLine("late")});
    fake->onExit(143, "");
    EXPECT_EQ(texts(*e, Role::assistant).size(), 0u);

    // A new fake starts its counters at zero, so its single terminate can only come from the
    // time-out.
    auto fresh = PersistentFake::make();
    send(*e, *fresh, "slow", "", std::nullopt, 0.3);
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }, std::chrono::seconds(5)));
    EXPECT_EQ(e->status(), Status::failed);
    // The message shows whole seconds, so a limit of 0.3 reads as 0.
    EXPECT_EQ(e->messages().back().text, "Timed out after 0s.");
    EXPECT_EQ(fresh->terminates, 1);
    const size_t count = e->messages().size();
    fresh->emit({textLine("too late"), resultLine("too late")});
    fresh->onExit(0, "");
    EXPECT_EQ(e->messages().size(), count);
    EXPECT_EQ(e->status(), Status::failed);
    EXPECT_EQ(e->consecutiveErrorTurns(), 0);  // a time-out is no error turn
}

TEST_F(AssistantEngineTest, MalformedBrainLinesAreLoggedAndTheTurnGoesOn) {
    testing::LogCapture logs;
    auto e = make();
    auto fake = PersistentFake::make();
    send(*e, *fake, "hi");
    fake->emit({"not json {", R"({"type":)", "[1,2]", "", R"({"type":"assistant","message":{"content":"oops"}})",
                textLine("Still here."), R"({"type":"result","is_error":"yes"})"});
    // Of the seven lines, three are logged as ignored. The text line and the result line are still
    // used, so bad lines before them do not end the turn.
    EXPECT_EQ(logs.matching("AssistantEngine: ignored a brain output line").size(), 3u);
    // The result line with a wrong-typed flag still ends the turn, as no error.
    EXPECT_EQ(e->status(), Status::idle);
    EXPECT_EQ(texts(*e, Role::assistant), std::vector<std::string>{"Still here."});
}

TEST_F(AssistantEngineTest, OneShotTurnsReportExitsAndErrorsInTheirOrder) {
    auto e = make();
    // Set before the first turn, so each turn here uses the one-shot launcher. The persistent fake
    // is passed only to show, at the end, that it was never started.
    e->setBrainID("codex");
    OneShotFake one;
    auto unused = PersistentFake::make();
    const auto turn = [&](const std::string& text) { e->send(text, "", std::nullopt, one.spawn(), unused->spawn(), 180); };

    turn("hello");
    ASSERT_EQ(one.commands.size(), 1u);
    // The prompt travels through standard input.
    EXPECT_NE(one.commands[0].standardInput.find("User: hello"), std::string::npos);
    EXPECT_EQ(one.commands[0].line.find("hello"), std::string::npos);  // never on the command line
    // The thread id becomes the session id, and this is what puts "resume" on the command line of
    // the later turns.
    one.onLine(R"({"type":"thread.started","thread_id":"th-1"})");
    one.onLine("garbage");
    one.onLine(R"({"type":"item.completed","item":{"type":"agent_message","text":"Hi."}})");
    // The turn ends with the process: exit code 0 and no reported error make it a success.
    one.onExit(0, "");
    EXPECT_EQ(e->status(), Status::idle);
    EXPECT_EQ(e->sessionID(), std::optional<std::string>("th-1"));

    struct Case {
        std::vector<std::string> lines;
        int32_t status;
        std::string tail, message;
    };
    // The cases fix which reason wins. An error reported in the output comes first, even with exit
    // code 0 and other text in the tail: "quota" beats "tail". Next comes the tail, and only when
    // both are missing is the message built from the code, as in "Codex exited with code 2". A
    // failed start arrives as code -1 with its reason in the tail.
    const std::vector<Case> cases{
        {{}, 2, "", "Codex exited with code 2"},
        {{}, 1, "codex: boom", "codex: boom"},
        {{R"({"type":"turn.failed","message":"quota"})"}, 0, "tail", "quota"},
        {{}, -1, "spawn failed: no shell", "spawn failed: no shell"},
    };
    for (const auto& c : cases) {
        turn("next");
        EXPECT_NE(one.commands.back().line.find("resume"), std::string::npos);
        for (const auto& l : c.lines) one.onLine(l);
        one.onExit(c.status, c.tail);
        EXPECT_EQ(e->status(), Status::failed) << c.message;
        const auto errors = texts(*e, Role::error);
        // Searches the whole list, since errors of the earlier cases are still in it.
        EXPECT_TRUE(std::find(errors.begin(), errors.end(), c.message) != errors.end()) << c.message;
        // A good turn between the failures keeps the error count from reaching two. Otherwise the
        // engine would start a fresh context and the next command would have no "resume" to find.
        turn("recover");
        one.onExit(0, "");
    }
    EXPECT_EQ(unused->spawns, 0);

    // A launcher that ends at once leaves nothing to cancel.
    e->send("instant", "", std::nullopt,
            [](const AssistantCommand&, BrainLineHandler, BrainExitHandler exit) {
                // The exit is reported before the launcher has returned its cancel function, so
                // the engine receives that function when the turn is already over. If it kept it,
                // clearConversation below could call it and fail the test.
                exit(0, "");
                return BrainTerminate([] { ADD_FAILURE() << "cancelled an ended process"; });
            },
            unused->spawn(), 180);
    EXPECT_EQ(e->status(), Status::idle);
    e->clearConversation();
}

TEST_F(AssistantEngineTest, TheConversationSurvivesARestartUnderASafeFileName) {
    {
        // The inner block destroys the first engine before the second one reads the file, as a
        // restart would.
        auto e = make("a/b:c");
        auto fake = PersistentFake::make();
        send(*e, *fake, "remember me", "- p1 | build | claude | running");
        fake->emit({initLine, textLine("Noted."), resultLine("Noted.")});
    }
    // Slash and colon both become underscores, so the id can neither name a subfolder nor contain
    // a character some file systems refuse.
    EXPECT_TRUE(std::filesystem::exists(root / "a_b_c.json"));
    auto e = make("a/b:c");
    EXPECT_EQ(e->messages().size(), 2u);
    EXPECT_EQ(e->sessionID(), std::optional<std::string>("sess-1"));
    EXPECT_EQ(e->brain().id(), "claude");
    auto fake = PersistentFake::make();
    send(*e, *fake, "and now?", "- p1 | build | claude | running");
    EXPECT_NE(fake->command.find("--resume sess-1"), std::string::npos);
    // The snapshot is the same as before the restart but is sent again, so the new engine does not
    // count on the brain having seen it. The prompt starts with the change heading and not with
    // the preamble, because the session is resumed.
    EXPECT_EQ(promptOf(fake->writes[0]).rfind("[Workspace panes changed]\n", 0), 0u);
}

TEST_F(AssistantEngineTest, AnUnknownBrainRestoresClaudeAndABrokenFileIsSetAsideNotOverwritten) {
    testing::writeFile(root / "odd.json", R"({"messages":[],"brainID":"hal"})");
    // "hal" is no known brain, and the engine falls back to claude without treating the file as
    // broken. The "kimi" file shows that a known id is taken from the file.
    EXPECT_EQ(make("odd")->brain().id(), "claude");
    testing::writeFile(root / "kimi.json", R"({"messages":[],"brainID":"kimi","sessionID":"k"})");
    EXPECT_EQ(make("kimi")->brain().id(), "kimi");

    // The JSON itself is well formed. One message id that is no UUID is enough to make the whole
    // file unreadable, and the engine starts empty.
    const std::string broken = R"({"messages":[{"id":"not-a-uuid","role":"user","text":"x"}]})";
    testing::writeFile(root / "broken.json", broken);
    testing::LogCapture logs;
    auto e = make("broken");
    EXPECT_TRUE(e->messages().empty());
    EXPECT_EQ(e->brain().id(), "claude");
    EXPECT_EQ(logs.matching("AssistantEngine: conversation file").size(), 1u);
    // Adding a message makes the engine save. By then the old bytes must be under the other name,
    // or this save would destroy them.
    e->appendExternalMessage(Role::user, "new start");
    EXPECT_EQ(testing::readFile(root / "broken.json.unreadable"), broken);
}

TEST_F(AssistantEngineTest, SetBrainKeepsTheSameBrainAndWaitsForTheTurn) {
    auto e = make();
    auto fake = PersistentFake::make();
    send(*e, *fake, "hi");
    // A change of brain during a turn is ignored, not put off: after the turn ends the message is
    // still there, though a switch to codex would have emptied the list.
    e->setBrainID("codex");
    EXPECT_EQ(e->brain().id(), "claude");
    fake->emit({initLine, resultLine("")});
    e->setBrainID("claude");
    // Only the user's message counts, as the init line and the empty result add none. Choosing the
    // brain already in use clears nothing.
    EXPECT_EQ(e->messages().size(), 1u);

    e->setBrainID("codex");
    EXPECT_EQ(e->brain().id(), "codex");
    EXPECT_TRUE(e->messages().empty());
    EXPECT_FALSE(e->sessionID());
    // The claude process cannot serve the new brain, so the switch ends it. The emptied
    // conversation is also saved at once, without waiting for a next turn.
    EXPECT_EQ(fake->terminates, 1);
    const auto stored = nlohmann::json::parse(testing::readFile(root / "ws.json"));
    EXPECT_EQ(stored["brainID"], "codex");
    EXPECT_TRUE(stored["messages"].empty());
    // The key is left out of the file, not written as null.
    EXPECT_FALSE(stored.contains("sessionID"));
}

TEST_F(AssistantEngineTest, ExternalMessagesAppendOrGrowInPlaceAndAreSaved) {
    auto e = make();
    const std::string id = "63e64dc0-0b1d-42ad-b3bd-bfac700fd470";
    e->appendExternalMessage(Role::user, "call me");
    e->updateOrAppendExternalMessage(id, Role::assistant, "Hel");
    // The id is already known, so this call replaces the text "Hel" by "Hello." in place. The role
    // given here is not used: the message stays an assistant message.
    e->updateOrAppendExternalMessage(id, Role::tool, "Hello.");
    e->updateOrAppendExternalMessage("live-1", Role::assistant, "odd id");
    ASSERT_EQ(e->messages().size(), 3u);
    // Ids are kept in upper case. The second call passed the lower-case form and still found the
    // message.
    EXPECT_EQ(e->messages()[1].id, "63E64DC0-0B1D-42AD-B3BD-BFAC700FD470");
    EXPECT_EQ(e->messages()[1].role, Role::assistant);
    EXPECT_EQ(e->messages()[1].text, "Hello.");
    EXPECT_EQ(e->status(), Status::idle);
    // A new engine reads the same file and must get equal messages. This also shows that the
    // message added as "live-1" was saved with an id the loader accepts, since an id that is no
    // UUID would make the file unreadable.
    EXPECT_EQ(make()->messages(), e->messages());
}

TEST_F(AssistantEngineTest, TheStoreKeepsOneEnginePerWorkspaceAndKnowsWhenOneThinks) {
    auto& store = AssistantStore::shared();
    auto first = store.engine("store-ws", "Name", "/tmp");
    // The id alone decides: the other name and folder are ignored for an engine that exists
    // already.
    EXPECT_EQ(store.engine("store-ws", "Other", "/"), first);
    EXPECT_EQ(first->workspaceName(), "Name");
    EXPECT_FALSE(store.anyEngineThinking());
    auto fake = PersistentFake::make();
    first->send("hi", "", std::nullopt, AssistantEngine::processSpawn, fake->spawn(), 180);
    EXPECT_TRUE(store.anyEngineThinking());
    // The store is shared by the whole process, so the turn must not be left running for the tests
    // that follow.
    first->cancel();
    EXPECT_FALSE(store.anyEngineThinking());
}

// Real brain processes: fake agent programs on the PATH, started through the real launchers.
class AssistantBrainProcessTest : public AssistantEngineTest {
protected:
    // Writes the two fake programs. Both look at the end of the prompt, because the user's words
    // come last, after any preamble. The claude program appends one line to the log for each
    // start, with its arguments, then answers line by line. The codex program reads all its input
    // before it answers, so it handles one turn per process.
    void SetUp() override {
        AssistantEngineTest::SetUp();
        bin = testing::fakeBrainPATH();
        log = bin / "calls.log";
        // Answers every stream-JSON turn line; "die" ends it mid-turn with an error.
        testing::writeFile(bin / "claude", R"(#!/usr/bin/python3
import json, sys
with open(")" + log.string() + R"(", "a") as f: f.write("start " + " ".join(sys.argv[1:]) + "\n")
print(json.dumps({"type": "system", "subtype": "init", "session_id": "fake-sess"}), flush=True)
for line in sys.stdin:
    prompt = json.loads(line)["message"]["content"][0]["text"]
    if prompt.endswith("die"):
        print("fatal: brain crashed", file=sys.stderr, flush=True)
        sys.exit(3)
    print("warming up, not json", flush=True)
    print(json.dumps({"type": "stream_event", "event": {"type": "content_block_delta", "index": 0,
                      "delta": {"type": "text_delta", "text": "Got it. "}}}), flush=True)
    print(json.dumps({"type": "assistant", "message": {"content": [{"type": "text", "text": "Got it. Done."}]}}), flush=True)
    print(json.dumps({"type": "result", "subtype": "success", "result": "Got it. Done.", "is_error": False,
                      "session_id": "fake-sess"}), flush=True)
)",
                          true);
        // One turn per process: "hang" never answers, anything with "fail" exits with an error.
        testing::writeFile(bin / "codex", R"(#!/usr/bin/python3
import json, sys, time
prompt = sys.stdin.read()
if prompt.endswith("hang"):
    time.sleep(30)
if prompt.endswith("fail"):
    print(json.dumps({"type": "thread.started", "thread_id": "th-9"}), flush=True)
    print("codex: lost the connection", file=sys.stderr)
    sys.exit(1)
print(json.dumps({"type": "item.completed", "item": {"type": "agent_message", "text": "Codex here."}}))
print(json.dumps({"type": "turn.completed"}))
)",
                          true);
    }
    std::filesystem::path bin, log;
};

TEST_F(AssistantBrainProcessTest, APersistentBrainAnswersTurnsAndIsResumedAfterItDies) {
    testing::LogCapture logs;
    auto e = make();
    e->send("hello", "");
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }));
    EXPECT_EQ(e->status(), Status::idle);
    EXPECT_EQ(texts(*e, Role::assistant), std::vector<std::string>{"Got it. Done."});
    EXPECT_EQ(speech.spoken, (std::vector<std::string>{"Got it.", "Done."}));
    // The fake prints "warming up, not json" before each answer, which is logged and does not
    // disturb the reply.
    EXPECT_FALSE(logs.matching("AssistantEngine: ignored a brain output line").empty());

    e->send("then die", "");
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }));
    EXPECT_EQ(e->status(), Status::failed);
    // The text comes from the program's error output; its exit code 3 does not appear.
    EXPECT_EQ(e->messages().back().text, "fatal: brain crashed");

    e->send("back?", "");
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }));
    EXPECT_EQ(e->status(), Status::idle);
    const std::string calls = testing::readFile(log);
    // Two starts for three turns: the first two shared one process, and the third began a new one
    // after the crash.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
    EXPECT_NE(calls.find("--resume fake-sess"), std::string::npos);
    // The persistent process would go on waiting for input, so the test closes the conversation
    // itself.
    e->clearConversation();
}

TEST_F(AssistantBrainProcessTest, AOneShotBrainThatExitsOrHangsEndsTheTurnAsAFailure) {
    auto e = make();
    e->setBrainID("codex");
    e->send("hi", "");
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }));
    EXPECT_EQ(e->status(), Status::idle);
    EXPECT_EQ(texts(*e, Role::assistant), std::vector<std::string>{"Codex here."});

    e->send("please fail", "");
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }));
    EXPECT_EQ(e->status(), Status::failed);
    EXPECT_EQ(e->messages().back().text, "codex: lost the connection");

    // The empty launchers are there only to reach the last argument. The limit of 1 second is far
    // below the 30 seconds the fake sleeps.
    e->send("now hang", "", std::nullopt, {}, {}, 1);
    ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; }));
    EXPECT_EQ(e->messages().back().text, "Timed out after 1s.");
    const size_t count = e->messages().size();
    // The condition is never true, so this pumps events for the full 300 ms and gives a late exit
    // time to arrive. It must not add another message.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));  // the stopped process's exit
    EXPECT_EQ(e->messages().size(), count);
}

// A brain whose program the login shell cannot find says so, in place of the shell's own words.
TEST_F(AssistantBrainProcessTest, ABrainThatIsNotInstalledSaysSo) {
    // The fixture writes programs for claude and codex only, so these two brains have nothing to
    // start.
    for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{{"kimi", "Kimi"}, {"grok", "Grok"}}) {
        auto e = make();
        e->setBrainID(QString::fromStdString(id));
        e->send("hi", "");
        ASSERT_TRUE(pumpUntil([&] { return e->status() != Status::thinking; })) << id;
        EXPECT_EQ(e->status(), Status::failed) << id;
        const std::string text = e->messages().back().text;
        // Tests the beginning only, so more text may follow. The next check makes sure the shell's
        // own error is not part of it.
        EXPECT_EQ(text.rfind(name + " is not installed: the login shell finds no " + id + " on its PATH.", 0), 0u) << text;
        EXPECT_EQ(text.find("command not found"), std::string::npos) << text;
        e->clearConversation();
    }
}

}  // namespace
}  // namespace kestrune
