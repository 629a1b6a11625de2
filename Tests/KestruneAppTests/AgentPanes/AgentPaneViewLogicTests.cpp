/*
 * Checks the decisions AgentPaneController makes about one agent pane by calling it directly and
 * reading its properties back. Each test builds a Pane, which ties a controller to a terminal
 * host, a table of services and a clock that moves only when the test moves it. A test then swaps
 * single services or view callbacks for lambdas, sends model changes through Pane::update, and
 * compares what the controller shows with what the callbacks received. The controller has a
 * pointer to the services, so a lambda put in after construction is the one it calls next. The
 * renaming test also goes over HTTP, to a loopback server.
 */
#include <QTest>
#include <gtest/gtest.h>

#include <set>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "../Shell/ShellTestApp.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/AgentPaneController.h"
#include "Support/JSON.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using RS = AgentPaneController::ResumeState;
using namespace std::chrono_literals;

using testing::AppFirst;

// The order of the fields matters. They are destroyed in reverse, so view goes first, while the
// host and services it points to still exist, and app is built before the host and the controller.
// The clock lambda captures this, so a Pane must stay at the address where it was built.
struct Pane {
    // The one id names both the host and the pane. Tests that use the default count on "v-1": the
    // renaming test builds its server route from it, and the progress test expects it in the
    // refresh call.
    explicit Pane(K kind, std::string id = "v-1") : host(QString::fromStdString(id)) {
        AgentPane pane;
        pane.id = id;
        pane.kind = kind;
        view = std::make_unique<AgentPaneController>(pane, &host);
        services.now = [this] { return clock; };
        view->services = &services;
        view->workspacePath = "/w";
    }
    // Edits a copy and hands it back whole, so the controller learns of the change through
    // setPane, as one step however many fields the lambda touches. Writing to a pane the test
    // holds would not reach it.
    void update(const std::function<void(AgentPane&)>& change) {
        AgentPane p = view->pane();
        change(p);
        view->setPane(p);
    }
    AppFirst app;
    // A fixed start keeps ages and elapsed times independent of the real time; adding to it is how
    // a test lets time pass without waiting.
    Date clock = dates::fromUnixSeconds(1'800'000'000);
    // Each Pane has its own services object, so a lambda put into one pane's services leaves the
    // other panes of the same test alone.
    AgentPaneServices services = AgentPaneServices::shared();
    TerminalHost host;
    std::unique_ptr<AgentPaneController> view;
};

// The first part goes by kind alone; the panes after it show what outweighs the kind: a remote
// host, an executor in the launch profile, and the form the pane is shown in.
TEST(AgentPaneView, HeaderControlsByKind) {
    struct Case {
        K kind;
        bool toggle, menu, checkpoints;
    };
    // The columns are independent: codex has the split menu but no chat toggle, and hermes has
    // checkpoints but neither of the other two.
    for (const auto& c : std::vector<Case>{{K::claude, true, true, true},
                                          {K::kimi, true, true, true},
                                          {K::codex, false, true, true},
                                          {K::opencode, false, true, true},
                                          {K::grok, false, true, true},
                                          {K::hermes, false, false, true},
                                          {K::terminal, false, false, false}}) {
        Pane p(c.kind);
        EXPECT_EQ(p.view->showsChatToggle(), c.toggle) << wireName(c.kind);
        EXPECT_EQ(p.view->splitUsesMenu(), c.menu) << wireName(c.kind);
        // The presets fill the split menu, so the list must be empty exactly for the kinds that
        // don't use one.
        EXPECT_EQ(p.view->splitPresets().isEmpty(), !c.menu) << wireName(c.kind);
        EXPECT_EQ(p.view->showsCheckpoints(), c.checkpoints) << wireName(c.kind);
    }
    Pane remote(K::claude);
    remote.view->remoteHostID = "h";
    EXPECT_FALSE(remote.view->showsChatToggle());
    EXPECT_FALSE(remote.view->showsCheckpoints());
    Pane boxed(K::claude);
    AgentLaunchProfile profile = defaultLaunchProfile(K::claude);
    // With an executor set the pane stays a terminal even though the setting below asks for chat,
    // so isChat must be false as well as the toggle hidden.
    profile.executorID = "box";
    boxed.services.agentViewRaw = [] { return std::string("chat"); };
    boxed.view->launchProfile = profile;
    EXPECT_FALSE(boxed.view->showsChatToggle());
    EXPECT_FALSE(boxed.view->isChat());

    Pane chat(K::claude);
    chat.services.agentViewRaw = [] { return std::string("chat"); };
    // An empty override makes no choice for this pane, which leaves "chat" from agentViewRaw to
    // decide.
    chat.services.chatOverride = [](const std::string&) { return std::optional<bool>(); };
    // The symbol, label and help name the form a click leads to, not the one on screen: a chat
    // pane shows "terminal", and the terminal pane below shows the chat bubbles.
    EXPECT_EQ(chat.view->chatToggleSymbol(), "terminal");
    EXPECT_EQ(chat.view->chatToggleLabel(), "Show the terminal");
    EXPECT_EQ(chat.view->chatToggleHelp().toStdString(), "Show the terminal — the agent's own interface (also /terminal)");
    EXPECT_FALSE(chat.view->startStopVisible());  // the chat form has no start button while stopped
    Pane term(K::claude);
    EXPECT_EQ(term.view->chatToggleSymbol(), "bubble.left.and.bubble.right");
    EXPECT_EQ(term.view->chatToggleHelp(), "Show this pane as a chat");
    EXPECT_TRUE(term.view->startStopVisible());
    EXPECT_EQ(term.view->startStopSymbol(), "play.fill");
    EXPECT_EQ(term.view->startStopLabel(), "Start agent");
    EXPECT_FALSE(term.view->showsChanges());
    // Having a review callback is what makes the changes control appear; nothing else about the
    // pane differs between the two checks.
    term.view->callbacks.onReview = [] {};
    EXPECT_TRUE(term.view->showsChanges());
}

TEST(AgentPaneView, SplitsPassTheLayoutThePickFlagAndTheTrimmedModel) {
    Pane p(K::opencode);
    std::vector<std::tuple<PaneLayout, bool, std::string>> splits;
    p.view->callbacks.onSplit = [&](PaneLayout l, bool pick, const std::string& m) { splits.emplace_back(l, pick, m); };
    p.view->split("horizontal", true, "");
    p.view->split("vertical", false, "tok");
    // The layout is given here and kept until the confirmation, which takes no argument. That is
    // where the vertical of the third recorded split comes from.
    p.view->beginCustomSplit("vertical");
    EXPECT_TRUE(p.view->customModelAlertVisible());
    p.view->setSplitCustomModel("  gpt-x \n");
    p.view->confirmCustomSplit();
    EXPECT_FALSE(p.view->customModelAlertVisible());
    // Opening the prompt again must start from an empty field, not from the model confirmed
    // before. Cancelling calls nothing, so the list below still holds three splits.
    p.view->beginCustomSplit("horizontal");
    EXPECT_EQ(p.view->splitCustomModel(), "");
    p.view->cancelCustomSplit();
    EXPECT_EQ(splits, (std::vector<std::tuple<PaneLayout, bool, std::string>>{
                          {PaneLayout::horizontal, true, ""},
                          {PaneLayout::vertical, false, "tok"},
                          {PaneLayout::vertical, false, "gpt-x"}}));
    EXPECT_FALSE(p.view->splitGroupVisible());
    p.view->setHeaderHovered(true);
    EXPECT_TRUE(p.view->splitGroupVisible());
    // Hover is taken away before the pane becomes active, so the next check proves that being
    // active is enough by itself.
    p.view->setHeaderHovered(false);
    p.view->setActive(true);
    EXPECT_TRUE(p.view->splitGroupVisible());
    EXPECT_DOUBLE_EQ(p.view->focusBorderOpacity(), 0.55);
}

TEST(AgentPaneView, RenamingStoresTheTrimmedNameAndReportsOnlyWhenNotIdle) {
    testing::LoopbackHTTPServer server(testing::routes({{"POST " + MemoryServerConfig::paneRuntimeStatusPath("v-1"),
                                                          [](const auto&) { return testing::json(200, "{}"); }}}));
    // This file carries the server's port and token to the code that reports the name, so it has
    // to exist before the first rename that is reported.
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", server.port()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/m.db"}}));
    Pane p(K::claude);
    std::vector<std::optional<std::string>> names;
    p.view->callbacks.onRename = [&](const std::optional<std::string>& n) { names.push_back(n); };
    p.view->beginPaneRename();
    EXPECT_TRUE(p.view->isRenamingPane());
    // The pane has no name of its own yet, so the draft starts from the name of its kind.
    EXPECT_EQ(p.view->draftPaneName(), "claude");
    p.view->setDraftPaneName("  quiet one  ");
    p.view->commitPaneRename();  // idle: nothing reported
    p.update([](AgentPane& a) { a.status = AgentPane::Status::running; });
    p.view->beginPaneRename();
    p.view->setDraftPaneName("  Reviewer ");
    p.view->commitPaneRename();
    p.view->beginPaneRename();
    // A name of spaces only is empty once trimmed. The callback then gets nullopt, which clears
    // the name, rather than an empty string.
    p.view->setDraftPaneName("   ");
    p.view->commitPaneRename();
    p.view->beginPaneRename();
    p.view->cancelPaneRename();
    EXPECT_FALSE(p.view->isRenamingPane());
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"quiet one", "Reviewer", std::nullopt}));
    // The two renames in a moment: the server is told the name the pane settled on.
    ASSERT_TRUE(testing::pumpUntil([&] { return !server.requests().empty(); }));
    // A later rename is the next request: nothing was sent for the two before it.
    p.view->beginPaneRename();
    p.view->setDraftPaneName("Third");
    p.view->commitPaneRename();
    ASSERT_TRUE(testing::pumpUntil([&] { return server.requests().size() >= 2; }));
    auto requests = server.requests();
    // Four renames are committed but two requests arrive: "quiet one" was set while idle, and
    // "Reviewer" and the blank name right after it share one request.
    ASSERT_EQ(requests.size(), 2u);
    // The blank name came last, so the report falls back to "claude", the kind's name, and
    // "Reviewer" is never sent.
    EXPECT_EQ(Json::parse(requests[0].body), (Json{{"status", "active"}, {"summary", "Renamed pane"}, {"pane_name", "claude"}}));
    EXPECT_EQ(Json::parse(requests[1].body), (Json{{"status", "active"}, {"summary", "Renamed pane"}, {"pane_name", "Third"}}));
    // The file would otherwise outlive the server and point later tests at a port where it no
    // longer listens.
    std::filesystem::remove(MemoryServerConfig::defaultURL());
}

