#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Support/LoginEnvironment.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Environment = LoginEnvironment::Environment;

// A base environment as the application's: its own variables (one over lines, with "=" in it),
// a parent claude session's, HOME at a fresh user's folder.
Environment baseFor(const fs::path& home) {
    Environment base = LoginEnvironment::baseEnvironment();
    base["HOME"] = home.string();
    for (const char* name : {"ZDOTDIR", "BASH_ENV", "ENV", "XDG_CONFIG_HOME", "ANTHROPIC_API_KEY"}) base.erase(name);
    base["KESTRUNE_APP_VARIABLE"] = "a=b\nc";
    base["CLAUDECODE"] = "1";
    return base;
}

// Each user's settings, wherever their shell reads them, arrive; so does what the application
// had, less what it leaves out; what the start-up files print is no part of it.
TEST(LoginEnvironment, TheUsersLoginFilesOfEachShellReachTheEnvironment) {
    using Files = std::vector<std::pair<const char*, const char*>>;
    const struct {
        const char* shell;
        Files files;
        const char* key;
    } cases[] = {
        {"/bin/bash", {{".profile", "echo 'Welcome to bash'\nexport ANTHROPIC_API_KEY='sk-profile'\n"}}, "sk-profile"},
        {"/bin/bash", {{".bash_profile", "printf 'no newline'\nexport ANTHROPIC_API_KEY='sk-bash-profile'\n"}}, "sk-bash-profile"},
        // As Debian's ~/.profile does; a terminal's interactive shell passes its guard.
        {"/bin/bash",
         {{".profile", ". \"$HOME/.bashrc\"\n"}, {".bashrc", "case $- in *i*) ;; *) return ;; esac\nexport ANTHROPIC_API_KEY=sk-bashrc\n"}},
         "sk-bashrc"},
        {"/bin/zsh", {{".zprofile", "print banner\nexport ANTHROPIC_API_KEY='sk-zprofile'\n"}}, "sk-zprofile"},
        {"/bin/zsh", {{".zshrc", "export ANTHROPIC_API_KEY='sk-zshrc'\n"}}, "sk-zshrc"},
        {"/usr/bin/fish", {{".config/fish/config.fish", "echo hi\nset -gx ANTHROPIC_API_KEY sk-fish\n"}}, "sk-fish"},
    };
    for (const auto& c : cases) {
        if (!fs::exists(c.shell)) continue;
        const fs::path home = testing::makeTempDir("login-home");
        for (const auto& [file, contents] : c.files) testing::writeFile(home / file, contents);
        const std::string label = std::string(c.shell) + " " + c.files.back().first;
        auto captured = LoginEnvironment::capture(c.shell, baseFor(home), home.string(), LoginEnvironment::timeout);
        ASSERT_TRUE(captured) << label;
        const auto value = [&](const char* name) { return captured->count(name) ? captured->at(name) : "(none)"; };
        EXPECT_EQ(value("ANTHROPIC_API_KEY"), c.key) << label;
        EXPECT_EQ(value("KESTRUNE_APP_VARIABLE"), "a=b\nc") << label;
        EXPECT_EQ(value("HOME"), home.string()) << label;
        for (const char* left : {"CLAUDECODE", "PWD", "OLDPWD", "SHLVL", "_"}) EXPECT_EQ(value(left), "(none)") << left << ", " << label;
    }
}

TEST(LoginEnvironment, AShellThatGivesNoEnvironmentGivesNone) {
    const fs::path home = testing::makeTempDir("login-home");
    // Ends before the command, fails to start, or hangs in its login files.
    testing::writeFile(home / ".profile", "exit 3\n");
    EXPECT_FALSE(LoginEnvironment::capture("/bin/bash", baseFor(home), home.string(), LoginEnvironment::timeout));
    EXPECT_FALSE(LoginEnvironment::capture("/no/such/shell", baseFor(home), home.string(), LoginEnvironment::timeout));
    testing::writeFile(home / ".profile", "sleep 600\n");
    EXPECT_FALSE(LoginEnvironment::capture("/bin/bash", baseFor(home), home.string(), std::chrono::milliseconds(300)));
    // Output without the marker, or with no entry after it, is no environment.
    EXPECT_FALSE(LoginEnvironment::parse("PATH=/bin"));
    EXPECT_FALSE(LoginEnvironment::parse(std::string("\001KESTRUNE_LOGIN_ENVIRONMENT\001")));
    static const char output[] = "banner\001KESTRUNE_LOGIN_ENVIRONMENT\001=x\0noequals\0A=1\0";
    auto parsed = LoginEnvironment::parse(std::string(output, sizeof output - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (Environment{{"A", "1"}}));
}

// Every caller of the process's capture gets the one answer, however many ask at once; a reset
// asks the shell again.
TEST(LoginEnvironment, CallersShareOneCaptureUntilItIsReset) {
    LoginEnvironment& shared = LoginEnvironment::shared();
    const std::string shell = shared.shell();
    const fs::path count = testing::makeTempDir("login-count") / "runs";
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    const std::string profile = testing::readFile(fs::path(home) / ".profile");
    testing::writeFile(fs::path(home) / ".profile", profile + "echo run >> '" + count.string() + "'\nexport SHARED_MARK=1\n");
    testing::writeFile(fs::path(home) / ".zprofile", "echo run >> '" + count.string() + "'\nexport SHARED_MARK=1\n");
    shared.reset("/bin/bash");
    std::vector<std::thread> callers;
    std::vector<std::optional<Environment>> answers(4);
    for (size_t i = 0; i < answers.size(); ++i) callers.emplace_back([&, i] { answers[i] = shared.get(); });
    for (auto& t : callers) t.join();
    EXPECT_TRUE(shared.settled());
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at("SHARED_MARK"), "1");
    }
    EXPECT_EQ(testing::readFile(count), "run\n");
    shared.reset("/bin/zsh");
    EXPECT_FALSE(shared.settled());
    EXPECT_TRUE(shared.get());
    EXPECT_EQ(testing::readFile(count), "run\nrun\n");
    testing::writeFile(fs::path(home) / ".profile", profile);
    fs::remove(fs::path(home) / ".zprofile");
    shared.reset(shell);
}

}  // namespace
}  // namespace kestrune
