#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/AttentionInbox.h"

using namespace kestrune;

namespace {

// The package's removal script tells agent panes from shells by the programs the agent kinds
// run; it cannot ask the core, so its list must follow the core's kinds.
TEST(RemovalScriptAgents, NamesTheProgramOfEveryAgentKind) {
    const auto script = std::filesystem::path(KESTRUNE_TEST_FIXTURES) / ".." / ".." / "packaging" / "deb" / "prerm";
    const std::string text = kestrune::testing::readFile(script);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex("\nagent_programs=\"([^\"]*)\"")))
        << "no agent_programs in " << script;
    std::set<std::string> listed;
    std::istringstream words(found[1].str());
    for (std::string word; words >> word;) listed.insert(word);

    std::set<std::string> programs;
    for (AgentPane::Kind kind : AttentionInbox::agentKinds()) {
        std::istringstream command(defaultLaunchProfile(kind).command);
        std::string program;
        command >> program;
        programs.insert(program);
    }
    EXPECT_EQ(listed, programs);
}

}  // namespace