// The badges are worked out anew at each call, so the test changes the local usage and asks again
// without telling the controller.
TEST(AgentPaneView, BadgesAndTheStoppedTerminalState) {
    Pane p(K::claude);
    EXPECT_TRUE(p.view->badges().isEmpty());
    p.update([](AgentPane& a) { a.worktreePath = "/w/.worktrees/x"; });
    std::optional<PaneUsage> usage;
    p.services.usage = [&](const std::string&) { return usage; };
    usage = PaneUsage{};
    ASSERT_EQ(p.view->badges().size(), 1);  // no tokens yet: no cost badge
    EXPECT_EQ(p.view->badges()[0].toMap()["text"], "worktree");
    {
        ModelTokens t;
        t.input = 1500;
        usage->tokens.add("m", t);
    }
    auto badges = p.view->badges();
    ASSERT_EQ(badges.size(), 2);
    EXPECT_EQ(badges[1].toMap()["text"].toString().toStdString(), usage->tokens.compactTotal());
    // The cost joins the token badge after a dot instead of adding a third one: with 1.5 dollars
    // the text is the compact total followed by " · $1.50".
    usage->cost.dollars = 1.5;
    EXPECT_EQ(p.view->badges()[1].toMap()["text"].toString().toStdString(), usage->tokens.compactTotal() + " · $1.50");

    // The host never started anything here, so the pane counts as stopped throughout. What decides
    // is whether there is a chat conversation to return to and whether a chat turn is running at
    // the moment.
    bool conversation = false;
    p.services.hasChatConversation = [&](const std::string&) { return conversation; };
    EXPECT_FALSE(p.view->stoppedEmptyStateVisible());
    conversation = true;
    EXPECT_TRUE(p.view->stoppedEmptyStateVisible());
    EXPECT_EQ(p.view->stoppedEmptyStateTitle(), "claude isn't running in this terminal");
    EXPECT_EQ(p.view->stoppedEmptyStateButton(), "Start claude");
    p.services.chatTurnRunning = [](const std::string&) { return true; };
    EXPECT_FALSE(p.view->stoppedEmptyStateVisible());
}

