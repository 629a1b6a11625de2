#pragma once
// A window with one pane that runs the real claude, codex or opencode program (through the real daemon, in
// a bash login shell, as a user starts it) beside a plain shell, talking to the tests' loopback
// model service. Driven by keys into the pane; what the command line, the pane's header and the
// attention roster show can be asserted.
#include <gtest/gtest.h>

#include <QJSValue>
#include <QProcess>
#include <QQuickView>
#include <QTest>
#include <execinfo.h>
#include <functional>
#include <regex>
#include <sstream>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Agents/AgentStatusArtifacts.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "DesignSystem/ThemeModel.h"
#include "LoopbackModelService.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Shell/AppDelegate.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/AttentionAcks.h"
#include "Panes/PaneHostStore.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "RealAgents.h"
#include "ShowContent.h"
#include "Support/AppPaths.h"
#include "Support/Paths.h"

namespace kestrune::testing {

// Whether the program's input line (after its prompt glyph) ends with `text`. opencode's input
// box may have its side panel to the right on the same rows: there the text ends at a gap.
inline bool inputShows(const std::string& screen, RealAgent agent, const std::string& text) {
    const std::string glyph = agent == RealAgent::claude ? "❯" : agent == RealAgent::codex ? "›" : "┃";
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (agent == RealAgent::opencode) {
            const std::string typed = glyph + "  " + text;
            const size_t at = line.find(typed);
            if (at != std::string::npos && (at + typed.size() == line.size() || line.compare(at + typed.size(), 2, "  ") == 0))
                return true;
            continue;
        }
        const size_t at = line.find(glyph);
        if (at != std::string::npos && line.size() >= text.size() + at + glyph.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0)
            return true;
    }
    return false;
}

