/*
 * Checks that agent panes outlive the application that opened them. The restart test runs this
 * same program twice as a child process, first to start two agents and quit, then to reattach to
 * them, and in between asks the daemon which panes still run. The child tests skip themselves
 * unless AGENT_PANE_CHILD names their role, and the parent tests skip when it is set, so the two
 * kinds do not mix in one run. The last test stays in one process and stops the daemon with a
 * signal to look at a pane in the middle of its replay.
 */
#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

#include "AgentPanesTestSupport.h"
#include "Panes/PaneHostStore.h"
#include "Panes/ScreenStatusInference.h"

namespace kestrune {
namespace {

using Status = TerminalHost::Status;
using K = AgentPane::Kind;
using testing::pumpUntil;

// The two application processes of the restart test run this program again, one role each, on
// the parent's instance root and home, so they find the same daemon.
const char* childRole() { return std::getenv("AGENT_PANE_CHILD"); }

// Must run before shellApp() and the supervisor are touched, so that what reads these variables
// later sees the parent's folders. Both shared variables have to be present, since setenv needs a
// string; runChild sets them.
void adoptParentFolders() {
    ::setenv("KESTRUNE_ROOT", std::getenv("AGENT_PANE_SHARED_ROOT"), 1);
    ::setenv("HOME", std::getenv("AGENT_PANE_SHARED_HOME"), 1);
}

// Both child runs loop over this one list: the ids are what the second run uses to find the first
// run's panes. The parent's expected count of 2 has to follow its length.
const std::vector<std::pair<std::string, K>>& agentPanes() {
    static const std::vector<std::pair<std::string, K>> panes{{"keep-claude", K::claude}, {"keep-codex", K::codex}};
    return panes;
}

bool shows(const TerminalHost& host, const std::string& text) {
    return host.readScreen(200).find(text) != std::string::npos;
}

TEST(AgentPaneReattachChild, FirstRunStartsTheAgentsAndQuits) {
    if (!childRole() || std::string(childRole()) != "first") GTEST_SKIP();
    adoptParentFolders();
    testing::shellApp();
    PTYDaemonSupervisor::shared().setCandidateFolders({testing::binDir()});
    PaneHostStore hosts;
    std::vector<std::unique_ptr<AgentPaneController>> views;
    for (const auto& [id, kind] : agentPanes()) {
        AgentPane pane;
        pane.id = id;
        pane.kind = kind;
        auto view = std::make_unique<AgentPaneController>(pane, hosts.host(QString::fromStdString(id)));
        view->autoStart = true;
        view->appeared();
        views.push_back(std::move(view));
    }
    for (const auto& [id, kind] : agentPanes()) {
        TerminalHost& host = *hosts.existingHost(QString::fromStdString(id));
        ASSERT_TRUE(pumpUntil([&] { return shows(host, std::string(wireName(kind)) + " (fake) started"); }))
            << host.readScreen(200);
        host.sendText("first-words", false);  // typed, not sent: part of the screen to repaint
        // Waiting for the echo makes sure the typed text has reached the pane's screen before this
        // process quits.
        ASSERT_TRUE(pumpUntil([&] { return shows(host, "first-words"); }));
        host.drainRequestsForTest();
    }
    // Quitting leaves the daemon and its panes running.
}

TEST(AgentPaneReattachChild, SecondRunReattachesAndReplays) {
    if (!childRole() || std::string(childRole()) != "second") GTEST_SKIP();
    adoptParentFolders();
    testing::shellApp();
    PTYDaemonSupervisor::shared().setCandidateFolders({testing::binDir()});
    auto hello = PTYDaemonSupervisor::shared().client()->hello();
    ASSERT_TRUE(hello);
    PaneHostStore hosts;
    std::vector<std::unique_ptr<AgentPaneController>> views;
    for (const auto& [id, kind] : agentPanes()) {
        AgentPane pane;
        pane.id = id;
        pane.kind = kind;
        // The restored workspace marks the panes the daemon still runs as running.
        for (const auto& p : hello->panes)
            if (p.paneID == id && p.running) pane.status = AgentPane::Status::running;
        // The status becomes running only if the daemon lists this id and says it runs, so a pane
        // lost between the two runs fails here.
        ASSERT_EQ(pane.status, AgentPane::Status::running) << id;
        auto view = std::make_unique<AgentPaneController>(pane, hosts.host(QString::fromStdString(id)));
        // With autoStart off, the "started" text awaited below has to come from the first run's
        // process and not from a new one.
        view->autoStart = false;
        view->appeared();
        EXPECT_EQ(view->host()->status(), Status::running());
        views.push_back(std::move(view));
    }
    for (const auto& [id, kind] : agentPanes()) {
        TerminalHost& host = *hosts.existingHost(QString::fromStdString(id));
        ASSERT_TRUE(pumpUntil([&] { return shows(host, std::string(wireName(kind)) + " (fake) started"); }))
            << host.readScreen(200);
        EXPECT_TRUE(shows(host, "first-words"));
        // The first run left "first-words" unsent, so this completes the same input line. The
        // answer "got: first-words then more" shows that text typed before and after the restart
        // reached one process.
        host.sendText(" then more", true);
        ASSERT_TRUE(pumpUntil([&] { return shows(host, "got: first-words then more"); })) << host.readScreen(200);
        ASSERT_TRUE(pumpUntil([&] { return host.status() == Status::exited(0); }));
    }
}

class AgentPaneRestartTest : public testing::AgentPaneTest {};

TEST_F(AgentPaneRestartTest, QuittingAndRestartingReattachesEveryRunningAgentPaneAndReplaysItsScreen) {
    if (childRole()) GTEST_SKIP();
    auto runChild = [&](const char* role, const char* test) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("AGENT_PANE_CHILD", role);
        env.insert("AGENT_PANE_SHARED_ROOT", std::getenv("KESTRUNE_ROOT"));
        env.insert("AGENT_PANE_SHARED_HOME", std::getenv("HOME"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString("--gtest_filter=AgentPaneReattachChild.") + test});
        EXPECT_TRUE(child.waitForFinished(90000));
        QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // An exit code of 0 is not enough: a skipped test, or a filter that matches nothing, also
        // ends with 0. Only a test that really ran gives this line.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    };
    runChild("first", "FirstRunStartsTheAgentsAndQuits");
    auto hello = PTYDaemonSupervisor::shared().client()->hello();
    ASSERT_TRUE(hello);
    size_t running = 0;
    for (const auto& p : hello->panes) running += p.running ? 1 : 0;
    EXPECT_EQ(running, 2u);
    runChild("second", "SecondRunReattachesAndReplays");
}

// An adopted pane's screen is rebuilt from the daemon's replay, which passes through what the
// program showed long before (an old turn's busy line): the status poll reads nothing of the
// pane until the replay is in, then the screen as it stands. The daemon is held while the host
// waits for it, so the replay cannot be in before the poll looks.
TEST_F(AgentPaneRestartTest, TheStatusPollReadsNoScreenOfAPaneWhileItIsReplayed) {
    if (childRole()) GTEST_SKIP();
    ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
    auto client = PTYDaemonSupervisor::shared().client();
    // The shell prints a busy line, clears the screen, prints "ready> " and becomes cat, which
    // keeps the pane running. The busy line is thus in the replayed output but no longer on the
    // final screen.
    auto spawned = client->call<PTYDaemonMethod::spawn>(PTYSpawnParams{
        "replayed", "/bin/sh", {"-c", "printf 'old turn: esc to interrupt\\n'; printf '\\033[2J\\033[Hready> '; exec cat"},
        {{"TERM", "xterm-256color"}}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    auto hello = client->hello();
    ASSERT_TRUE(hello);
    const pid_t daemon = pid_t(hello->daemonPID);

    TerminalHost host("replayed");
    auto& lookup = ScreenStatusInference::hostLookup();
    // hostLookup() hands out a reference, so the assignment below replaces the function for the
    // whole process. The copy has to be taken first.
    const auto keptLookup = lookup;
    lookup = [&host](const std::string& id) { return id == "replayed" ? &host : nullptr; };
    ScreenStatusInference inference(AgentDetectionCatalog::bundled());
    // Its destructor also runs when an ASSERT leaves the test early. Without it the daemon would
    // stay stopped and the lookup would keep a pointer to a dead host. It is declared after the
    // host, so it is destroyed before it; a second SIGCONT does nothing to a running process.
    struct Resume {
        pid_t pid;
        std::function<TerminalHost*(const std::string&)>& lookup;
        std::function<TerminalHost*(const std::string&)> kept;
        ~Resume() {
            ::kill(pid, SIGCONT);
            lookup = kept;
        }
    } resume{daemon, lookup, keptLookup};
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    host.reattach(std::nullopt);
    ASSERT_TRUE(host.status().isRunning());
    ASSERT_TRUE(host.isReplaying());
    // The expected answer is no value, not an empty string. The dereference in the message is
    // reached only when the check fails, which is when there is a value.
    EXPECT_EQ(inference.screenTail("replayed"), std::nullopt) << *inference.screenTail("replayed");
    EXPECT_EQ(inference.screenText("replayed"), std::nullopt) << *inference.screenText("replayed");

    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    ASSERT_TRUE(pumpUntil([&] { return !host.isReplaying() && shows(host, "ready>"); }, std::chrono::seconds(30)))
        << host.readScreen(50);
    const auto tail = inference.screenTail("replayed");
    ASSERT_TRUE(tail);
    EXPECT_NE(tail->find("ready>"), std::string::npos) << *tail;
    // The clear erased this text, so finding it would mean the tail was taken from the history and
    // not from the screen.
    EXPECT_EQ(tail->find("esc to interrupt"), std::string::npos) << *tail;
    host.drainRequestsForTest();
}

}  // namespace
}  // namespace kestrune
