/*
 * Checks which shell is picked for a user and that a command handed to it runs with the PATH set
 * by that user's login files. The first test feeds resolve() plain values; the later ones start
 * real shells through runSubprocess with a throwaway HOME and a short PATH. commandArguments()
 * fits the argument list to the shell, and the fake agent prints what it was given, so lost
 * quoting shows up in the output.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "Support/AtomicFile.h"
#include "Support/LoginShell.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(LoginShell, ThePasswdEntryThenSHELLThenBinSh) {
    struct Case {
        std::optional<std::string> passwd;
        const char* variable;
        std::string expected;
    };
    // An entry that is missing, empty, relative or no login shell passes the choice on: in the
    // third row /no/such/shell does not exist, so the variable's /bin/bash wins. The rows
    // expecting /bin/bash need it installed there.
    const std::vector<Case> cases{
        {"/bin/bash", "/bin/sh", "/bin/bash"},
        {std::nullopt, "/bin/bash", "/bin/bash"},
        {"/no/such/shell", "/bin/bash", "/bin/bash"},
        {"", nullptr, "/bin/sh"},
        {"bash", "bash", "/bin/sh"},  // not absolute: not a shell we can exec
        {"/usr/sbin/nologin", "/bin/bash", "/bin/bash"},
        {"/bin/false", nullptr, "/bin/sh"},
        {std::nullopt, nullptr, "/bin/sh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loginshell::resolve([&] { return c.passwd; }, c.variable), c.expected)
            << c.passwd.value_or("(none)") << " / " << (c.variable ? c.variable : "(unset)");
    }
}

// A user's home whose agent lives in ~/.local/bin, on the PATH only through the shell's login files.
struct AgentHome {
    fs::path home = testing::makeTempDir("login-shell");
    AgentHome() {
        fs::create_directories(home / ".local/bin");
        const fs::path agent = home / ".local/bin/claude";
        // printf repeats its format until the arguments run out, so three arguments give three
        // "agent:" lines.
        EXPECT_TRUE(files::writeAtomically(agent, "#!/bin/sh\nprintf 'agent:%s\\n' \"$@\"\n"));
        fs::permissions(agent, fs::perms::owner_all);
    }
    std::string launch(const std::string& shell) const {
        // Quotes and a dollar the login shell must leave alone: the command is POSIX text.
        const std::string command = "command -v claude >/dev/null && exec claude \"it's\" '$HOME' \"a b\"";
        auto r = runSubprocess({.executable = shell,
                                .arguments = loginshell::commandArguments(shell, command),
                                .environment = Environment{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}},
                                .timeout = std::chrono::seconds(60)});
        EXPECT_TRUE(r) << shell;
        // EXPECT_TRUE does not stop the function, so a failed start has to leave before r is
        // dereferenced.
        if (!r) return "";
        EXPECT_EQ(r->exitStatus, 0) << shell << ": " << r->standardError;
        return r->standardOutput;
    }
};

// Had any shell expanded $HOME, the second line would show the temporary folder; had the last word
// been split, there would be four lines.
const std::string launched = "agent:it's\nagent:$HOME\nagent:a b\n";

TEST(LoginShell, ABashUserWithPATHInProfileLaunchesTheirAgent) {
    AgentHome user;
    // A bash login shell reads ~/.profile only if ~/.bash_profile and ~/.bash_login are absent,
    // which holds in this fresh home.
    EXPECT_TRUE(files::writeAtomically(user.home / ".profile", "PATH=\"$HOME/.local/bin:$PATH\"\nexport PATH\n"));
    EXPECT_TRUE(loginshell::takesPOSIX("/bin/bash"));
    EXPECT_EQ(user.launch("/bin/bash"), launched);
}

TEST(LoginShell, AFishUserLaunchesTheirAgentUnderBinSh) {
    if (!fs::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
    AgentHome user;
    fs::create_directories(user.home / ".config/fish");
    EXPECT_TRUE(files::writeAtomically(user.home / ".config/fish/config.fish", "set -gx PATH $HOME/.local/bin $PATH\n"));
    EXPECT_FALSE(loginshell::takesPOSIX("/usr/bin/fish"));
    EXPECT_EQ(user.launch("/usr/bin/fish"), launched);
}

TEST(LoginShell, ATerminalPaneRunsTheUsersShell) {
    // The test process's own user: its shell, as a login, interactive shell.
    const std::string& shell = loginshell::userShell();
    const fs::path home = testing::makeTempDir("login-shell-pane");
    auto r = runSubprocess({.executable = shell,
                            .arguments = loginshell::commandArguments(shell, "exec " + loginshell::terminalCommand()),
                            .environment = Environment{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}},
                            .standardInput = std::string("echo \"shell=$0\"\nexit\n"),
                            .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(r);
    // A search, not an equality: start-up files may print text around the answer.
    EXPECT_NE(r->standardOutput.find("shell=" + shell), std::string::npos) << r->standardOutput << r->standardError;
}

}  // namespace
}  // namespace kestrune
