#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Shell/MCPBootstrap.h"
#include "ShellTestApp.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(MCPBootstrap, InstallsMissingOrOwnCopiesAndLeavesTheUsersAlone) {
    testing::LogCapture logs;
    auto app = testing::makeTempDir("app");
    auto bin = testing::makeTempDir("home") / ".local/bin";
    auto record = testing::makeTempDir("shared") / "installed-tools.json";
    testing::writeFile(app / "kestrune-mcp", "mcp v1", true);
    testing::writeFile(app / "kestrune-cli", "cli v1", true);

    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 2);
    EXPECT_EQ(testing::readFile(bin / "kestrune"), "cli v1");
    EXPECT_EQ(testing::readFile(bin / "kestrune-mcp"), "mcp v1");
    struct stat st{};
    ASSERT_EQ(::stat((bin / "kestrune").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(logs.matching("MCPBootstrap"),
              std::vector<std::string>{"MCPBootstrap: provisioned 2 automation binaries into " + bin.string()});

    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 0);
    EXPECT_EQ(logs.matching("MCPBootstrap").size(), 1u);

    testing::writeFile(app / "kestrune-mcp", "mcp v2", true);
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 1);
    EXPECT_EQ(testing::readFile(bin / "kestrune-mcp"), "mcp v2");

    // A program the user put there is not ours to replace.
    testing::writeFile(bin / "kestrune", "the user's own kestrune", true);
    testing::writeFile(app / "kestrune-cli", "cli v2", true);
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 0);
    EXPECT_EQ(testing::readFile(bin / "kestrune"), "the user's own kestrune");
    EXPECT_EQ(logs.matching("MCPBootstrap: leaving " + (bin / "kestrune").string()).size(), 1u);

    // Missing from the application: skipped without a word.
    fs::remove(app / "kestrune-mcp");
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 0);
}

TEST(MCPBootstrap, ABuildTreeInstallsNothing) {
    EXPECT_FALSE(MCPBootstrap::runsFromInstallation(testing::binDir()));
    auto installed = testing::makeTempDir("opt") / "bin";
    fs::create_directories(installed);
    EXPECT_TRUE(MCPBootstrap::runsFromInstallation(installed));
}

}  // namespace
}  // namespace kestrune
