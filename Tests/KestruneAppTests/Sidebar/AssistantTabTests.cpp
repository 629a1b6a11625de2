/*
 * Drives the assistant tab of the right sidebar with real clicks and key presses, and checks what
 * the controller, the engine's messages and the transcript rows make of them. The fixture shows
 * one workspace with two panes and replaces the reading of their screens with fixed text. Answers
 * and fades arrive over the event loop, so the tests wait for a state instead of expecting it at
 * once. The last tests need no window: they give messages straight to the row model and to the
 * controller's text functions.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <algorithm>
#include <map>

#include "SidebarTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Sidebar/AssistantTabController.h"
#include "Voice/SpeechRecognizer.h"
#include "Voice/VoiceInput.h"

namespace kestrune {
namespace {

using namespace sidebartest;
using testing::SidebarFixture;
using testing::pumpUntil;

// One workspace with an idle claude pane "Build" (p1) and an idle terminal pane "Tests" (p2).
// ASSERT can't be used in a constructor, so a tab that doesn't appear leaves `at` null, and each
// test that uses this fixture must check it first.
class AssistantTab : public ::testing::Test {
protected:
    AssistantTab()
        : f(stateOf({space("api", {tab("one", {pane("p1", K::claude, S::idle, "Build"), pane("p2", K::terminal, S::idle, "Tests")})})},
                    "api")) {
        // Both preferences are set before the window shows, so the tab opens in front and on its
        // text field. Without a stored orb choice the mode would depend on whether the machine has
        // a microphone.
        UserDefaults::standard().setString(RightSidebarController::tabKey, "assistant");
        UserDefaults::standard().setBool("Kestrune.voiceOrb", false);
        f.show();
        at = f.waitFor("AssistantTabView") ? f.find("AssistantTabView")->property("controller").value<AssistantTabController*>() : nullptr;
        EXPECT_NE(at, nullptr);
        // Only p1 has a screen; nullopt makes p2 a pane that isn't running. The line count goes
        // into the text so that a test can see how many lines were asked for.
        if (at) at->services.readScreen = [](const std::string& id, int lines) -> std::optional<std::string> {
            if (id == "p1") return "screen of build, " + std::to_string(lines) + " lines";
            return std::nullopt;
        };
    }
    // The click gives the field the keyboard focus. toLatin1 turns a character outside Latin-1
    // into 0, so pass plain ASCII text.
    void type(const QString& text) {
        f.clickOn("AssistantInput");
        for (QChar c : text) QTest::keyClick(f.view.get(), c.toLatin1());
    }
    void pressReturn() { QTest::keyClick(f.view.get(), Qt::Key_Return); }
    // Asks the controller on each call, so no test keeps a reference across a brain switch.
    AssistantEngine& engine() { return *at->engine(); }
    // Gives one "kind:role" string per row, in order, such as "message:user".
    std::vector<std::string> rowKinds() {
        std::vector<std::string> kinds;
        for (const auto& r : at->transcript()->rows()) kinds.push_back(r.kind + ":" + r.role);
        return kinds;
    }

    SidebarFixture f;
    AssistantTabController* at = nullptr;
};

// In the narrowest sidebar the field's hint reads whole, inside the field; typing hides it.
TEST_F(AssistantTab, TheInputHintReadsWholeInANarrowSidebar) {
    ASSERT_NE(at, nullptr);
    f.view->resize(260, 640);
    QQuickItem* input = f.waitFor("AssistantInput");
    ASSERT_NE(input, nullptr);
    auto shownHints = [&] {
        std::vector<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            // The input is left out because its own text is what the user typed, not the hint.
            // Hidden items are skipped, so a hint that typing has hidden no longer counts.
            if (i->isVisible() && i->property("text").toString() == "Ask about or drive this workspace…" && i != input)
                out.push_back(i);
            for (auto* c : i->childItems()) walk(c);
        };
        walk(input);
        return out;
    };
    // The resize reaches the field only after a layout pass; in a window 260 wide the field must
    // end up narrower than 200.
    ASSERT_TRUE(pumpUntil([&] { return input->width() < 200; })) << input->width();
    QTest::qWait(50);
    auto hints = shownHints();
    ASSERT_EQ(hints.size(), 1u);
    QQuickItem* hint = hints.front();
    EXPECT_FALSE(hint->property("truncated").toBool());
    const QRectF field = input->mapRectToScene(QRectF(0, 0, input->width(), input->height()));
    // Takes the size of the drawn text and not of its item, since text can run past its item's
    // edge. Both rectangles are mapped to scene coordinates, otherwise contains() would compare
    // different origins.
    const QRectF text = hint->mapRectToScene(QRectF(0, 0, hint->property("contentWidth").toReal(), hint->property("contentHeight").toReal()));
    EXPECT_TRUE(field.contains(text)) << text.bottom() << " below " << field.bottom();
    type("x");
    EXPECT_TRUE(pumpUntil([&] { return shownHints().empty(); }));
}

// A click on a tool group's header opens it: its chips fade in, and fade out as it closes.
TEST_F(AssistantTab, ToolGroupsOpenAndCloseWithTheirAnimation) {
    ASSERT_NE(at, nullptr);
    engine().appendExternalMessage(AssistantMessage::Role::user, "look around");
    for (int i = 0; i < 5; ++i) engine().appendExternalMessage(AssistantMessage::Role::tool, "kestrune_list " + std::to_string(i));
    QQuickItem* transcript = f.waitFor("AssistantTranscript");
    ASSERT_NE(transcript, nullptr);
    QQuickItem* content = transcript->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    // Every opacity a row takes, from the moment it joins the list.
    std::map<QQuickItem*, std::vector<qreal>> opacities;
    QObject watching;  // the connections end with the test
    auto watch = [&](QQuickItem* item) {
        // childrenChanged reports the same rows again and again. A second connection would record
        // each change twice.
        if (opacities.count(item)) return;
        opacities[item];
        QObject::connect(item, &QQuickItem::opacityChanged, &watching, [&, item] { opacities[item].push_back(item->opacity()); });
    };
    for (auto* c : content->childItems()) watch(c);
    // Catches the rows that the list creates later, early enough to see their fade from the start.
    QObject::connect(content, &QQuickItem::childrenChanged, &watching, [&] {
        for (auto* c : content->childItems()) watch(c);
    });
    auto chips = [&] {
        std::vector<QQuickItem*> out;
        for (auto* c : content->childItems())
            if (c->objectName() == "TranscriptRow_toolChip" && c->isVisible()) out.push_back(c);
        return out;
    };
    QQuickItem* header = f.waitFor("TranscriptToolGroupHeader");
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(chips().empty());
    testing::click(*f.view, header);
    // The count is checked along with the opacity, because all_of is true for an empty list and
    // the wait would otherwise end before a chip appears.
    ASSERT_TRUE(pumpUntil([&] {
        auto shown = chips();
        return shown.size() == 5 && std::all_of(shown.begin(), shown.end(), [](QQuickItem* c) { return c->opacity() == 1; });
    }));
    for (auto* chip : chips()) {
        const auto& seen = opacities[chip];
        ASSERT_FALSE(seen.empty()) << "a chip appeared at once";
        // A chip that really faded in has passed through a value below 0.5; one that was set
        // straight to 1 has not.
        EXPECT_LT(*std::min_element(seen.begin(), seen.end()), 0.5);
    }
    // QPointer becomes null when the list destroys a chip, which the wait below accepts as gone.
    std::vector<QPointer<QQuickItem>> open;
    for (auto* chip : chips()) {
        open.push_back(chip);
        // Drops the values of the fade in, so that the ones recorded from here on belong to the
        // closing.
        opacities[chip].clear();
    }
    testing::click(*f.view, f.waitFor("TranscriptToolGroupHeader"));
    // Each chip fades to nothing (a row set aside for reuse is no longer drawn); a row removed
    // without the fade would never change its opacity.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(open.begin(), open.end(), [&](const QPointer<QQuickItem>& chip) {
            return !chip || (!opacities[chip].empty() && opacities[chip].back() == 0);
        });
    }));
    // The model must have dropped the chips too: a group that only looks closed would still have
    // toolChip rows.
    for (const auto& kind : rowKinds()) EXPECT_NE(kind.rfind("toolChip", 0), 0u) << kind;
    // Opened again, the rows set aside come back shown.
    testing::click(*f.view, f.waitFor("TranscriptToolGroupHeader"));
    EXPECT_TRUE(pumpUntil([&] {
        auto shown = chips();
        return shown.size() == 5 && std::all_of(shown.begin(), shown.end(), [](QQuickItem* c) { return c->opacity() == 1; });
    }));
}

TEST_F(AssistantTab, TypedMessageGoesToTheBrainAndItsAnswerShows) {
    ASSERT_NE(at, nullptr);
    // With an empty draft it is enough that either the button or canSend says no.
    EXPECT_FALSE(f.find("AssistantSendButton")->isEnabled() && at->canSend());
    type("hello there");
    EXPECT_EQ(at->draft(), "hello there");
    pressReturn();
    // The draft is cleared on sending, before the answer is there.
    EXPECT_EQ(at->draft(), "");
    // Two messages alone don't mean that the turn is over, so the engine must be idle as well.
    ASSERT_TRUE(pumpUntil([&] { return engine().status() == AssistantEngine::Status::idle && engine().messages().size() == 2; }));
    EXPECT_EQ(engine().messages()[0].text, "hello there");
    EXPECT_EQ(engine().messages()[1].text, "Answer.");
    EXPECT_NE(f.prompts().find("hello there"), std::string::npos);
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{"message:user", "message:assistant"}));
    // Only the answer is read aloud, not the user's own text.
    EXPECT_EQ(f.speech.spoken, std::vector<std::string>{"Answer."});
}

TEST_F(AssistantTab, AMentionFromTheAtMenuAttachesThePaneScreen) {
    ASSERT_NE(at, nullptr);
    // No space is typed after "check". The first mention adds one before and one after itself,
    // giving "check @Build "; the second finds a space already there and adds only the one behind
    // it.
    type("check");
    f.clickOn("AssistantMentionButton");
    f.clickOn("AssistantMention_Build");
    EXPECT_EQ(at->draft(), "check @Build ");
    f.clickOn("AssistantMentionButton");
    f.clickOn("AssistantMention_Tests");
    EXPECT_EQ(at->draft(), "check @Build @Tests ");
    f.clickOn("AssistantSendButton");
    ASSERT_TRUE(pumpUntil([&] { return engine().messages().size() == 2; }));
    // The transcript shows the text as typed; only the brain sees the screens.
    EXPECT_EQ(engine().messages()[0].text, "check @Build @Tests");
    const std::string prompts = f.prompts();
    // Each mentioned pane gets its own block, headed by its name: p1 with its 40 lines, and p2
    // with a note in place of the screen that couldn't be read.
    EXPECT_NE(prompts.find("[pane @Build screen]\nscreen of build, 40 lines\n[/pane]"), std::string::npos) << prompts;
    EXPECT_NE(prompts.find("[pane @Tests screen]\n(pane not running)\n[/pane]"), std::string::npos) << prompts;
}

TEST_F(AssistantTab, ReturnWhileThinkingKeepsTheDraft) {
    ASSERT_NE(at, nullptr);
    type("take it slow");
    pressReturn();
    ASSERT_TRUE(pumpUntil([&] { return at->thinking(); }));
    EXPECT_NE(f.waitFor("AssistantStopButton"), nullptr);
    EXPECT_EQ(at->transcript()->rows().back().kind, "thinking");
    type("next question");
    pressReturn();
    // A message sent while the brain is busy is refused, not queued: the text stays in the field
    // and a notice joins the conversation.
    EXPECT_EQ(at->draft(), "next question");
    EXPECT_EQ(engine().messages().back().text, "Still working on the previous request.");
    // The brain holds its answer to the first message until this file exists, so the checks above
    // run while it is certainly still thinking.
    testing::writeFile(f.bin / "go", "");
    ASSERT_TRUE(pumpUntil([&] { return !at->thinking(); }));
    pressReturn();
    // Five messages: the first question, the notice, its answer, the second question and its
    // answer. The count matters, because the first answer has the same text as the second.
    ASSERT_TRUE(pumpUntil([&] { return engine().messages().back().text == "Answer." && engine().messages().size() == 5; }));
    EXPECT_EQ(at->draft(), "");
}

TEST_F(AssistantTab, BrainSwitchAsksBeforeDiscardingTheConversation) {
    ASSERT_NE(at, nullptr);
    type("hi");
    pressReturn();
    ASSERT_TRUE(pumpUntil([&] { return engine().messages().size() == 2 && !at->thinking(); }));
    f.clickOn("AssistantBrainMenuButton");
    f.clickOn("AssistantBrain_codex");
    ASSERT_NE(f.waitFor("SidebarConfirmCancel"), nullptr);
    EXPECT_TRUE(at->confirmation()->active());
    // The question tells how much would be lost, here the user's message and the answer.
    EXPECT_NE(at->confirmation()->message().indexOf("2 messages"), -1);
    f.clickOn("SidebarConfirmCancel");
    // Cancelling must leave both the brain and the conversation as they were.
    EXPECT_EQ(at->brainID(), "claude");
    EXPECT_EQ(engine().messages().size(), 2u);

    f.clickOn("AssistantBrainMenuButton");
    f.clickOn("AssistantBrain_codex");
    f.clickOn("SidebarConfirmAccept");
    EXPECT_TRUE(QTest::qWaitFor([&] { return at->brainID() == "codex"; }, 2000));
    // Accepting gives the new brain an empty conversation; the old messages aren't carried over.
    EXPECT_TRUE(engine().messages().empty());
}

TEST_F(AssistantTab, NewConversationAndTheHeaderToggles) {
    ASSERT_NE(at, nullptr);
    f.clickOn("AssistantToolActivityToggle");
    EXPECT_EQ(UserDefaults::standard().boolean("Kestrune.assistantShowToolActivity"), false);
    f.clickOn("AssistantMuteToggle");
    EXPECT_TRUE(engine().muted());
    type("hi");
    pressReturn();
    ASSERT_TRUE(pumpUntil([&] { return engine().messages().size() == 2 && !at->thinking(); }));
    f.clickOn("AssistantNewConversationButton");
    EXPECT_TRUE(engine().messages().empty());
    EXPECT_TRUE(at->transcript()->rows().empty());
    // The orb takes the place of the text field. The setup turned it off, so this click turns it
    // on and the input bar goes away.
    f.clickOn("AssistantOrbToggle");
    EXPECT_NE(f.waitFor("AssistantOrbView"), nullptr);
    EXPECT_EQ(f.find("AssistantInputBar"), nullptr);
}

// The "@" menu names each pane with its state's symbol.
TEST_F(AssistantTab, TheMentionMenuShowsEachPanesState) {
    ASSERT_NE(at, nullptr);
    f.clickOn("AssistantMentionButton");
    QQuickItem* build = f.waitFor("AssistantMention_Build");
    ASSERT_NE(build, nullptr);
    QQuickItem* symbol = testing::findVisibleItem(build, "AssistantMentionStatus");
    ASSERT_NE(symbol, nullptr);
    // The pane is idle, and "circle" is the symbol for that state.
    EXPECT_EQ(symbol->property("name").toString(), "circle");
    EXPECT_EQ(f.find("AssistantMentionNone"), nullptr);
    QTest::keyClick(f.view.get(), Qt::Key_Escape);
}

TEST_F(AssistantTab, WithoutAMicrophoneTheTalkButtonSaysSo) {
    ASSERT_NE(at, nullptr);
    // With the speech model marked as ready, the missing microphone is what stops the press.
    UserDefaults::standard().setBool("Kestrune.parakeetReady", true);
    at->services.hasMicrophone = [] { return false; };
    f.clickOn("AssistantMicButton");
    EXPECT_EQ(at->voiceError(), QString::fromUtf8(AssistantTabController::noMicrophoneText));
    EXPECT_NE(f.waitFor("AssistantCallError"), nullptr);
    // A call reports the same problem in callError, apart from the voiceError of the talk button.
    at->startCall();
    EXPECT_EQ(at->callError(), QString::fromUtf8(AssistantTabController::noMicrophoneText));
    // The preference would outlive this test and change what later ones see.
    UserDefaults::standard().remove("Kestrune.parakeetReady");
}

// Without a microphone the tab opens on its text field; the mode the user picks is kept, whatever
// devices come and go.
TEST(AssistantTabModes, WithoutAMicrophoneTheTabOpensOnItsTextField) {
    // Uses its own fixture because the AssistantTab constructor stores an orb choice, and this
    // test needs to begin without one.
    SidebarFixture f(stateOf({space("api")}, "api"));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "assistant");
    f.show();
    UserDefaults::standard().remove("Kestrune.voiceOrb");
    ASSERT_NE(f.waitFor("AssistantTabView"), nullptr);
    auto* at = f.find("AssistantTabView")->property("controller").value<AssistantTabController*>();
    ASSERT_NE(at, nullptr);
    bool microphone = false;
    at->services.hasMicrophone = [&] { return microphone; };
    // Makes the tab work out its mode again, now with no stored choice and no microphone.
    Q_EMIT at->prefsChanged();
    ASSERT_NE(f.waitFor("AssistantInputBar"), nullptr);
    EXPECT_EQ(f.find("AssistantOrbView"), nullptr);
    // Nothing is stored yet, so the arrival of a microphone alone brings up the orb.
    microphone = true;
    Q_EMIT at->prefsChanged();
    ASSERT_NE(f.waitFor("AssistantOrbView"), nullptr);
    // The user hides the orb: the text field stays although a microphone is there.
    f.clickOn("AssistantOrbToggle");
    ASSERT_NE(f.waitFor("AssistantInputBar"), nullptr);
    EXPECT_EQ(UserDefaults::standard().boolean("Kestrune.voiceOrb"), false);
    // The same signal as before, but the stored choice now outweighs the microphone.
    Q_EMIT at->prefsChanged();
    EXPECT_EQ(f.find("AssistantOrbView"), nullptr);
    // The callback refers to the local `microphone`, which is destroyed before `f`, so it is
    // removed while both still exist.
    at->services.hasMicrophone = nullptr;
}

// The speech model is loaded when the tab appears, before any press to talk.
TEST(AssistantTabModes, TheSpeechModelLoadsWhenTheTabAppears) {
    if (!SpeechRecognizer::modelInstalled()) GTEST_SKIP() << "no speech model on this machine";
    SidebarFixture f(stateOf({space("api")}, "api"));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "assistant");
    f.show();
    ASSERT_NE(f.waitFor("AssistantTabView"), nullptr);
    auto* at = f.find("AssistantTabView")->property("controller").value<AssistantTabController*>();
    ASSERT_NE(at, nullptr);
    // Loading the model can be slow, hence the limit of a minute. No button is pressed before
    // this.
    EXPECT_TRUE(pumpUntil([&] { return at->voiceInput().loaded(); }, std::chrono::seconds(60)));
}

TEST(AssistantTranscriptRows, FoldsEarlierExchangesAndLongToolRuns) {
    auto msg = [](std::string id, AssistantMessage::Role role) { return AssistantMessage{std::move(id), role, "x"}; };
    using R = AssistantMessage::Role;
    AssistantTranscriptModel::Inputs in;
    in.messages = {msg("1", R::user), msg("2", R::assistant), msg("3", R::user), msg("4", R::assistant), msg("5", R::user),
                   msg("6", R::assistant), msg("7", R::user), msg("t1", R::tool), msg("t2", R::tool), msg("t3", R::tool),
                   msg("t4", R::tool), msg("t5", R::tool), msg("8", R::assistant)};
    auto rows = AssistantTranscriptModel::rowsFor(in);
    ASSERT_EQ(rows.front().kind, "earlier");
    // Messages 1 to 4 fold into one row, and the last two exchanges stay open. The rows are then:
    // earlier, 5, 6, 7, the tool group and 8, which makes six with the group at index 4.
    EXPECT_EQ(rows.front().count, 4);
    EXPECT_EQ(rows[4].kind, "toolGroup");
    EXPECT_EQ(rows[4].count, 5);
    EXPECT_EQ(rows.size(), 6u);

    // A tool group is known by the id of its first message. Opening it adds five chips to the six
    // rows, and the thinking row makes twelve.
    in.expandedToolGroups = {"t1"};
    in.thinking = true;
    rows = AssistantTranscriptModel::rowsFor(in);
    EXPECT_EQ(rows.size(), 12u);  // five chips under the open group, then the dots
    EXPECT_EQ(rows.back().kind, "thinking");

    in.showToolActivity = false;
    // `thinking` is still true, yet the last row is message 8: an answer that is streaming takes
    // the place of the dots.
    in.streamingID = "8";
    rows = AssistantTranscriptModel::rowsFor(in);
    EXPECT_EQ(rows.back().id, "8");
    EXPECT_TRUE(rows.back().streaming);

    // A growing list keeps the rows it had: only the new row is inserted.
    AssistantTranscriptModel model;
    AssistantTranscriptModel::Inputs grow;
    grow.messages = {msg("1", R::user)};
    model.update(grow);
    int inserted = 0, removed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    grow.messages.push_back(msg("2", R::assistant));
    model.update(grow);
    // These count signals, not rows. A full reset would send neither signal and a rebuild would
    // also remove rows, so one insert without a removal shows that the first row stayed.
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(removed, 0);
}

TEST(AssistantTabValues, CallTimeAndLatestLine) {
    // 125 seconds are 2 minutes and 5 seconds, with the seconds padded to two digits. There is no
    // hours part, so 3600 gives 60 minutes.
    EXPECT_EQ(AssistantTabController::callTime(125), "2:05");
    EXPECT_EQ(AssistantTabController::callTime(3600), "60:00");
    using R = AssistantMessage::Role;
    // The last assistant message holds only white space, which gives no line at all; the search
    // doesn't fall back to "earlier".
    EXPECT_EQ(AssistantTabController::latestAssistantLine({{"1", R::assistant, "earlier"}, {"2", R::assistant, " \n "}}),
              std::nullopt);
    // The line break becomes a space, so that the text fits on one line.
    EXPECT_EQ(AssistantTabController::latestAssistantLine({{"1", R::assistant, "two\nlines"}}), "two lines");
}

}  // namespace
}  // namespace kestrune
