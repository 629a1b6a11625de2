// A claude pane shown as a chat, with the real claude: the approval card's buttons decide whether
// the command really runs, and the chat's claude finds the user's settings where a terminal's
// would, in the login files of their shell.
#include <csignal>

#include "../Shell/ShellTestApp.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneController.h"
#include "ChatPanes/ChatPaneStore.h"
#include "Panes/SessionRegistry.h"
#include "RealAgentPaneTest.h"
#include "Support/LoginEnvironment.h"
#include "Support/LoginShell.h"
#include "Support/UserDefaults.h"
#include "Themes/AgentViewPreference.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

class RealClaudeChatTest : public testing::RealClaudePaneTest {
protected:
    void SetUp() override {
        RealClaudePaneTest::SetUp();
        // As the application's start does: what reads a pane's status knows of its chat.
        ChatPaneStore::shared().installIntoAgentPanes();
        // Agent panes show as chats: the pane's terminal never starts.
        UserDefaults::standard().setString(agentview::defaultsKey, "chat");
        // Installed, the client the approval hook asks through is on the PATH.
        const char* path = std::getenv("PATH");
        originalPath = path ? path : "";
        ::setenv("PATH", (testing::binDir().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        UserDefaults::standard().remove(agentview::defaultsKey);
        RealClaudePaneTest::TearDown();
        testing::setLoginPATH(originalPath);
        LoginEnvironment::shared().reset(loginshell::userShell());
    }
    std::string originalPath;

    // The visible item of the agent pane's view (an answered card keeps its hidden buttons).
    QQuickItem* paneItem(const char* name) const {
        std::function<QQuickItem*(QQuickItem*)> visible = [&](QQuickItem* item) -> QQuickItem* {
            if (!item->isVisible()) return nullptr;
            if (item->objectName() == name) return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = visible(child)) return found;
            return nullptr;
        };
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "AgentPaneView") {
                QObject* controller = item->property("controller").value<QObject*>();
                if (!controller || controller->property("paneID").toString().toStdString() != paneID) return nullptr;
                return visible(item);
            }
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        return find(view->rootObject());
    }
    ChatConversation* conversation() const {
        QQuickItem* chat = paneItem("ChatPaneView");
        auto* controller = chat ? chat->property("controller").value<ChatPaneController*>() : nullptr;
        return controller ? controller->conversation() : nullptr;
    }
    size_t userRows() const {
        size_t n = 0;
        if (auto* c = conversation())
            for (const auto& row : c->transcript().rows()) n += std::holds_alternative<ChatTranscript::User>(row);
        return n;
    }
    std::string shown() const {
        std::string out;
        if (auto* c = conversation())
            for (const auto& row : c->transcript().rows()) {
                if (auto* t = std::get_if<ChatTranscript::Text>(&row)) out += t->text + "\n";
                if (auto* f = std::get_if<ChatTranscript::Failure>(&row)) out += "failed: " + f->reason + "\n";
                if (auto* n = std::get_if<ChatTranscript::Notice>(&row)) out += "notice: " + n->text + "\n";
            }
        return out;
    }
    // What the model service was asked, for a failure's message.
    std::string asked() const {
        std::string out;
        if (auto* c = conversation())
            for (const auto& row : c->transcript().rows())
                if (auto* a = std::get_if<ChatTranscript::ApprovalRow>(&row))
                    out += "card " + a->id + (a->decision ? " answered" : " open") + (a->expired ? " expired" : "") + "\n";
        out += "pending in the broker: " + std::to_string(AppActions::shared().approvals().pending().size()) + "\n";
        for (const auto& r : service.requests())
            out += std::string(testing::LoopbackModelService::name(r.turn)) + " step " + std::to_string(r.step) + ": " +
                   r.prompt.substr(0, 60) + "\n";
        return out;
    }
    // Types the message into the chat's composer as a user does and sends it.
    void say(const std::string& text) {
        QQuickItem* field = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (field = paneItem("ChatComposerField")) != nullptr; }, std::chrono::seconds(30)));
        testing::click(view.get(), field);
        ASSERT_TRUE(pumpUntil([&] { return field->hasActiveFocus(); }, std::chrono::seconds(5)));
        const size_t before = userRows();
        for (char c : text) QTest::keyClick(view.get(), c);
        QTest::keyClick(view.get(), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return userRows() == before + 1; }, std::chrono::seconds(10))) << text;
    }
    bool waitForTurnEnd() {
        if (pumpUntil([&] { return conversation() && !conversation()->transcript().running(); }, std::chrono::seconds(180)))
            return true;
        ADD_FAILURE() << "the turn never ended; shown:\n" << shown();
        return false;
    }
    // Clicks the card's button once it is on screen, as a user can. A new card is laid out below
    // the transcript's visible part, and the list follows it a moment later: a click before that
    // lands on whatever lies there.
    void answerCard(const char* button) {
        QQuickItem* target = nullptr;
        QRectF last;
        const auto steady = [&] {
            target = paneItem(button);
            QQuickItem* list = paneItem("ChatTranscript");
            if (!target || !list || list->property("moving").toBool()) return false;
            const QRectF at = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
            const bool inView = list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).contains(at);
            return std::exchange(last, at) == at && inView;
        };
        const bool shows = pumpUntil(steady, std::chrono::seconds(60));
        if (!shows) view->grabWindow().save("/tmp/chat-card-missing.png");
        ASSERT_TRUE(shows) << "no approval card in view" << (target ? " (one lies outside the transcript's view)" : "")
                           << "; shown:\n" << shown() << "asked:\n" << asked();
        testing::click(view.get(), target);
        // Answered, its buttons go.
        ASSERT_TRUE(pumpUntil([&] { return paneItem(button) != target; }, std::chrono::seconds(10)))
            << "the click did not answer the card; asked:\n" << asked();
    }
    fs::path marker() const { return folder / "approved-1"; }
    void switchToChatThenQuitAndStopAll(bool stopFromChat);
};

