/*
 * Runs a ChatPaneController on a real ChatConversation over a fake session, and checks what
 * becomes of composer input, app commands and approval answers. Typed text goes into the
 * conversation's draft, and submitting it starts a turn, joins the queue or leaves the draft in
 * place. Sends, interrupts and approval answers reach the session only after a spin, while
 * composer and transcript changes are checked at once. The banner test also works through
 * UserDefaults::standard(), which is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Agents/ApprovalBroker.h"
#include "ChatPanes/ChatComposerController.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneController.h"
#include "ChatPanesTestSupport.h"
#include "Platform/QtScheduler.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

class CountingSession : public FakeAgentSession {
public:
    // The empty event list means nothing ends a turn by itself. Once a message is sent the
    // transcript stays running, which the queueing steps depend on.
    CountingSession() : FakeAgentSession({}, true) {}
    void send(const std::string& text, ChatPermissionMode mode, std::function<void()> done = {}) override {
        FakeAgentSession::send(text, mode, std::move(done));
    }
    void interrupt() override { ++interrupts; }
    void resetSession() override { ++resets; }
    // Resolving here is what runs the callback given to broker.request, as the "live" request
    // below shows.
    bool respond(const std::string& id, AgentApprovalDecision d) override { return broker && broker->resolve(id, d); }
    int interrupts = 0, resets = 0;
    ApprovalBroker* broker = nullptr;
};

using testing::spin;

// The controller holds a plain pointer to the conversation, so it is declared after it and
// destroyed first.
struct Pane {
    explicit Pane(ApprovalBroker* broker = nullptr) {
        testing::shellApp();
        session = std::make_shared<CountingSession>();
        session->broker = broker;
        conversation = std::make_unique<ChatConversation>(session, "pane-v", broker, ChatTranscript(), ChatPermissionMode::ask, nullptr);
        controller.setCommand("claude");
        controller.setConversation(conversation.get(), AgentPane::Kind::claude);
        // The controller only reports the chosen mode through this callback; the fixture records
        // it for the test.
        controller.onPermissions = [this](ChatPermissionMode m) { permissions.push_back(m); };
    }
    // Replaces the draft instead of adding to it: "one" typed over three spaces is sent as "one".
    void type(const std::string& text) { controller.composer()->editDraft(QString::fromStdString(text)); }
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& r : conversation->transcript().rows())
            if (const auto* n = std::get_if<ChatTranscript::Notice>(&r)) out.push_back(n->text);
        return out;
    }
    std::shared_ptr<CountingSession> session;
    std::unique_ptr<ChatConversation> conversation;
    ChatPaneController controller;
    std::vector<ChatPermissionMode> permissions;
};

TEST(ChatPaneController, SendingQueueingAndTheTerminalBlock) {
    Pane p;
    p.type("   ");
    p.controller.sendOrQueue();
    spin(20);
    EXPECT_TRUE(p.session->sent().empty());
    EXPECT_EQ(p.conversation->composer().draft, "   ");  // nothing to send: the draft stays

    p.type("one");
    p.controller.composer()->submit();
    spin(20);
    EXPECT_EQ(p.session->sent(), std::vector<std::string>{"one"});
    EXPECT_EQ(p.conversation->composer().draft, "");
    ASSERT_TRUE(p.conversation->transcript().running());

    p.type("two");
    p.controller.composer()->submit();  // a turn runs: queued
    EXPECT_EQ(p.conversation->composer().queue().size(), 1u);
    EXPECT_EQ(p.controller.composer()->queueCountText(), "1 queued");
    EXPECT_EQ(p.session->sent().size(), 1u);

    // While the terminal is running, input is neither sent nor queued, so the queue still holds
    // just "two".
    p.controller.setTerminalRunning(true);
    p.type("three");
    p.controller.sendOrQueue();
    EXPECT_EQ(p.conversation->composer().queue().size(), 1u);
    EXPECT_TRUE(p.controller.terminalRunning());
}

TEST(ChatPaneController, AppCommandsAndTheModelLabel) {
    Pane p;
    p.controller.runApp(AppChatCommand::newSession);
    EXPECT_EQ(p.session->resets, 1);
    p.controller.runApp(AppChatCommand::context);
    // Submitted as text and not through runApp, so this also covers recognising a slash command.
    // It produces the third notice.
    p.type("/model");
    p.controller.composer()->submit();
    // Adds no notice of its own; the three below come from newSession, context and /model.
    p.controller.runApp(AppChatCommand::permissionsAuto);
    EXPECT_EQ(p.permissions, std::vector<ChatPermissionMode>{ChatPermissionMode::autoRun});
    auto notices = p.notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0], "New session \u2014 the next message starts fresh.");
    EXPECT_EQ(notices[1], "Context size isn't available for this agent yet.");
    // rfind from position 0 tests for a prefix, which leaves the list of model names open.
    EXPECT_EQ(notices[2].rfind("Model: default. Available: ", 0), 0u) << notices[2];

    // /stop interrupts and holds the queue; the Stop button only interrupts.
    p.type("go");
    p.controller.sendOrQueue();
    // Queued because "go" is still running, so that /stop has a message to hold.
    p.type("later");
    p.controller.sendOrQueue();
    p.controller.runApp(AppChatCommand::stop);
    spin(20);
    EXPECT_EQ(p.session->interrupts, 1);
    EXPECT_TRUE(p.conversation->composer().queueHeld());
    p.controller.composer()->stop();
    spin(20);
    EXPECT_EQ(p.session->interrupts, 2);
}

TEST(ChatPaneController, ALateAnswerShowsAnsweredElsewhereOrExpired) {
    testing::shellApp();
    ApprovalBroker broker(QtScheduler::shared(), 300);
    Pane p(&broker);
    // The rows are written straight into the transcript, without the poll. That lets "gone" have a
    // row although the broker never had such a request.
    p.conversation->editTranscript([](ChatTranscript& t) {
        t.send("go");
        t.apply(agentevent::ApprovalRequested{"gone", "Bash", "x"});
        t.apply(agentevent::ApprovalRequested{"elsewhere", "Bash", "y"});
        t.apply(agentevent::ApprovalRequested{"live", "Bash", "z"});
    });
    std::optional<AgentApprovalDecision> live;
    broker.request("elsewhere", "Bash", "y", "pane-v", [](AgentApprovalDecision) {});
    broker.request("live", "Bash", "z", "pane-v", [&](AgentApprovalDecision d) { live = d; });
    broker.resolve("elsewhere", AgentApprovalDecision::allowOnce);  // another client was first

    p.controller.answer("gone", "deny");
    p.controller.answer("elsewhere", "deny");
    p.controller.answer("live", "allowOnce");
    // Returns a copy, or an empty row when the id is missing, so each check reads the current
    // state.
    auto row = [&](const std::string& id) {
        for (const auto& r : p.conversation->transcript().rows())
            if (const auto* a = std::get_if<ChatTranscript::ApprovalRow>(&r); a && a->id == id) return *a;
        return ChatTranscript::ApprovalRow{};
    };
    EXPECT_EQ(row("live").decision, AgentApprovalDecision::allowOnce);  // shown before the session answers
    // The row already shows the decision, but the broker's callback has not run yet; it does so
    // during the spin below.
    EXPECT_FALSE(live);
    spin(30);
    EXPECT_EQ(live, AgentApprovalDecision::allowOnce);
    EXPECT_TRUE(row("gone").expired);
    EXPECT_FALSE(row("elsewhere").expired);
    // The broker's earlier allowOnce wins over the deny tried here, while "gone", unknown to the
    // broker, is marked expired.
    EXPECT_TRUE(row("elsewhere").answeredElsewhere);
    EXPECT_EQ(row("elsewhere").decision, AgentApprovalDecision::allowOnce);
}

TEST(ChatPaneController, TheAutomationBannerFollowsThePreferenceOnClaudeOnly) {
    testing::shellApp();
    // Set before the pane is built, so the banner's starting state does not depend on what the
    // shared preference held before.
    UserDefaults::standard().setBool("Kestrune.automationEnabled", false);
    Pane claude;
    EXPECT_TRUE(claude.controller.automationBannerVisible());
    auto kimiSession = std::make_shared<FakeAgentSession>(std::vector<AgentEvent>{}, false);
    // Declared before its controller so that it outlives the pointer passed to setConversation.
    ChatConversation kimiConversation(kimiSession, "pane-k", nullptr, ChatTranscript(), ChatPermissionMode::ask, nullptr);
    ChatPaneController kimi;
    kimi.setConversation(&kimiConversation, AgentPane::Kind::kimi);
    // The preference is still false here, so it is the kind of agent that keeps the banner hidden.
    EXPECT_FALSE(kimi.automationBannerVisible());
    UserDefaults::standard().setBool("Kestrune.automationEnabled", true);
    // Nothing is called on the controller: the change has to reach it from the preference, hence
    // the wait.
    EXPECT_TRUE(testing::pumpUntil([&] { return !claude.controller.automationBannerVisible(); }, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace kestrune
