/*
 * Drives a ChatConversation by hand through a fake session and checks the composer, the transcript
 * and what the session was asked to do. Agent events go in through put, travel along the session's
 * stream and reach the conversation while the test spins. The approval tests give the session and
 * the conversation the same ApprovalBroker, so a request made on the broker shows up as a
 * transcript row through the poll. The last test goes through ChatPaneStore, which creates, finds
 * and forgets conversations by pane id.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <memory>

#include "Agents/ApprovalBroker.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneStore.h"
#include "ChatPanesTestSupport.h"
#include "Platform/QtScheduler.h"

namespace kestrune {
namespace {

// A session the test drives by hand: it records what it is asked and puts what the test says.
class HandSession : public AgentSession {
public:
    AgentEventStream& events() override { return stream; }
    bool supportsApprovals() const override { return true; }
    // The completion callback is dropped uncalled. A turn therefore ends only when a test puts
    // TurnEnded or Failed on the stream.
    void send(const std::string& text, ChatPermissionMode mode, std::function<void()>) override {
        sent.push_back(text);
        modes.push_back(mode);
    }
    void interrupt() override { ++interrupts; }
    // Without a broker this returns false; with one, the result is whatever resolve reports for
    // that id.
    bool respond(const std::string& id, AgentApprovalDecision d) override { return broker && broker->resolve(id, d); }
    void resetSession() override {}
    void setModel(const std::string& m) override { models.push_back(m); }
    AgentEventStream stream;
    // Borrowed, and null in tests without approvals. The tests declare their broker before the
    // Conversation so that it is destroyed after it.
    ApprovalBroker* broker = nullptr;
    std::vector<std::string> sent, models;
    std::vector<ChatPermissionMode> modes;
    int interrupts = 0;
};

using testing::spin;

// Fixture that keeps its own reference to the session, so a test can read what was sent while the
// conversation uses the same object.
struct Conversation {
    explicit Conversation(ApprovalBroker* broker = nullptr, std::string pane = "pane-1") {
        // Tests with a broker also call this themselves, because their broker is built from
        // QtScheduler::shared() before this constructor runs.
        testing::shellApp();
        session = std::make_shared<HandSession>();
        session->broker = broker;
        conversation = std::make_unique<ChatConversation>(session, pane, broker, ChatTranscript(), ChatPermissionMode::ask, nullptr);
    }
    // Spins after queueing the event so that the conversation has handled it by the time the
    // caller checks anything.
    void put(const AgentEvent& e) {
        session->stream.put(e);
        spin(30);
    }
    std::shared_ptr<HandSession> session;
    std::unique_ptr<ChatConversation> conversation;
};

// Keeps the transcript's order and skips other kinds of row, so comparing the result with a list
// checks both wording and sequence.
std::vector<std::string> notices(const ChatTranscript& t) {
    std::vector<std::string> out;
    for (const auto& r : t.rows())
        if (const auto* n = std::get_if<ChatTranscript::Notice>(&r)) out.push_back(n->text);
    return out;
}

// Gives null when no approval row has the id. The result points at the row itself, so the tests
// look it up again after spinning instead of holding on to it.
const ChatTranscript::ApprovalRow* approval(const ChatTranscript& t, const std::string& id) {
    for (const auto& r : t.rows())
        if (const auto* a = std::get_if<ChatTranscript::ApprovalRow>(&r); a && a->id == id) return a;
    return nullptr;
}

TEST(ChatConversation, TheQueueDrainsAfterATurnAndHoldsAfterAFailure) {
    Conversation c;
    auto& conv = *c.conversation;
    conv.send("first");
    spin(20);
    // enqueueCurrent moves "second" into the queue, and "typing" then stands for text the user has
    // begun but not submitted.
    conv.editComposer([](ComposerState& s) {
        s.draft = "second";
        s.enqueueCurrent();
        s.draft = "typing";
    });
    // Text alone does not finish the turn, so "second" has to stay queued and the sent count stays
    // at 1.
    c.put(agentevent::Text{"ok"});
    EXPECT_EQ(c.session->sent.size(), 1u);
    // The end of the turn sends the front of the queue: sent grows from {first} to {first,
    // second}, the queue empties and the unfinished draft is left alone.
    c.put(agentevent::TurnEnded{std::nullopt, "s"});
    ASSERT_EQ(c.session->sent, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(conv.composer().draft, "typing");
    EXPECT_TRUE(conv.composer().queue().empty());

    // A failed turn holds what is queued; a stray end while idle sends nothing.
    conv.editComposer([](ComposerState& s) {
        s.draft = "third";
        s.enqueueCurrent();
    });
    // This fails the turn that "second" started, while "third" is waiting in the queue.
    c.put(agentevent::Failed{"boom"});
    EXPECT_TRUE(conv.lastTurnFailed());
    EXPECT_TRUE(conv.composer().queueHeld());
    // The failure already ended the turn, so this end arrives while idle. The count stays at 2,
    // which shows that "third" was not released.
    c.put(agentevent::TurnEnded{});
    EXPECT_EQ(c.session->sent.size(), 2u);
    conv.send("manual");
    EXPECT_FALSE(conv.lastTurnFailed());
}

TEST(ChatConversation, TheApprovalPollShowsOnlyThisPanesRequestsAndIsQuietWhenIdle) {
    testing::shellApp();
    ApprovalBroker broker(QtScheduler::shared(), 300);
    Conversation c(&broker, "pane-a");
    auto& conv = *c.conversation;
    QSignalSpy changes(&conv, &ChatConversation::changed);
    spin(900);
    EXPECT_EQ(changes.count(), 0);  // no poll before a turn
    conv.send("go");
    EXPECT_TRUE(conv.approvalPollRunning());
    broker.request("mine", "Bash", "ls", "pane-a", [](AgentApprovalDecision) {});
    broker.request("theirs", "Bash", "rm", "pane-b", [](AgentApprovalDecision) {});
    ASSERT_TRUE(testing::pumpUntil([&] { return approval(conv.transcript(), "mine") != nullptr; }, std::chrono::seconds(3)));
    // Checked only once "mine" has appeared, which proves that a poll has read the broker. Before
    // that, a missing "theirs" row would show nothing.
    EXPECT_EQ(approval(conv.transcript(), "theirs"), nullptr);
    // Drops the signals from the send and from the new row, so the count below covers only ticks
    // on which the pending requests did not change.
    changes.clear();
    spin(1000);
    EXPECT_EQ(changes.count(), 0);  // unchanged ticks publish nothing

    conv.setPermissions(ChatPermissionMode::autoRun);
    // Repeats the mode already in force, so it must not add a second notice.
    conv.setPermissions(ChatPermissionMode::autoRun);
    EXPECT_EQ(notices(conv.transcript()).size(), 1u);
    spin(500);
    ASSERT_NE(approval(conv.transcript(), "mine"), nullptr);
    // Switching to autoRun does not answer a request that is already waiting: the row has no
    // decision, and the broker still holds both "mine" and "theirs".
    EXPECT_FALSE(approval(conv.transcript(), "mine")->decision);  // still held
    EXPECT_EQ(broker.pending().size(), 2u);

    // The poll stops with the turn, although the test has answered neither request.
    c.put(agentevent::TurnEnded{});
    EXPECT_FALSE(conv.approvalPollRunning());
}

TEST(ChatConversation, ARequestAnsweredElsewhereIsNotShownAsDenied) {
    testing::shellApp();
    ApprovalBroker broker(QtScheduler::shared(), 300);
    Conversation c(&broker, "pane-e");
    auto& conv = *c.conversation;
    conv.send("go");
    broker.request("r1", "Bash", "make", "pane-e", [](AgentApprovalDecision) {});
    broker.request("r2", "Bash", "make", "pane-e", [](AgentApprovalDecision) {});
    broker.request("r3", "Bash", "make", "pane-e", [](AgentApprovalDecision) {});
    // r3 is requested last, so its row stands for all three. The lookups below dereference r1 and
    // r2 without a null check.
    ASSERT_TRUE(testing::pumpUntil([&] { return approval(conv.transcript(), "r3") != nullptr; }, std::chrono::seconds(3)));
    // Another client answers r1 and r2 between two ticks; r3 stays unanswered until the turn ends.
    broker.resolve("r1", AgentApprovalDecision::allowOnce);
    broker.resolve("r2", AgentApprovalDecision::deny);
    ASSERT_TRUE(testing::pumpUntil([&] { return approval(conv.transcript(), "r2")->answeredElsewhere; }, std::chrono::seconds(3)));
    const auto* r1 = approval(conv.transcript(), "r1");
    EXPECT_TRUE(r1->answeredElsewhere);
    // Answered elsewhere and expired are separate states. A row settled by another client shows
    // that client's real decision, allowOnce for r1 and deny for r2.
    EXPECT_FALSE(r1->expired);
    EXPECT_EQ(r1->decision, AgentApprovalDecision::allowOnce);
    EXPECT_EQ(approval(conv.transcript(), "r2")->decision, AgentApprovalDecision::deny);
    EXPECT_FALSE(approval(conv.transcript(), "r3")->answeredElsewhere);
}

TEST(ChatConversation, ModelUsageAndPermissionNotices) {
    // One model command: the action, the model names passed as known, the single notice expected,
    // and the names the session must be given through setModel.
    struct Case {
        ModelAction action;
        std::vector<std::string> known;
        std::string notice;
        std::vector<std::string> models;
    };
    const std::vector<Case> cases = {
        {{ModelAction::Kind::switchTo, "sonnet"}, {"sonnet", "opus"}, "Model set to sonnet \u2014 messages from here on use it.", {"sonnet"}},
        {{ModelAction::Kind::unknown, "gpt"}, {"sonnet", "opus"}, "No model called gpt. Available: sonnet, opus.", {}},
        {{ModelAction::Kind::unknown, "gpt"}, {}, "No model called gpt \u2014 this agent has no model to set.", {}},
        {{ModelAction::Kind::list, ""}, {"sonnet"}, "Model: default. Available: sonnet.", {}},
        {{ModelAction::Kind::list, ""}, {},
         "Model: default. This agent's model names aren't listed here \u2014 \"/model <name>\" sets one directly.", {}},
    };
    // Each case gets a fresh conversation, so exactly one notice is expected and no model name
    // carries over.
    for (const auto& k : cases) {
        Conversation c;
        c.conversation->runModel(k.action, "default", k.known);
        EXPECT_EQ(notices(c.conversation->transcript()), std::vector<std::string>{k.notice});
        // Only switchTo reaches the session. The unknown and list actions just write a notice, and
        // no action is sent to the agent as a message.
        EXPECT_EQ(c.session->models, k.models);
        EXPECT_TRUE(c.session->sent.empty());
    }

    Conversation c;
    c.conversation->noteUsage();
    TokenUsage zero;
    // A usage of zero tokens reads the same as having no usageForPane callback at all.
    c.conversation->usageForPane = [&](const std::string&) { return std::optional(std::pair(zero, Cost{})); };
    c.conversation->noteUsage();
    TokenUsage used;
    // 1200 and 300 add up to 1500, shown as 1.5k.
    used.byModel["m"] = ModelTokens{1200, 300, 0, 0};
    // A cost of 0.004 is above zero but under a cent, so it is shown as "<$0.01" and not rounded
    // to nothing.
    c.conversation->usageForPane = [&](const std::string&) { return std::optional(std::pair(used, Cost{0.004, 1500, 0})); };
    c.conversation->noteUsage();
    // With a default Cost the notice leaves the price out and ends after the token count.
    c.conversation->usageForPane = [&](const std::string&) { return std::optional(std::pair(used, Cost{})); };
    c.conversation->noteUsage();
    EXPECT_EQ(notices(c.conversation->transcript()),
              (std::vector<std::string>{"No usage recorded for this pane yet.", "No usage recorded for this pane yet.",
                                        "This pane: 1.5k tokens \u00b7 <$0.01.", "This pane: 1.5k tokens."}));
}

TEST(ChatConversation, PastedImagesLiveInAPrivateFolderAndGoWithTheirMessage) {
    testing::shellApp();
    auto folder = testing::makeTempDir("attach") / "chat-attachments";
    std::filesystem::create_directories(folder);
    auto file = [&](const char* name) {
        auto p = folder / name;
        testing::writeFile(p, "png");
        return p.string();
    };
    Conversation c;
    auto& conv = *c.conversation;
    std::string kept = file("a.png"), dropped = file("b.png"), unqueued = file("c.png"), sent = file("d.png");
    // Adopting hands the files to the conversation, which deletes each one when its pill or queued
    // message goes. Adoption comes before any pill refers to them.
    for (const auto& p : {kept, dropped, unqueued, sent}) conv.adoptAttachment(p);
    auto image = [](const std::string& p) { return MentionPill{"image-" + p, PillKind::image, "", p}; };
    // The first pill leaves with the queued message, so c.png is held by the queue alone once the
    // pills are replaced. An image without any draft text is enough to queue.
    conv.editComposer([&](ComposerState& s) {
        s.pills = {image(unqueued)};
        s.enqueueCurrent();
        s.pills = {image(kept), image(dropped), image(sent)};
    });
    conv.editComposer([&](ComposerState& s) { s.remove("image-" + dropped); });
    EXPECT_FALSE(std::filesystem::exists(dropped));
    EXPECT_TRUE(std::filesystem::exists(kept));
    conv.editComposer([&](ComposerState& s) { s.unqueue(s.queue().front().id); });
    EXPECT_FALSE(std::filesystem::exists(unqueued));
    // Has to come before the pills are replaced. Otherwise d.png would lose its last holder on the
    // next line and be deleted, as b.png was.
    conv.retainSent({image(sent)});
    conv.editComposer([&](ComposerState& s) { s.pills = {image(kept)}; });
    EXPECT_TRUE(std::filesystem::exists(sent));  // the agent may still read it
    // Destroying the conversation removes what it still holds: a.png from the composer and d.png
    // from the sent message.
    c.conversation.reset();
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(sent));
}

TEST(ChatPaneStore, ConversationsByKindOverridesAndForgetting) {
    testing::shellApp();
    ChatPaneStore store;
    // Stands in for starting a process: nothing is launched, and the returned cancel does nothing.
    store.spawn = [](const std::string&, ChatLineHandler, ChatExitHandler) -> ChatCancel { return [] {}; };
    // These kinds have no chat conversation, so the store returns null, and asking leaves no
    // permission override behind.
    for (auto kind : {AgentPane::Kind::terminal, AgentPane::Kind::opencode, AgentPane::Kind::codex,
                      AgentPane::Kind::grok, AgentPane::Kind::hermes})
        EXPECT_EQ(store.conversation("p-" + std::string(wireName(kind)), kind, "/w", ""), nullptr) << wireName(kind);
    EXPECT_TRUE(store.permissionOverrides().empty());

    ChatConversation* claude = store.conversation("p-claude", AgentPane::Kind::claude, "/w", "claude");
    ASSERT_NE(claude, nullptr);
    // The pane id decides which conversation is returned. A different command for the same pane
    // still gives the same object.
    EXPECT_EQ(store.conversation("p-claude", AgentPane::Kind::claude, "/w", "claude --model opus"), claude);
    EXPECT_EQ(claude->permissions(), ChatPermissionMode::ask);
    EXPECT_EQ(claude->approvals(), &ChatPaneStore::sharedBroker()());
    EXPECT_EQ(claude->session().supportsApprovals(), true);
    ChatConversation* kimi = store.conversation("p-kimi", AgentPane::Kind::kimi, "/w", "");
    ASSERT_NE(kimi, nullptr);
    EXPECT_EQ(kimi->approvals(), nullptr);

    // Set before the pane has a conversation, so the mode must be kept and applied on creation.
    // For p-claude below it has to reach the live conversation at once.
    store.setPermission(ChatPermissionMode::autoRun, "p-later");
    EXPECT_EQ(store.conversation("p-later", AgentPane::Kind::claude, "/w", "")->permissions(), ChatPermissionMode::autoRun);
    store.setPermission(ChatPermissionMode::autoRun, "p-claude");
    EXPECT_EQ(claude->permissions(), ChatPermissionMode::autoRun);

    claude->send("hi");
    EXPECT_TRUE(store.runningTurns().count("p-claude"));
    store.setOverride("p-claude", true);
    // Called with a turn running and both kinds of override set, so every entry checked below had
    // something to clear. The claude pointer is not used after this.
    store.forget("p-claude");
    EXPECT_FALSE(store.runningTurns().count("p-claude"));
    EXPECT_FALSE(store.overrides().count("p-claude"));
    EXPECT_FALSE(store.permissionOverrides().count("p-claude"));
    // existingConversation only looks up, whereas conversation() would create a new one here and
    // hide the result.
    EXPECT_EQ(store.existingConversation("p-claude"), nullptr);
    // Lets work still queued by the send and the forget run while the store exists.
    spin(50);
}

}  // namespace
}  // namespace kestrune