// Types `text` into the focused pane as a user does, each key once the last one shows in the
// input line: keys that come together read as a paste.
inline ::testing::AssertionResult typeAsUser(QQuickView& view, const std::function<std::string()>& screen, RealAgent agent,
                                             const QString& text,
                                             bool resumed = false) {
    // Codex's state db backfill may start while keys are typed and draw its status over the
    // input line: what was typed shows again once it is done, however long it takes.
    const auto backfilling = [&] { return agent == RealAgent::codex && screen().find("backfill") != std::string::npos; };
    const auto shown = [&](const std::string& typed, std::chrono::milliseconds limit) {
        for (int spell = 0; spell < 5; ++spell) {
            if (!pumpUntil([&] { return backfilling() || inputShows(screen(), agent, typed); }, limit)) return false;
            if (inputShows(screen(), agent, typed)) return true;
            if (!pumpUntil([&] { return !backfilling(); }, std::chrono::seconds(120))) return false;
        }
        return false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The screen's lines end without their spaces.
        const std::string typed = text.left(i + 1).trimmed().toStdString();
        // A resumed program drops keys while it still loads its conversation, its input line
        // already drawn: its first key goes again until it shows (codex's at every start).
        for (int attempt = 0; i == 0 && attempt < (agent == RealAgent::codex || resumed ? 10 : 1); ++attempt) {
            QTest::keyClick(&view, text[i].toLatin1());
            if (shown(typed, std::chrono::seconds(3))) break;
        }
        if (i > 0) QTest::keyClick(&view, text[i].toLatin1());
        if (!shown(typed, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << "typed " << typed << ", screen:\n" << screen();
    }
    return ::testing::AssertionSuccess();
}

// Presses Return to send what was typed. Codex at times keeps a Return that follows typed keys
// as part of its input and sends nothing; a Return once the prompt has gone does nothing, so
// one more is harmless when the first was only late.
inline void pressReturn(QQuickView& view, RealAgent agent, const LoopbackModelService& service, size_t requestsBefore) {
    QTest::keyClick(&view, Qt::Key_Return);
    if (agent != RealAgent::codex) return;
    for (int attempt = 0;
         attempt < 3 && !pumpUntil([&] { return service.requestCount() > requestsBefore; }, std::chrono::seconds(3)); ++attempt)
        QTest::keyClick(&view, Qt::Key_Return);
}

// Answers claude's approval menu with `press` (a key into the pane, say). Claude takes no key for
// a moment after the menu appears, lest a key meant for something else answer it: pressed again
// while the menu stays.
inline ::testing::AssertionResult answerClaudeMenu(const std::function<void()>& press, const std::function<std::string()>& screen) {
    const auto asking = [&] { return screen().find("Do you want to proceed?") != std::string::npos; };
    for (int attempt = 0; attempt < 10; ++attempt) {
        press();
        if (pumpUntil([&] { return !asking(); }, std::chrono::seconds(2))) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the menu stays, screen:\n" << screen();
}

// Whether the screen shows `text`, wherever the program wrapped it: how many columns a pane
// gets follows the fonts the machine has.
inline bool showsWrappedOrNot(const std::string& screen, const std::string& text) {
    const auto collapsed = [](const std::string& in) {
        std::string out;
        for (char c : in) {
            const bool space = c == ' ' || c == '\n';
            if (space && (out.empty() || out.back() == ' ')) continue;
            out += space ? ' ' : c;
        }
        return out;
    };
    return collapsed(screen).find(collapsed(text)) != std::string::npos;
}

// The program waits for input: its footer shows under an empty input line. Codex's footer
// keeps only its warning count at times, and while its state db backfill runs its status
// text may be drawn over the input line, where keys typed then would not show.
inline bool readyScreen(const std::string& s, RealAgent agent) {
    // The composer and its footer: the last lines drawn.
    size_t from = s.find_last_not_of("\n ");
    for (int lines = 0; lines < 6 && from != std::string::npos && from > 0; ++lines) from = s.rfind('\n', from - 1);
    if (s.find("backfill", from == std::string::npos ? 0 : from) != std::string::npos) return false;
    // In a narrow pane a resumed session's footer (its folder beside, its context) wraps the
    // hint's word onto the next line, in its column.
    static const std::regex commandsHint("ctrl\\+p( commands|\\s*\\n[^\\n]*\\bcommands *(\\n|$))");
    if (agent == RealAgent::opencode)
        return std::regex_search(s, commandsHint) && s.find("esc interrupt") == std::string::npos &&
               s.find("esc again to interrupt") == std::string::npos;
    if (s.find("? for shortcuts") != std::string::npos) return true;
    static const std::regex warnings("⚠ \\d+ warnings? · f2 to view");
    return agent == RealAgent::codex && std::regex_search(s, warnings) && inputShows(s, agent, "Ask Codex to do anything");
}

class RealAgentPaneTest : public LocalDaemonTest {
public:
    using K = AgentPane::Kind;
    using S = AgentPane::Status;
    using Turn = LoopbackModelService::Turn;

protected:
    explicit RealAgentPaneTest(RealAgent agent) : agent_(agent) {}

    void SetUp() override { KESTRUNE_REQUIRE_AGENT(agent_); }

    // Seeds the home, starts the daemon and shows the window with the agent's pane started.
    void start(realAgents::FirstRun firstRun = {}, QSize size = {1900, 800}) {
        std::vector<std::filesystem::path> trusted{folder};
        if (agentWorktree) trusted.push_back(*agentWorktree);
        realAgents::seedHome(paths::home(), service, trusted, firstRun, hookLog);
        realAgents::useOffline(service);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        LocalDaemonTest::SetUp();
        writeFile(paths::home() / ".bashrc", "");
        realAgents::putOnPath();
        ::setenv("SHELL", "/bin/bash", 1);

        const K kind = agent_ == RealAgent::claude ? K::claude : agent_ == RealAgent::codex ? K::codex : K::opencode;
        WorkspaceState s;
        s.addWorkspace(folder.string());
        shellID = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.name = std::string(wireName(kind));
        if (agentWorktree) options.worktreePath = agentWorktree->string();
        options.taskSummary = task;
        paneID = s.addAgentPane(defaultLaunchProfile(kind), options);
        if (agentWorktree) diffID = s.addDiffPane(agentWorktree->string(), paneID);
        window = std::make_unique<WindowModel>(theme, s, true, false);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString&, const QString& to) {
                             if (pane.toStdString() == paneID) applied.push_back(to.toStdString());
                         });
        // Who marked the pane seen, and what it read then, for a roster check that fails.
        QObject::connect(&AttentionAcks::shared(), &AttentionAcks::paneIDsChanged, window.get(), [this] {
            const bool seen = AttentionAcks::shared().paneIDs().count(paneID) > 0;
            if (seen && !wasSeen_) {
                const WorkspaceTab* tab = window->state().selectedTab();
                std::ostringstream line;
                line << "\nmarked seen after " << applied.size() << " statuses, selected "
                     << (tab && tab->selectedPaneID ? (*tab->selectedPaneID == paneID ? "agent" : *tab->selectedPaneID == shellID ? "shell" : *tab->selectedPaneID) : "none")
                     << ", from:";
                void* frames[24];
                const int n = ::backtrace(frames, 24);
                if (char** names = ::backtrace_symbols(frames, n)) {
                    for (int i = 1; i < n; ++i) line << "\n  " << names[i];
                    std::free(names);
                }
                seenBy_ += line.str();
            }
            wasSeen_ = seen;
        });
        // The centre outlives the test: the window is the connection's context, so a later test's
        // reports never reach this one's fixture.
        QObject::connect(&AgentStatusCenter::shared(), &AgentStatusCenter::statusReported, window.get(),
                         [this](const QString& pane, const QString&) {
                             if (pane.toStdString() == paneID) ++reports;
                         });
        // The app writes the hook settings before its window's panes start; a test window that
        // is shown first would start the program before they exist.
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        windowSize = size;
        view = showContent(*window, size, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        started_ = true;
    }
    void TearDown() override {
        if (clockStopped_) ScreenStatusInference::shared().clock = [] { return std::chrono::steady_clock::now(); };
        if (!started_) return;
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
        realAgents::stopLeftovers(paths::home());
        setLoginPATH(savedPath);
    }

    // The application quits with Quit and Stop All and starts again on what it saved.
    void quitAndStopAllAndStartAgain() {
        AppDelegate delegate;
        delegate.windowModel = [this] { return window.get(); };
        bool stopped = false;
        delegate.stopAllAgentsAndDaemon = [&stopped] {
            PTYDaemonSupervisor::shared().stopAllAndShutdown();
            stopped = true;
        };
        delegate.quitAndStopAllAgents();
        ASSERT_TRUE(pumpUntil([&] { return stopped; }, std::chrono::seconds(30)));
        WorkspaceState saved = window->state();
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
        auto panes = WorkspaceStore::daemonPanes(10);
        EXPECT_TRUE(panes.live.empty());
        window = std::make_unique<WindowModel>(theme, saved.preparedForRestore(panes.live, {}, panes.exitCodes), true, false);
        view = showContent(*window, windowSize, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
    }

    // The prompt a program shows once it has started and waits for input (claude's and codex's;
    // opencode's footer shows its commands hint then, and no interrupt hint).
    static constexpr const char* readyText = "? for shortcuts";
    static constexpr const char* opencodeReadyText = "ctrl+p commands";

    S status() const { return window->state().findPane(paneID)->status; }
    TerminalHost* host() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    std::string screen() const { return host() ? host()->readScreen(60) : "(no host)"; }
    bool shows(const std::string& text) const { return showsWrappedOrNot(screen(), text); }
    bool waitForScreen(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (pumpUntil([&] { return shows(text); }, limit)) return true;
        ADD_FAILURE() << "waiting for \"" << text << "\", screen:\n" << screen();
        return false;
    }
    bool ready() const { return readyScreen(screen(), agent_); }
    bool waitForReady(std::chrono::seconds limit = std::chrono::seconds(120)) {
        if (pumpUntil([&] { return ready(); }, limit)) return true;
        ADD_FAILURE() << "waiting for the program to be ready, screen:\n" << screen();
        return false;
    }
    bool waitForStatus(S wanted, std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (pumpUntil([&] { return status() == wanted; }, limit)) return true;
        const bool recognised = ScreenStatusInference::shared().recognizedPanes().count(paneID) > 0;
        ADD_FAILURE() << "status " << wireName(status()) << ", wanted " << wireName(wanted)
                      << (recognised ? "" : " (its program not recognised)") << ", screen:\n" << screen();
        return false;
    }
    // Waits for the service to have been asked for `count` turns of this kind.
    bool waitForTurn(Turn turn, size_t count = 1) {
        if (pumpUntil([&] { return service.countOf(turn) >= count; }, std::chrono::seconds(60))) return true;
        ADD_FAILURE() << "the program asked for " << service.countOf(turn) << " " << LoopbackModelService::name(turn)
                      << " turns, wanted " << count << ", screen:\n" << screen();
        return false;
    }

    // The user clicks into the agent's pane and types; or turns to the shell beside it.
    void focusAgent() {
        window->change([&](WorkspaceState& s) { s.selectAgentPane(paneID); });
        ASSERT_TRUE(host());
        host()->terminalView()->forceActiveFocus();
    }
    void lookAway() { window->change([&](WorkspaceState& s) { s.selectAgentPane(shellID); }); }
    // Submits `text` and turns to the shell; true when the turn had already ended in `end` and
    // been seen in its pane before that (the keys' events turn the loop, and a quick turn can end
    // meanwhile). A turn's end seen where it happened takes no attention row, as the rule is.
    bool submitThenLookAway(const QString& text, S end) {
        bool seenThere = false;
        auto c = QObject::connect(&AttentionAcks::shared(), &AttentionAcks::paneIDsChanged, [&] {
            if (AttentionAcks::shared().contains(QString::fromStdString(paneID)) && status() == end) seenThere = true;
        });
        submit(text);
        lookAway();
        QObject::disconnect(c);
        return seenThere;
    }
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
    }
    // Types the prompt as a user does and sends it.
    void submit(const QString& text) {
        focusAgent();
        ASSERT_TRUE(typeAsUser(*view, [this] { return screen(); }, agent_, text, resumed));
        pressReturn(*view, agent_, service, service.requestCount());
    }

    // `kestrune status <pane>` over the automation socket.
    std::string cliStatus() {
        QProcess cli;
        cli.start(QString::fromStdString((binDir() / "kestrune-cli").string()), {"status", QString::fromStdString(paneID)});
        if (!pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        std::string out = cli.readAllStandardOutput().toStdString();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // `kestrune send <pane> <text>`: what the command line printed.
    std::string cliSend(const std::string& text) {
        QProcess cli;
        cli.start(QString::fromStdString((binDir() / "kestrune-cli").string()),
                  {"send", QString::fromStdString(paneID), QString::fromStdString(text)});
        if (!pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        std::string out = cli.readAllStandardOutput().toStdString() + cli.readAllStandardError().toStdString();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The MCP server's tools called in turn, as an agent calls them: the text of each reply.
    std::vector<std::string> mcpTools(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
        using J = nlohmann::json;
        std::string session =
            J{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
              {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", J::object()},
                          {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}.dump() + "\n" +
            J{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n";
        for (size_t i = 0; i < calls.size(); ++i)
            session += J{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"},
                         {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}.dump() + "\n";
        QProcess mcp;
        mcp.start(QString::fromStdString((binDir() / "kestrune-mcp").string()), {});
        mcp.write(QByteArray::fromStdString(session));
        mcp.closeWriteChannel();
        std::vector<std::string> texts(calls.size(), "(no reply)");
        if (!pumpUntil([&] { return mcp.state() == QProcess::NotRunning; }, std::chrono::seconds(120))) return texts;
        std::istringstream lines(mcp.readAllStandardOutput().toStdString());
        for (std::string line; std::getline(lines, line);) {
            const J reply = J::parse(line, nullptr, false);
            if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number()) continue;
            const size_t id = reply["id"].get<size_t>();
            if (id == 0 || id > calls.size()) continue;
            texts[id - 1] = reply.contains("result") ? reply["result"].dump() : reply.dump();
        }
        return texts;
    }
    // `kestrune status <pane> --json`: the status and, for a failed turn, its reason.
    nlohmann::json cliStatusJSON() {
        QProcess cli;
        cli.start(QString::fromStdString((binDir() / "kestrune-cli").string()),
                  {"status", QString::fromStdString(paneID), "--json"});
        if (!pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return nullptr;
        return nlohmann::json::parse(cli.readAllStandardOutput().toStdString(), nullptr, false);
    }
    // The status the pane's tab pill shows, and the sidebar row's summary of its workspace.
    std::string tabStatus() const {
        const std::string tab = window->state().spaces.front().selectedTabID;
        QQuickItem* pill = findItem(view->rootObject(), QString::fromStdString("TabPill_" + tab));
        return pill ? pill->property("status").toString().toStdString() : "(no pill)";
    }
    std::string sidebarSummary() const {
        QQuickItem* row = findItem(view->rootObject(), "SpaceRow");
        if (!row) return "(no row)";
        QVariant value = row->property("row");
        if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
        return value.toMap().value("summary").toString().toStdString();
    }
    // The header badge's tooltip.
    std::string headerHelp() const {
        QQuickItem* badge = headerBadge();
        return badge ? badge->property("help").toString().toStdString() : "(no header)";
    }
    QQuickItem* headerBadge() const {
        std::vector<QQuickItem*> views;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == "AgentPaneView") views.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(view->rootObject());
        for (QQuickItem* pane : views) {
            QObject* controller = pane->property("controller").value<QObject*>();
            if (controller && controller->property("paneID").toString().toStdString() == paneID) return findItem(pane, "StatusBadge");
        }
        return nullptr;
    }
    // The status badge in the agent pane's header.
    std::string headerStatus() const {
        QQuickItem* badge = headerBadge();
        return badge ? badge->property("status").toString().toStdString() : "(no header)";
    }
    // The pane's row in the attention roster; none when it has none.
    std::optional<std::string> rosterStatus() const {
        QQuickItem* row = findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
        if (!row) return std::nullopt;
        QVariant value = row->property("row");
        if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
        return value.toMap().value("status").toString().toStdString();
    }
    // The digest line of the pane's attention row.
    std::string rosterDigest() const {
        QQuickItem* row = findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
        QQuickItem* digest = row ? findItem(row, "AttentionRosterDigest") : nullptr;
        return digest ? digest->property("text").toString().toStdString() : "(no row)";
    }
    // Every place that shows the pane's status agrees on `wanted`.
    void expectShown(S wanted, bool inRoster) {
        const std::string word(wireName(wanted));
        // The state a status was applied to is published for readers off the GUI thread (the
        // CLI's) at the loop's next turn; the CLI below may be answered before that turn.
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
        EXPECT_EQ(cliStatus(), word);
        EXPECT_TRUE(pumpUntil([&] { return headerStatus() == word; })) << headerStatus();
        if (inRoster)
            EXPECT_TRUE(pumpUntil([&] { return rosterStatus() == word; }))
                << rosterStatus().value_or("(no row)") << (AttentionAcks::shared().contains(QString::fromStdString(paneID))
                                                               ? ", acknowledged" : ", not acknowledged") << seenBy_;
        else
            EXPECT_FALSE(rosterStatus()) << *rosterStatus();
    }
    // A failed turn reads failed wherever a finished one reads done, with the program's error,
    // which starts with `error`, as its reason.
    void expectFailedShown(const std::string& error, bool inRoster = true) {
        expectShown(S::failed, inRoster);
        const nlohmann::json json = cliStatusJSON();
        EXPECT_EQ(json.value("status", ""), "failed") << json.dump();
        EXPECT_EQ(json.value("reason", "").rfind(error, 0), 0u) << json.dump();
        EXPECT_TRUE(pumpUntil([&] { return tabStatus() == "failed"; })) << tabStatus();
        EXPECT_TRUE(pumpUntil([&] { return sidebarSummary() == "1 failed"; })) << sidebarSummary();
        EXPECT_TRUE(pumpUntil([&] { return headerHelp().find(error) != std::string::npos; })) << headerHelp();
        EXPECT_TRUE(pumpUntil([&] { return rosterDigest().rfind("failed: " + error, 0) == 0; })) << rosterDigest();
    }
    // The screen inference's clock stands still from here on: a prompt that merely stands never
    // settles into the end of a turn, so only what the screen says can end it.
    void stopTheClock() {
        clockStopped_ = true;
        ScreenStatusInference::shared().clock = [at = std::chrono::steady_clock::now()] { return at; };
    }
    // Claude's offer of auto mode after a turn with an approval, or at its start.
    bool offered() const { return shows("auto mode your default"); }
    // Answers the offer with `keys` as a user does and turns away. Claude takes no key for a
    // moment after the offer appears: each goes again until it shows.
    ::testing::AssertionResult answerOffer(const std::vector<Qt::Key>& keys) {
        focusAgent();
        for (Qt::Key key : keys) {
            const auto took = [&] { return key == Qt::Key_Down ? shows("❯ No, keep manual mode") : !offered(); };
            for (int attempt = 0; attempt < 10 && !took(); ++attempt) {
                QTest::keyClick(view.get(), key);
                pumpUntil(took, std::chrono::seconds(2));
            }
            if (!took()) return ::testing::AssertionFailure() << "the offer took no " << key << ", screen:\n" << screen();
        }
        lookAway();
        return ::testing::AssertionSuccess();
    }
    // How many hooks of `event` claude has run.
    int hooksRun(const std::string& event) const { return realAgents::hooksRun(hookLog, event); }
    // Waits for `count` screen readings, however long they take.
    bool waitForReadings(int count) {
        int seen = 0;
        auto c = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++seen; });
        const bool ok = pumpUntil([&] { return seen >= count; }, std::chrono::seconds(120));
        QObject::disconnect(c);
        return ok;
    }

    RealAgent agent_;
    LoopbackModelService service;
    std::filesystem::path folder = makeTempDir("project");
    std::filesystem::path hookLog = makeTempDir("hooks") / "claude.jsonl";
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string paneID, shellID, savedPath;
    // When set before the start, the agent works in this worktree, with a diff pane of it beside.
    std::optional<std::filesystem::path> agentWorktree;
    // When set before the start, the agent starts on it as its first prompt.
    std::optional<std::string> task;
    std::string diffID;
    QSize windowSize;
    std::vector<std::string> applied;
    int reports = 0;
    bool wasSeen_ = false;
    std::string seenBy_;
    bool started_ = false;
    bool clockStopped_ = false;
    // The program resumed a conversation: see typeAsUser.
    bool resumed = false;
};

class RealClaudePaneTest : public RealAgentPaneTest {
protected:
    RealClaudePaneTest() : RealAgentPaneTest(RealAgent::claude) {}
    // Asked for a shell call while the user looks away: blocked at claude's approval menu.
    void askForApproval() {
        submit("please APPROVE");
        lookAway();
        ASSERT_TRUE(waitForScreen("Do you want to proceed?"));
        ASSERT_TRUE(waitForStatus(S::blocked));
    }
    // Started, then asked as above.
    void atItsMenu() {
        start();
        ASSERT_TRUE(waitForScreen(readyText));
        ASSERT_NO_FATAL_FAILURE(askForApproval());
    }
};
class RealCodexPaneTest : public RealAgentPaneTest {
protected:
    RealCodexPaneTest() : RealAgentPaneTest(RealAgent::codex) {}
};
class RealOpencodePaneTest : public RealAgentPaneTest {
protected:
    RealOpencodePaneTest() : RealAgentPaneTest(RealAgent::opencode) {}
};

}  // namespace kestrune::testing
