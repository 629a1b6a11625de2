// The chat pane in its states, the composer's states, the replayed stream and the agent pane
// flipped between its terminal and its chat. Nothing here starts an agent program.
#include <QQuickItem>
#include <QVariantList>
#include <memory>

#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneController.h"
#include "ChatPanes/ChatPaneStore.h"
#include "ChatPanes/ChatTranscriptModel.h"
#include "DesignSystem/ThemeModel.h"
#include "Panes/AgentPaneController.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Screenshots/ChatFixtures.h"
#include "Screenshots/ShotScenes.h"
#include "Support/UserDefaults.h"

namespace kestrune::UIPolishScreenshot {

namespace {

namespace ev = agentevent;

// Builds chat fixtures by hand, composes the pane's views over them and writes one PNG per state.
// A scene fills a ChatTranscript, turns it into a conversation, hands that to the shared
// ChatPaneStore and then makes the view, which is given only the pane ID, so the conversation has
// to be in the store under that ID first. A scene with a script to play drains the conversation
// between making the view and rendering it. The agent pane scene also builds a controller, a
// terminal host and services for each shot and frees them once the shot is taken.
struct ChatViewInputs {
    QString paneID;
    QString kind = "claude";
    bool terminalRunning = false;
    bool showsStopTerminal = false;
    bool showsCompletions = false;
    QString workspaceRoot;
    QVariantList mentionPanes;
    QSet<QString> expanded;
};

// The chat view of a pane whose conversation the shared store holds.
std::unique_ptr<QQuickItem> chatShotView(const ChatViewInputs& in) {
    auto view = makeView("ChatPanes/ChatPaneView.qml", {{"paneID", in.paneID},
                                                        {"kind", in.kind},
                                                        {"terminalRunning", in.terminalRunning},
                                                        {"showsStopTerminal", in.showsStopTerminal},
                                                        {"showsCompletions", in.showsCompletions},
                                                        {"workspaceRoot", in.workspaceRoot},
                                                        {"mentionPanes", in.mentionPanes}});
    // Expansion is no initial property: it is set on the transcript model of the controller the
    // finished view exposes. With an empty set, or a view that could not be made, the step is
    // skipped.
    if (view && !in.expanded.isEmpty())
        if (auto* controller = view->property("controller").value<ChatPaneController*>())
            controller->transcript()->setExpanded(in.expanded);
    return view;
}

// Ownership passes to the store. The pointer that comes back is for use only, and callers with
// nothing left to do to the conversation drop it.
ChatConversation* held(std::unique_ptr<ChatConversation> conversation) {
    return ChatPaneStore::shared().adopt(std::move(conversation));
}

}  // namespace

// Each result is written as render(...) && ok, with the render on the left. The other way round,
// the first failed shot would short-circuit and the later ones would not be drawn.
bool renderChat(ThemeModel& model, const std::string& dir) {
    bool ok = true;
    {
        ChatTranscript t;
        t.send("Why does the ragged-row test fail?");
        t.apply(ev::ApprovalRequested{"a0", "Write", parserPath()});
        // Answers the request made under the same ID, "a0", so this shot shows a settled approval;
        // "shot-approval" below leaves its request "p1" unanswered.
        t.decide("a0", AgentApprovalDecision::allowForSession);
        auto* c = held(fixtureConversation(raggedRowScript(), true, "shot-claude", std::move(t)));
        auto view = chatShotView({.paneID = "shot-claude", .expanded = {"t2"}});
        // The view already exists when the script is drained, and the render follows, so the
        // picture is taken of the drained conversation.
        drain(*c);
        ok = render(std::move(view), model, {760, 940}, joined(dir, "chat.png")) && ok;
    }
    {
        ChatTranscript t;
        t.send("Clean out the stale build directory.");
        t.apply(ev::Text{"The debug build directory is 4.2 GB. Removing it."});
        t.apply(ev::ApprovalRequested{"p1", "Bash", "rm -rf .build/debug"});
        // With an empty script the transcript is the whole conversation, so there is nothing to
        // drain. It stays in the store, which lets the second view below show it again by pane ID
        // alone.
        held(fixtureConversation({}, true, "shot-approval", std::move(t)));
        ok = render(chatShotView({.paneID = "shot-approval"}), model, {760, 340}, joined(dir, "chat-approval.png")) && ok;
        // The same pending approval with automation off; the stored value comes back afterwards.
        auto& defaults = UserDefaults::standard();
        // A switch that was never stored counts as on.
        const bool before = defaults.boolean("Kestrune.automationEnabled").value_or(true);
        defaults.setBool("Kestrune.automationEnabled", false);
        ok = render(chatShotView({.paneID = "shot-approval"}), model, {760, 400}, joined(dir, "chat-automation-off.png")) &&
             ok;
        // Comes after the render, since the view is still live while the scene settles. A failed
        // render returns false and does not leave the block, so this line is reached then too.
        defaults.setBool("Kestrune.automationEnabled", before);
    }
    {
        ChatTranscript t;
        t.send("How many lines in sample.txt?");
        auto* c = held(fixtureConversation(kimiScript(), false, "shot-kimi", std::move(t)));
        auto view = chatShotView({.paneID = "shot-kimi"});
        drain(*c);
        ok = render(std::move(view), model, {760, 420}, joined(dir, "chat-kimi.png")) && ok;
    }
    {
        // The transcript is empty; what sets this shot apart is the two terminal flags, which go
        // to the view and not to the conversation.
        held(fixtureConversation({}, true, "shot-live-terminal", ChatTranscript()));
        ok = render(chatShotView({.paneID = "shot-live-terminal", .terminalRunning = true, .showsStopTerminal = true}),
                    model, {760, 300}, joined(dir, "chat-terminal-running.png")) &&
             ok;
    }
    {
        ChatTranscript t;
        t.send("Clean out the stale build directory.");
        t.note("Permissions set to Auto \u2014 tool calls from here on run without asking.");
        t.apply(ev::ToolStarted{"y1", "Bash", "rm -rf .build/debug", "{\"command\":\"rm -rf .build/debug\"}"});
        // Finishes the call started as "y1"; the shared ID is what pairs the two events.
        t.apply(ev::ToolFinished{"y1", true, "freed 4.2 GB"});
        t.apply(ev::TurnEnded{std::nullopt, std::string("auto-1")});
        // The note above is only transcript text. The conversation's mode is this last argument,
        // so the two have to be changed together.
        held(fixtureConversation({}, true, "shot-auto", std::move(t), ChatPermissionMode::autoRun));
        ok = render(chatShotView({.paneID = "shot-auto"}), model, {760, 340}, joined(dir, "chat-permissions-auto.png")) &&
             ok;
    }
    return ok;
}

bool renderChatComposer(ThemeModel& model, const std::string& dir) {
    ComposerWorkspace workspace;
    // Without the workspace folder no composer shot is attempted and the whole scene counts as
    // failed. The object stays in scope to the end of the function because every view is given its
    // folder as the root.
    if (!workspace) return false;
    const QString root = QString::fromStdString(workspace.folder().string());
    const QVariantList mentionPanes = {
        QVariantMap{{"id", "pane-build"}, {"name", "build"}, {"status", "running"}},
        QVariantMap{{"id", "pane-parser"}, {"name", "parser fix"}, {"status", "idle"}},
    };
    struct Shot {
        const char* file;
        QSizeF canvas;
        const char* paneID;
        bool approvals;
        const char* kind;
        bool completions;
    };
    const Shot shots[] = {
        {"chat-composer.png", {760, 420}, "shot-composer", true, "claude", true},
        {"chat-slash.png", {760, 650}, "shot-slash", true, "claude", true},
        {"chat-slash-kimi.png", {760, 420}, "shot-slash-kimi", false, "kimi", true},
        {"chat-queued.png", {760, 330}, "shot-queued", true, "claude", false},
    };
    bool ok = true;
    // The index picks the fixture as well as the row: 0 is the draft with mentions, 1 and 2 the
    // slash drafts, 3 the queue. Reordering the table changes what each file shows, and a new row
    // needs a new bound here.
    for (int i = 0; i < 4; ++i) {
        const Shot& s = shots[i];
        ChatTranscript t;
        if (i < 3) {
            t = answeredTranscript();
        } else {
            t.send("Fix the ragged-row case and keep the suite green.");
            t.apply(ev::Text{"Reading the parser and the failing test."});
            // No ToolFinished follows for "q1", so the turn is still at work while the messages
            // below wait in the queue.
            t.apply(ev::ToolStarted{"q1", "Read", parserPath(), "{\"file_path\":\"" + parserPath() + "\"}"});
        }
        auto* c = held(fixtureConversation({}, s.approvals, s.paneID, std::move(t)));
        ComposerState composer;
        if (i == 0) {
            // The draft ends in "@par", a mention still being typed, and this row has completions
            // on. The file and pane mentions before it are spelled exactly as in their pills:
            // "@build" is the text of the pill whose target is "pane-build", the ID listed in
            // mentionPanes.
            composer.draft = "Fix the ragged-row case in @" + parserPath() + ", then check what @build printed. @par";
            composer.pills = {
                MentionPill{"file-" + parserPath(), PillKind::file, "@" + parserPath(), parserPath()},
                MentionPill{"pane-pane-build", PillKind::pane, "@build", "pane-build"},
                MentionPill{"image-/tmp/shot.png", PillKind::image, "", "/tmp/ragged-row-failure.png"},
            };
        } else if (i < 3) {
            composer.draft = "/";
        } else {
            composer.draft = "Also add a regression test for the ragged-row case.";
            // Queues the draft assigned just before, so each assignment needs its own call. Two
            // messages are queued, the regression test first, before the queue is held.
            composer.enqueueCurrent();
            composer.draft = "Then run the whole suite and paste the summary.";
            composer.enqueueCurrent();
            composer.hold();
        }
        // The composer's state belongs to the conversation, not to the view, and is in place
        // before the view is made.
        c->setComposer(composer);
        ok = render(chatShotView({.paneID = s.paneID,
                                  .kind = s.kind,
                                  .showsCompletions = s.completions,
                                  .workspaceRoot = root,
                                  .mentionPanes = mentionPanes}),
                    model, s.canvas, joined(dir, s.file)) &&
             ok;
    }
    return ok;
}

bool renderChatReal(ThemeModel& model, const std::string& dir) {
    auto transcript = realChatTranscript();
    // With no transcript to show, nothing is put in the store and no file is written.
    if (!transcript) return false;
    held(fixtureConversation({}, true, "shot-real", std::move(*transcript)));
    return render(chatShotView({.paneID = "shot-real"}), model, {820, 830}, joined(dir, "chat-real.png"));
}

bool renderChatFlip(ThemeModel& model, const std::string& dir) {
    struct Shot {
        const char* file;
        double height;
        const char* paneID;
        int conversation;  // 0 none, 1 the pane-chat script, 2 an empty script
        const char* view;
    };
    const Shot shots[] = {
        {"pane-terminal.png", 300, "shot-terminal", 0, "terminal"},
        {"pane-chat.png", 420, "shot-chat", 1, "chat"},
        {"pane-flipped-back.png", 420, "shot-flipped-back", 2, "terminal"},
    };
    std::optional<AgentLaunchProfile> claudeProfile;
    // Takes the first default profile of the kind. If there is none, the optional stays empty and
    // the controllers are given no profile.
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.kind == AgentPane::Kind::claude) {
            claudeProfile = p;
            break;
        }
    bool ok = true;
    for (const Shot& s : shots) {
        AgentPane pane;
        pane.id = s.paneID;
        pane.kind = AgentPane::Kind::claude;
        pane.taskSummary = "fix the ragged-row parser";
        pane.name = "parser fix";
        pane = AgentPane::make(pane);
        // 0 leaves the store without a conversation for this pane. 1 and 2 start from the same
        // sent question and differ only in the script, which is empty for 2, where the pane has a
        // chat but shows its terminal.
        if (s.conversation) {
            ChatTranscript t;
            t.send("Why does the ragged-row test fail?");
            held(fixtureConversation(s.conversation == 1 ? paneChatScript() : std::vector<AgentEvent>{}, true, s.paneID,
                                     std::move(t)));
        }
        // The pane's agent-view choice comes from a throwaway defaults domain of its own.
        auto suite = UserDefaults::throwaway();
        suite->setString("Kestrune.agentView", s.view);
        auto* host = new TerminalHost(QString::fromUtf8(s.paneID));
        auto* controller = new AgentPaneController(pane, host);
        // The controller's constructor takes the host, so the host is made first and becomes its
        // child afterwards; deleting the controller then deletes the host too.
        host->setParent(controller);
        auto* services = new AgentPaneServices(AgentPaneServices::shared());
        // Set on this shot's own services object, not on the shared one. The lambda holds its own
        // copy of the suite handle and reads the key at each call, with "terminal" as the answer
        // when it is missing.
        services->agentViewRaw = [suite] { return suite->string("Kestrune.agentView").value_or("terminal"); };
        controller->services = services;
        controller->launchProfile = claudeProfile;
        controller->workspacePath = std::filesystem::current_path().string();
        controller->tabID = "tab-1";
        auto view = makeView("Screenshots/ShotAgentPane.qml",
                             {{"controller", QVariant::fromValue(static_cast<QObject*>(controller))},
                              {"terminalItem", QVariant::fromValue(static_cast<QObject*>(host->terminalView()))}});
        ok = render(std::move(view), model, {760, s.height}, joined(dir, s.file)) && ok;
        // By now render has destroyed the view that used the controller and the terminal item. The
        // services go last because the controller points to them.
        delete controller;
        delete services;
    }
    return ok;
}

}  // namespace kestrune::UIPolishScreenshot