// Each pane changes one condition of the offer: a record alone is enough, while automatic start, a
// plain terminal or a policy of off each withdraws it. The later panes follow a resume that is
// already under way.
TEST(AgentPaneView, TheResumeOfferFollowsThePolicyAndTheFiveSecondRule) {
    auto withRecord = [](Pane& p) {
        p.services.sessionRecord = [](const std::string& id) {
            AgentSessionRecord r;
            r.id = id;
            r.sessionID = "s-1";
            return std::optional<AgentSessionRecord>(r);
        };
    };
    Pane ask(K::claude);
    withRecord(ask);
    ask.view->appeared();
    EXPECT_EQ(ask.view->resumeState(), RS::offered());
    EXPECT_TRUE(ask.view->resumeBannerVisible());
    EXPECT_EQ(ask.view->resumeBannerText(), "Previous session available");
    EXPECT_EQ(ask.view->resumeBannerIcon(), "clock.arrow.circlepath");
    EXPECT_TRUE(ask.view->resumeBannerShowsResume());

    Pane fresh(K::claude);
    withRecord(fresh);
    fresh.view->autoStart = true;
    EXPECT_FALSE(fresh.view->resumableSessionID());
    Pane terminal(K::terminal);
    withRecord(terminal);
    EXPECT_FALSE(terminal.view->resumableSessionID());
    Pane off(K::claude);
    withRecord(off);
    AgentLaunchProfile profile = defaultLaunchProfile(K::claude);
    profile.resumePolicy = AgentLaunchProfile::ResumePolicy::off;
    off.view->launchProfile = profile;
    off.view->appeared();
    EXPECT_EQ(off.view->resumeState(), RS::none());
    EXPECT_EQ(off.view->host()->status(), TerminalHost::Status::idle());  // a restored pane never starts by itself

    Pane judged(K::claude);
    // The state carries the time the resume began, and the verdict comes from the clock at exit.
    // An exit after 2 seconds is within the five and means the resume failed; one after 60 seconds
    // was a session that ran and ended, so the banner goes away.
    judged.view->setResumeStateForTest(RS::resuming(judged.clock));
    judged.clock += 2s;
    // Running alone proves nothing yet, since the program may still exit within the five seconds,
    // so the state stays at resuming.
    judged.view->handleResumeStatusChange(TerminalHost::Status::running());
    EXPECT_EQ(judged.view->resumeState().kind, RS::Kind::resuming);
    judged.view->handleResumeStatusChange(TerminalHost::Status::exited(1));
    EXPECT_EQ(judged.view->resumeState(), RS::failed());
    EXPECT_EQ(judged.view->resumeBannerIcon(), "exclamationmark.arrow.circlepath");
    judged.view->setResumeStateForTest(RS::resuming(judged.clock));
    judged.clock += 60s;
    judged.view->handleResumeStatusChange(TerminalHost::Status::exited(0));
    EXPECT_EQ(judged.view->resumeState(), RS::none());

    Pane nothing(K::claude);
    // The record can be gone by the time the offer is taken up; resuming then drops the offer.
    nothing.services.sessionRecord = [](const std::string&) { return std::optional<AgentSessionRecord>(); };
    nothing.view->setResumeStateForTest(RS::offered());
    nothing.view->resumeSession();
    EXPECT_EQ(nothing.view->resumeState(), RS::none());
}

