#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Shell/MCPBootstrap.h"
#include "ShellTestApp.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(MCPBootstrap, LinksTheProgramsAndLeavesTheUsersAlone) {
    testing::LogCapture logs;
    auto app = testing::makeTempDir("app");
    auto bin = testing::makeTempDir("home") / ".local/bin";
    auto record = testing::makeTempDir("shared") / "installed-tools.json";
    testing::writeFile(app / "kestrune-mcp", "mcp v1", true);
    testing::writeFile(app / "kestrune-cli", "cli v1", true);

    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 2);
    ASSERT_TRUE(fs::is_symlink(bin / "kestrune"));
    EXPECT_EQ(fs::read_symlink(bin / "kestrune"), app / "kestrune-cli");
    EXPECT_EQ(fs::read_symlink(bin / "kestrune-mcp"), app / "kestrune-mcp");
    EXPECT_EQ(logs.matching("MCPBootstrap"),
              std::vector<std::string>{"MCPBootstrap: linked 2 automation programs into " + bin.string()});

    // A new version behind the same link needs nothing: the next start changes nothing.
    testing::writeFile(app / "kestrune-mcp", "mcp v2", true);
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 0);
    EXPECT_EQ(testing::readFile(bin / "kestrune-mcp"), "mcp v2");
    EXPECT_EQ(logs.matching("MCPBootstrap").size(), 1u);

    // The installation moved: our links follow it.
    auto moved = testing::makeTempDir("moved");
    testing::writeFile(moved / "kestrune-mcp", "mcp v3", true);
    testing::writeFile(moved / "kestrune-cli", "cli v3", true);
    EXPECT_EQ(MCPBootstrap::run(moved, bin, record), 2);
    EXPECT_EQ(fs::read_symlink(bin / "kestrune"), moved / "kestrune-cli");

    // A program or a link the user put there is not ours to replace.
    fs::remove(bin / "kestrune");
    testing::writeFile(bin / "kestrune", "the user's own kestrune", true);
    fs::remove(bin / "kestrune-mcp");
    fs::create_symlink("/usr/local/bin/their-mcp", bin / "kestrune-mcp");
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 0);
    EXPECT_EQ(testing::readFile(bin / "kestrune"), "the user's own kestrune");
    EXPECT_EQ(fs::read_symlink(bin / "kestrune-mcp"), "/usr/local/bin/their-mcp");
    EXPECT_EQ(logs.matching("MCPBootstrap: leaving " + (bin / "kestrune").string() + " alone").size(), 1u);

    // Missing from the application: skipped without a word.
    fs::remove(app / "kestrune-mcp");
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 0);
}

// A copy an earlier version made (its hash recorded) becomes a link; the 35 MB copies go.
TEST(MCPBootstrap, AnEarlierCopyBecomesALink) {
    auto app = testing::makeTempDir("app");
    auto bin = testing::makeTempDir("home") / ".local/bin";
    auto record = testing::makeTempDir("shared") / "installed-tools.json";
    testing::writeFile(app / "kestrune-mcp", "mcp", true);
    testing::writeFile(app / "kestrune-cli", "cli", true);
    testing::writeFile(bin / "kestrune", "cli old", true);
    testing::writeFile(bin / "kestrune-mcp", "edited by the user", true);
    testing::writeFile(record, Json{{(bin / "kestrune").string(), *MCPBootstrap::sha256Hex(bin / "kestrune")},
                                    {(bin / "kestrune-mcp").string(), *MCPBootstrap::sha256Hex(app / "kestrune-mcp")}}
                                   .dump());
    EXPECT_EQ(MCPBootstrap::run(app, bin, record), 1);
    EXPECT_EQ(fs::read_symlink(bin / "kestrune"), app / "kestrune-cli");
    EXPECT_FALSE(fs::is_symlink(bin / "kestrune-mcp"));
    EXPECT_EQ(testing::readFile(bin / "kestrune-mcp"), "edited by the user");
}