// Allow runs the command (its file is made), Deny does not, and "Allow all Bash in this pane"
// lets the next one run without a card.
TEST_F(RealClaudeChatTest, TheCardsAnswerDecidesWhetherTheCommandRuns) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(pumpUntil([&] { return conversation() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_FALSE(host() && host()->status().isRunning()) << "the chat pane started its terminal";

    ASSERT_NO_FATAL_FAILURE(say("APPROVE allowed once"));
    ASSERT_NO_FATAL_FAILURE(answerCard("ChatApprovalAllow"));
    ASSERT_TRUE(waitForTurnEnd());
    EXPECT_TRUE(fs::exists(marker())) << "allowed, yet the command did not run; shown:\n" << shown();
    fs::remove(marker());

    ASSERT_NO_FATAL_FAILURE(say("APPROVE denied"));
    ASSERT_NO_FATAL_FAILURE(answerCard("ChatApprovalDeny"));
    ASSERT_TRUE(waitForTurnEnd());
    EXPECT_FALSE(fs::exists(marker())) << "denied, yet the command ran";

    ASSERT_NO_FATAL_FAILURE(say("APPROVE allowed for the pane"));
    ASSERT_NO_FATAL_FAILURE(answerCard("ChatApprovalAllowAll"));
    ASSERT_TRUE(waitForTurnEnd());
    EXPECT_TRUE(fs::exists(marker())) << "allowed for the pane, yet the command did not run; shown:\n" << shown();
    fs::remove(marker());
    const size_t cards = service.countOf(Turn::approve);
    ASSERT_NO_FATAL_FAILURE(say("APPROVE under the grant"));
    ASSERT_TRUE(waitForTurnEnd());
    EXPECT_GT(service.countOf(Turn::approve), cards);
    EXPECT_TRUE(fs::exists(marker())) << "the pane's grant did not let the command run; shown:\n" << shown();
    EXPECT_EQ(paneItem("ChatApprovalAllow"), nullptr) << "a granted tool asked again";
}

// The user's key and model service are exported only in the login file of their shell, as a
// terminal's claude finds them: the chat's claude finds them there too.
TEST_F(RealClaudeChatTest, TheChatsClaudeGetsWhatTheUsersLoginFilesExport) {
    const struct {
        const char* shell;
        const char* file;
    } users[] = {{"/bin/bash", ".profile"}, {"/bin/zsh", ".zprofile"}};
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string path = std::getenv("PATH");
    const std::string exports = "export PATH='" + path + "'\nexport ANTHROPIC_API_KEY='" + testing::realAgents::apiKey() +
                                "'\nexport ANTHROPIC_BASE_URL='" + service.baseURL() + "'\n";
    // Nowhere but in those files.
    ::unsetenv("ANTHROPIC_API_KEY");
    ::unsetenv("ANTHROPIC_BASE_URL");
    const std::string profile = testing::readFile(paths::home() / ".profile");
    for (const auto& user : users) {
        testing::writeFile(paths::home() / ".profile", std::string(user.file) == ".profile" ? exports : "export PATH='" + path + "'\n");
        testing::writeFile(paths::home() / ".zprofile", std::string(user.file) == ".zprofile" ? exports : "");
        LoginEnvironment::shared().reset(user.shell);
        const size_t before = service.countOf(Turn::quick);
        ASSERT_NO_FATAL_FAILURE(say(std::string("QUICK as a ") + user.shell + " user"));
        ASSERT_TRUE(waitForTurnEnd());
        EXPECT_GT(service.countOf(Turn::quick), before) << user.shell << ": no request reached the model service; shown:\n"
                                                        << shown() << "asked:\n" << asked();
        EXPECT_TRUE(shown().ends_with("Done: the quick answer.\n")) << user.shell << ":\n" << shown();
        EXPECT_EQ(shown().find("failed:"), std::string::npos) << user.shell << ":\n" << shown();
    }
    testing::writeFile(paths::home() / ".profile", profile);
    fs::remove(paths::home() / ".zprofile");
}

// A claude pane whose terminal agent had a session is switched to chat by the header's toggle,
// and used for three turns; then Quit and Stop All and a new start. The chat and the terminal
// agree all the way: no banner says the terminal agent runs while it does not, no offer to
// resume the terminal's session stands over the chat, and the pane's status follows the rule of
// any pane's. The terminal agent is stopped from the chat's banner first, or left
// running behind the chat for Quit and Stop All to end.
void RealClaudeChatTest::switchToChatThenQuitAndStopAll(bool stopFromChat) {
    UserDefaults::standard().setString(agentview::defaultsKey, "terminal");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForReady());
    ASSERT_NO_FATAL_FAILURE(submit("QUICK in the terminal"));
    ASSERT_TRUE(waitForStatus(S::done, std::chrono::seconds(120)));
    ASSERT_TRUE(pumpUntil([&] {
        auto record = SessionRegistry::shared().record(paneID);
        return record && record->sessionID;
    }, std::chrono::seconds(60))) << "the terminal's session was never recorded";

    QQuickItem* toggle = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (toggle = paneItem("AgentViewToggle")) != nullptr; }, std::chrono::seconds(10)));
    testing::click(view.get(), toggle);
    ASSERT_TRUE(pumpUntil([&] { return paneItem("ChatPaneView") != nullptr; }, std::chrono::seconds(10)));
    // The terminal's claude still runs: the chat says so, and stops it when asked.
    QQuickItem* stop = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (stop = paneItem("ChatStopTerminalAgent")) != nullptr; }, std::chrono::seconds(10)));
    int32_t terminalPID = 0;
    if (auto hello = PTYDaemonSupervisor::shared().client()->hello())
        for (const auto& p : hello->panes)
            if (p.paneID == paneID && p.running) terminalPID = p.pid;
    ASSERT_GT(terminalPID, 0);
    if (stopFromChat) {
        testing::click(view.get(), stop);
        ASSERT_TRUE(pumpUntil([&] { return !host()->status().isRunning(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(pumpUntil([&] { return paneItem("ChatTerminalBanner") == nullptr; }, std::chrono::seconds(10)));
        for (const char* text : {"QUICK chat one", "QUICK chat two", "QUICK chat three"}) {
            ASSERT_NO_FATAL_FAILURE(say(text));
            ASSERT_TRUE(waitForTurnEnd());
        }
        EXPECT_EQ(paneItem("ChatTerminalBanner"), nullptr);
    }
    EXPECT_EQ(paneItem("ResumeBanner"), nullptr);
    const size_t rows = conversation() ? conversation()->transcript().rows().size() : 0;

    ASSERT_NO_FATAL_FAILURE(quitAndStopAllAndStartAgain());
    EXPECT_TRUE(pumpUntil([&] { return ::kill(terminalPID, 0) != 0; }, std::chrono::seconds(30))) << "the terminal's claude runs on";
    ASSERT_TRUE(pumpUntil([&] { return conversation() != nullptr; }, std::chrono::seconds(30))) << "not shown as a chat";
    ASSERT_TRUE(host());
    ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == TerminalHost::Status::Kind::exited; }, std::chrono::seconds(30)))
        << host()->status().describe();
    // As a terminal pane's: ended by Quit and Stop All, stopped; ended by the user before, with its
    // own status, at rest as its chat is.
    // Whether Quit and Stop All ended it is read off the GUI thread at the start: told once read.
    const std::string wanted = stopFromChat ? "idle" : "stopped";
    EXPECT_TRUE(pumpUntil([&] { return cliStatus() == wanted; }, std::chrono::seconds(10))) << cliStatus();
    // Nothing runs in the terminal, and it is not started behind the chat.
    for (int reading = 0; reading < 3; ++reading) {
        QCoreApplication::processEvents();
        EXPECT_FALSE(host()->status().isRunning()) << host()->status().describe();
        EXPECT_EQ(paneItem("ChatTerminalBanner"), nullptr) << "the chat says its terminal agent runs";
        EXPECT_EQ(paneItem("ResumeBanner"), nullptr) << "the terminal's resume offer stands over the chat";
    }
    EXPECT_EQ(conversation()->transcript().rows().size(), rows);
    // The chat goes on with its own session.
    const size_t before = service.countOf(Turn::quick);
    ASSERT_NO_FATAL_FAILURE(say("QUICK chat four"));
    ASSERT_TRUE(waitForTurnEnd());
    EXPECT_GT(service.countOf(Turn::quick), before) << shown();
    EXPECT_FALSE(host()->status().isRunning());
    EXPECT_EQ(paneItem("ResumeBanner"), nullptr);
    EXPECT_EQ(paneItem("ChatTerminalBanner"), nullptr);
}

TEST_F(RealClaudeChatTest, AChatWhoseTerminalAgentWasStoppedHereAgreesAfterQuitAndStopAll) {
    switchToChatThenQuitAndStopAll(true);
}

TEST_F(RealClaudeChatTest, AChatWhoseTerminalAgentQuitAndStopAllEndedAgreesAfterTheStart) {
    switchToChatThenQuitAndStopAll(false);
}

}  // namespace
}  // namespace kestrune