// Only this program's sessions: another program's (a codex session in a claude pane) is none the
// pane could resume.
// A restored agent whose process ended before this start ("Quit and Stop All Agents", a reboot)
// offers its session, and its card goes on with that session instead of sending its launch task
// again; a session another program left in the pane is not offered.
TEST(AgentPaneView, AStoppedAgentResumesItsOwnSession) {
    // The resumed field serves twice: its value is the session id expected in the launch, and its
    // presence says whether the offer is expected.
    struct Case {
        K recordKind;
        std::optional<std::string> resumed;
        const char* button;
    };
    for (const auto& c : std::vector<Case>{{K::claude, "s-1", "Resume claude"}, {K::codex, std::nullopt, "Restart claude"}}) {
        Pane p(K::claude);
        p.services.sessionRecord = [&](const std::string& id) {
            AgentSessionRecord r;
            r.id = id;
            r.agentKind = c.recordKind;
            r.sessionID = "s-1";
            return std::optional<AgentSessionRecord>(r);
        };
        std::vector<LaunchRecord> launches;
        p.services.recordLaunch = [&](const LaunchRecord& r) { launches.push_back(r); };
        // The host must show the ended process before appeared runs, because that is when the
        // controller decides on the offer.
        p.host.showEnded(143);
        p.view->appeared();
        EXPECT_EQ(p.view->resumeState(), c.resumed ? RS::offered() : RS::none()) << c.button;
        EXPECT_EQ(p.view->exitedStateButton().toStdString(), c.button);
        // Both cases start through the same call; only the recorded launch tells a resumed session
        // from a fresh start.
        p.view->startStoppedTerminal();
        ASSERT_EQ(launches.size(), 1u) << c.button;
        EXPECT_EQ(launches[0].resuming, c.resumed.has_value());
        EXPECT_EQ(launches[0].resumedSessionID, c.resumed);
    }
}

