// What the application stored in its last moments is on disk when its process ends: the process
// ends without its static destructors, so a write left to a thread or a timer would be lost.
// The next start reads a pane it takes back (a workflow node's agent) through its session record.
#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include "Agents/AgentSessions.h"
#include "Panes/SessionRegistry.h"
#include "Shell/KestruneApp.h"
#include "ShellTestApp.h"
#include "Support/Dates.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {
namespace {

// The application's process, run as this program once more on the parent's folders.
TEST(ProcessEndChild, APaneLaunchedJustBeforeTheEnd) {
    if (!std::getenv("PROCESS_END_CHILD")) GTEST_SKIP();
    ::setenv("KESTRUNE_ROOT", std::getenv("PROCESS_END_ROOT"), 1);
    ::setenv("HOME", std::getenv("PROCESS_END_HOME"), 1);
    testing::shellApp();
    auto& sessions = SessionRegistry::shared();
    sessions.recordLaunch("late-pane", defaultLaunchProfile(AgentPane::Kind::claude), "/tmp/late-project", std::nullopt,
                          std::string("late node"), false);
    // claude's start hook names its session a moment later; then the process ends at once.
    sessions.recordSessionReport("late-pane", R"({"session_id":"late-session"})");
    KestruneApp::endAfterLoop(7);
}

TEST(ProcessEnd, APaneLaunchedJustBeforeTheEndKeepsItsSessionRecord) {
    if (std::getenv("PROCESS_END_CHILD")) GTEST_SKIP();
    testing::shellApp();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PROCESS_END_CHILD", "1");
    env.insert("PROCESS_END_ROOT", std::getenv("KESTRUNE_ROOT"));
    env.insert("PROCESS_END_HOME", std::getenv("HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ProcessEndChild.*"});
    ASSERT_TRUE(child.waitForFinished(90000));
    const std::string out = child.readAll().toStdString();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
    ASSERT_EQ(child.exitCode(), 7) << out;

    std::optional<AgentSessionRecord> late;
    for (const auto& r : AgentSessionStore(AgentSessionStore::defaultFileURL()).load(dates::now() - std::chrono::hours(1)))
        if (r.id == "late-pane") late = r;
    ASSERT_TRUE(late) << "the launch was not kept";
    EXPECT_EQ(late->sessionID, "late-session");
    EXPECT_EQ(late->cwd, "/tmp/late-project");
}

}  // namespace
}  // namespace kestrune
