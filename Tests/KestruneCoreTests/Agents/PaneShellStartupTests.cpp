// A terminal pane's shell, started as the app starts it (the user's login shell running the
// pane's command), keeps the command folder first whatever the user's startup files do to PATH.
#include <filesystem>

#include <gtest/gtest.h>

#include "Agents/AgentStatusArtifacts.h"
#include "Agents/PaneShellStartup.h"
#include "Support/LoginShell.h"
#include "Support/Subprocess.h"
#include "Workspace/ShellQuoting.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::makeTempDir;
using testing::writeFile;

TEST(PaneShellStartup, TheCommandFolderAndTheUsersOwnPATHSurviveTheStartupFiles) {
    struct Case {
        std::string shell;
        std::map<std::string, std::string> startupFiles;  // relative to HOME
    };
    // Each startup file assigns PATH anew, as Debian's /etc/profile does, with the user's own folder.
    const std::string reset = "PATH=\"$HOME/mine:/usr/bin:/bin\"\nexport PATH\n";
    const std::vector<Case> cases{
        {"/bin/bash", {{".bash_profile", reset}, {".profile", "PATH=/usr/bin:/bin\n"}}},
        {"/bin/bash", {{".profile", reset}}},
        {"/bin/bash", {}},
        {"/bin/sh", {{".profile", reset}}},
        // The user's own ENV file, named by their profile, is still read.
        {"/usr/bin/dash", {{".profile", "PATH=/usr/bin:/bin\nENV=$HOME/.shrc\nexport ENV\n"},
                           {".shrc", "PATH=\"$HOME/mine:$PATH\"\n"}}},
        {"/usr/bin/zsh", {{".zshrc", ""}, {".zprofile", "path=($HOME/mine $path)\n"}}},
        {"/usr/bin/fish", {{".config/fish/config.fish", "set -gx PATH $HOME/mine $PATH\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell + " with " + std::to_string(c.startupFiles.size()) + " startup files");
        if (!fs::exists(c.shell)) {
            ADD_FAILURE() << c.shell << " is not installed";
            continue;
        }
        const fs::path root = makeTempDir("pane-shell-root"), home = makeTempDir("pane-shell-home");
        ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
        const fs::path folder = AgentStatusArtifacts::commandShimDirectory(root);
        writeFile(folder / "kestrune", "#!/bin/sh\n", true);
        writeFile(home / "mine/mine-tool", "#!/bin/sh\n", true);
        for (const auto& [name, text] : c.startupFiles) writeFile(home / name, text);
        const std::string line = "exec " + PaneShellStartup::command(c.shell + " -il", root);
        const bool ownsMine = !c.startupFiles.empty();
        auto r = runSubprocess({.executable = c.shell,
                                .arguments = loginshell::commandArguments(c.shell, line),
                                .environment = Environment{{"HOME", home.string()},
                                                           {"PATH", folder.string() + ":/usr/bin:/bin"},
                                                           {"TERM", "dumb"}},
                                .standardInput = std::string("command -v kestrune\ncommand -v mine-tool\ncommand -v claude\nexit\n"),
                                .timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(r);
        const std::string& out = r->standardOutput;
        EXPECT_EQ(out.rfind((folder / "kestrune").string() + "\n", 0), 0u) << out << r->standardError;
        EXPECT_NE(out.find((folder / "claude").string() + "\n"), std::string::npos) << out << r->standardError;
        EXPECT_EQ(out.find((home / "mine/mine-tool").string()) != std::string::npos, ownsMine) << out << r->standardError;
    }
}

TEST(PaneShellStartup, OnlyALoginBashOrShGoesThroughTheStartupFile) {
    // Not provisioned yet: the file is written before a shell is pointed at it.
    const fs::path root = makeTempDir("pane-shell-unprovisioned");
    const std::string bashrc = shellQuoted(PaneShellStartup::bashURL(root).string());
    EXPECT_EQ(PaneShellStartup::command("/bin/bash -il", root), "'/bin/bash' --rcfile " + bashrc + " -i");
    EXPECT_TRUE(fs::is_regular_file(PaneShellStartup::bashURL(root)));
    EXPECT_EQ(PaneShellStartup::command("bash --login -i", root), "'bash' --rcfile " + bashrc + " -i");
    EXPECT_EQ(PaneShellStartup::command("/bin/sh -l", root), "/usr/bin/env KESTRUNE_SH_ENV=\"${ENV-}\" ENV=" +
                                                                 shellQuoted(PaneShellStartup::shURL(root).string()) + " '/bin/sh' -i");
    for (const char* unchanged : {"/usr/bin/zsh -il", "/usr/bin/fish -il", "/bin/bash", "/bin/bash -i", "bash -il -c x",
                                  "tmux new", "'/my shell/bash' -il", ""})
        EXPECT_EQ(PaneShellStartup::command(unchanged, root), unchanged) << unchanged;
    // Where the file cannot be written, the shell starts as it always did.
    const fs::path blocked = makeTempDir("pane-shell-blocked") / "file";
    writeFile(blocked, "");
    EXPECT_EQ(PaneShellStartup::command("/bin/bash -il", blocked / "root"), "/bin/bash -il");
}

}  // namespace
}  // namespace kestrune