// The label takes the title, else the first eight characters of the session id, else the word
// "session", and then the age.
TEST(AgentPaneView, TheRestartMenuListsTheNewestTwentyOfItsProgramWithTheirLabels) {
    Pane p(K::claude);
    std::string askedCwd;
    std::vector<AgentSessionRecord> records;
    auto add = [&](K kind, std::optional<std::string> title, std::optional<std::string> session, Date at) {
        AgentSessionRecord r;
        r.id = "r" + std::to_string(records.size());
        r.agentKind = kind;
        r.title = title;
        r.sessionID = session;
        r.createdAt = at;
        records.push_back(r);
    };
    add(K::codex, "codex work", "c0dexc0dex", p.clock - 1h);
    add(K::claude, "Fix login", "abcdef123456", p.clock - 2h);
    add(K::claude, std::nullopt, "0123456789abcdef", p.clock - 26h);
    // Without a session id there is nothing to resume, so the row is listed but disabled. At 30
    // seconds old it is also the newest and comes first.
    add(K::claude, std::nullopt, std::nullopt, p.clock - 30s);
    // The service is asked by folder and limit, not by kind, so the controller has to drop the
    // other programs' records itself.
    p.services.recentSessions = [&](const std::string& cwd, int limit) {
        askedCwd = cwd;
        auto out = records;  // newest first, as the registry gives them
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
        out.resize(std::min(out.size(), size_t(limit)));
        return out;
    };
    QVariantList rows = p.view->restartSessions();
    EXPECT_EQ(askedCwd, "/w");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap()["label"].toString().toStdString(), "session — now");
    EXPECT_EQ(rows[1].toMap()["label"].toString().toStdString(), "Fix login — 2 hours ago");
    EXPECT_EQ(rows[2].toMap()["label"].toString().toStdString(), "01234567 — yesterday");
    EXPECT_FALSE(rows[0].toMap()["enabled"].toBool());
    EXPECT_TRUE(rows[1].toMap()["enabled"].toBool());
    // That makes 28 claude records, cut to 20. The codex record is among the newest too, so a
    // limit of 20 passed to the service would leave only 19 rows; the controller has to ask for
    // more than it shows.
    for (int i = 0; i < 25; ++i) add(K::claude, std::nullopt, "s" + std::to_string(i), p.clock - 3h - std::chrono::minutes(i));
    EXPECT_EQ(p.view->restartSessions().size(), 20);

    Date now = p.clock;
    struct Case {
        std::chrono::seconds ago;
        const char* text;
    };
    // Ages are cut down to whole units: 90 seconds is 1 minute and 70 days is 2 months. A single
    // week or year is put in words, and a negative age lies in the future.
    for (const auto& c : std::vector<Case>{{0s, "now"},
                                           {90s, "1 minute ago"},
                                           {3h, "3 hours ago"},
                                           {24h * 3, "3 days ago"},
                                           {24h * 8, "last week"},
                                           {24h * 70, "2 months ago"},
                                           {24h * 400, "last year"},
                                           {-2h, "in 2 hours"}})
        EXPECT_EQ(AgentPaneController::relativeDate(now - c.ago, now), c.text);

    Pane shell(K::terminal);
    EXPECT_FALSE(shell.view->restartMenuVisible());
    EXPECT_TRUE(shell.view->restartSessions().isEmpty());
}

// A claude pane refreshes once when it appears, whatever its status, and its poll then follows the
// status: running starts it and blocked stops it.
TEST(AgentPaneView, ClaudePanesRefreshTheirProgressOnceAndThenOnlyWhileRunning) {
    Pane p(K::claude);
    int refreshes = 0;
    p.services.refreshProgress = [&](const std::string& id, K kind, const std::string& cwd) {
        EXPECT_EQ(id, "v-1");
        EXPECT_EQ(kind, K::claude);
        EXPECT_EQ(cwd, "/w");
        ++refreshes;
    };
    // The short interval is set before the poll starts and keeps the wait below brief.
    p.view->progressPollInterval = 50ms;
    p.view->appeared();
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(p.view->progressPollRunning());
    p.update([](AgentPane& a) { a.status = AgentPane::Status::running; });
    EXPECT_TRUE(p.view->progressPollRunning());
    // One refresh came from appearing, so reaching four shows that the poll repeats.
    EXPECT_TRUE(testing::pumpUntil([&] { return refreshes >= 4; }));
    p.update([](AgentPane& a) { a.status = AgentPane::Status::blocked; });
    EXPECT_FALSE(p.view->progressPollRunning());
    p.view->disappeared();

    Pane codex(K::codex);
    int other = 0;
    codex.services.refreshProgress = [&](const std::string&, K, const std::string&) { ++other; };
    codex.view->appeared();
    EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace kestrune
