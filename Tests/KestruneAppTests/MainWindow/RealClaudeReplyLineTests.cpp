// The real claude's reply on its attention row when what names its transcript comes late.
#include <fstream>

#include "Agents/SessionDiscovery.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/SessionRegistry.h"
#include "RealAgentPaneTest.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using Turn = testing::LoopbackModelService::Turn;

class RealClaudeReplyLineTest : public testing::RealClaudePaneTest {};

// claude runs its session hook beside its start: on a busy machine the turn's end can reach the
// window before the report that names the session's transcript. Here the pane's first report is
// undone, as if it had not come yet, and claude's own hook input for it is filed again once the
// turn has ended and claude has written its reply (with its logs after it): the row shows the
// reply as soon as the report comes, with no further turn.
TEST_F(RealClaudeReplyLineTest, TheReplyReachesTheRowWhenTheSessionReportComesAfterTheTurnEnded) {
    start();
    ASSERT_TRUE(waitForReady());
    auto& sessions = SessionRegistry::shared();
    ASSERT_TRUE(pumpUntil([&] {
        auto record = sessions.record(paneID);
        return record && record->sessionID;
    }, std::chrono::seconds(60)));
    const AgentSessionRecord record = *sessions.record(paneID);
    const std::string session = *record.sessionID;
    // The hook input claude gave its session hook, as the user's own logging hook kept it.
    std::string hookInput;
    {
        std::ifstream lines(hookLog);
        for (std::string line; std::getline(lines, line);) {
            const auto input = nlohmann::json::parse(line, nullptr, false);
            if (input.is_object() && input.value("hook_event_name", "") == "SessionStart" && input.value("session_id", "") == session)
                hookInput = line;
        }
    }
    ASSERT_FALSE(hookInput.empty()) << testing::readFile(hookLog);
    sessions.recordLaunch({paneID, record.profileID, record.agentKind, record.cwd, record.worktreePath, record.title,
                           std::nullopt, false});
    ASSERT_FALSE(sessions.record(paneID)->sessionID);

    submit("QUICK one");
    lookAway();
    ASSERT_TRUE(waitForTurn(Turn::quick));
    ASSERT_TRUE(waitForStatus(S::done));
    const fs::path transcript =
        SessionDiscovery::defaultClaudeProjectsRoot() / SessionDiscovery::claudeProjectSlug(record.cwd) / (session + ".jsonl");
    const std::string reply = "Done: the quick answer.";
    // The reply and the turn's last entry: claude writes its entries in its own time, and on a
    // busy machine the last one can be in the file before the reply.
    ASSERT_TRUE(pumpUntil([&] {
        const std::string written = testing::readFile(transcript);
        return written.find(reply) != std::string::npos && written.find("\"last-prompt\"") != std::string::npos;
    }, std::chrono::seconds(60))) << testing::readFile(transcript);
    EXPECT_FALSE(PaneDigestStore::shared().byPane().count(paneID)) << "read before its session was known";

    // Filed as the hook files it: written aside, then moved in whole.
    const fs::path folder = AgentStatusArtifacts::sessionDirectory(AppPaths::instanceRoot());
    testing::writeFile(folder / ("." + paneID + ".late"), AgentStatusCenter::shared().statusToken(paneID) + "\n" + hookInput);
    fs::rename(folder / ("." + paneID + ".late"), folder / paneID);
    EXPECT_TRUE(pumpUntil([&] { return rosterDigest() == reply; }, std::chrono::seconds(60))) << rosterDigest();
    EXPECT_EQ(sessions.record(paneID)->sessionID, session);
}

}  // namespace
}  // namespace kestrune