// The panes' command folder reaches this build's programs whatever the build; only links there
// are replaced.
TEST(MCPBootstrap, TheCommandFolderLinksThisBuildsPrograms) {
    auto build = testing::makeTempDir("build") / "bin";
    auto other = testing::makeTempDir("other-build");
    auto folder = testing::makeTempDir("root") / "bin";
    testing::writeFile(build / "kestrune-mcp", "mcp", true);
    testing::writeFile(build / "kestrune-cli", "cli", true);
    fs::create_directories(folder);
    fs::create_symlink(other / "kestrune-mcp", folder / "kestrune-mcp");  // an earlier build's
    EXPECT_EQ(MCPBootstrap::linkInto(build, folder), 2);
    EXPECT_EQ(fs::read_symlink(folder / "kestrune"), build / "kestrune-cli");
    EXPECT_EQ(fs::read_symlink(folder / "kestrune-mcp"), build / "kestrune-mcp");
    EXPECT_EQ(MCPBootstrap::linkInto(build, folder), 0);
    fs::remove(folder / "kestrune");
    testing::writeFile(folder / "kestrune", "someone's own", true);
    EXPECT_EQ(MCPBootstrap::linkInto(build, folder), 0);
    EXPECT_EQ(testing::readFile(folder / "kestrune"), "someone's own");

    // A build in a clone, of either flavour, leaves the home bin folder to an installed tree.
    EXPECT_FALSE(MCPBootstrap::linksIntoHome(testing::binDir()));
    auto installed = testing::makeTempDir("installed") / "lib/kestrune";
    fs::create_directories(installed);
    EXPECT_TRUE(MCPBootstrap::linksIntoHome(installed));
}

TEST(MCPBootstrap, ABuildTreeInstallsNothing) {
    EXPECT_FALSE(MCPBootstrap::runsFromInstallation(testing::binDir()));
    auto installed = testing::makeTempDir("opt") / "bin";
    fs::create_directories(installed);
    EXPECT_TRUE(MCPBootstrap::runsFromInstallation(installed));
}

TEST(MCPBootstrap, AnInstalledTreeOnPathNeedsNoCopies) {
    auto prefix = testing::makeTempDir("prefix");
    auto app = prefix / "lib/kestrune";
    fs::create_directories(app);
    fs::create_directories(prefix / "bin");
    testing::writeFile(app / "kestrune-mcp", "mcp", true);
    testing::writeFile(app / "kestrune-cli", "cli", true);
    fs::create_symlink("../lib/kestrune/kestrune-cli", prefix / "bin/kestrune");
    fs::create_symlink("../lib/kestrune/kestrune-mcp", prefix / "bin/kestrune-mcp");
    // An earlier copy in ~/.local/bin, same bytes but another file.
    auto local = testing::makeTempDir("home") / ".local/bin";
    testing::writeFile(local / "kestrune", "cli", true);
    testing::writeFile(local / "kestrune-mcp", "mcp", true);
    // Only the client on PATH.
    auto half = testing::makeTempDir("half");
    fs::create_symlink(app / "kestrune-cli", half / "kestrune");

    const std::string bin = (prefix / "bin").string();
    // Folders standing for the system's own: what this machine has installed must not count.
    const std::string usr = testing::makeTempDir("usr-bin").string(), sys = testing::makeTempDir("bin").string();
    struct Case {
        std::string path;
        bool reachable;
    } cases[] = {
        {bin, true},
        {usr + ":" + bin + ":" + sys, true},
        {"relative::" + bin, true},                       // relative and empty entries are passed over
        {"", false},
        {usr + ":" + sys, false},
        {local.string() + ":" + bin, false},            // the copies come first and shadow the tree
        {bin + ":" + local.string(), true},
        {half.string(), false},                          // the MCP server is not reachable
        {app.string(), false},                           // the client's file name is not the command
    };
    for (const auto& c : cases)
        EXPECT_EQ(MCPBootstrap::reachableOnPath(app, c.path), c.reachable) << "PATH=" << c.path;
}

}  // namespace
}  // namespace kestrune
