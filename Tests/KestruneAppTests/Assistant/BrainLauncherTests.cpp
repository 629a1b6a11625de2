#include <gtest/gtest.h>

#include <optional>

#include "Support/LoginEnvironment.h"
#include "Support/LoginShell.h"
#include "AssistantTestSupport.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using testing::pumpUntil;

struct Recorded {
    std::vector<std::string> lines;
    std::vector<std::string> linesAtExit;  // what had arrived when the exit handler ran
    std::optional<std::pair<int32_t, std::string>> exit;
    int exits = 0;
    BrainLineHandler onLine() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
    BrainExitHandler onExit() {
        return [this](int32_t s, const std::string& tail) {
            exit = std::pair(s, tail);
            linesAtExit = lines;
            ++exits;
        };
    }
};

class BrainLauncherTest : public ::testing::Test {
protected:
    void SetUp() override { testing::resetLauncher(); }
};

TEST_F(BrainLauncherTest, DeliversLinesInOrderWhileRunningThenTheRestThenOneExit) {
    Recorded r;
    // A line written in two pieces, an empty line, invalid UTF-8, and an unfinished rest with an
    // empty piece that is dropped at exit.
    BrainTerminate stop = BrainLauncher::spawnOneShot(
        {"printf 'a\\n'; sleep 0.3; printf 'par'; sleep 0.1; printf 'tial\\n\\n\\377 x\\n'; printf 'b'", ""}, r.onLine(), r.onExit());
    ASSERT_TRUE(pumpUntil([&] { return !r.lines.empty(); }));
    EXPECT_EQ(r.lines, std::vector<std::string>{"a"});
    EXPECT_FALSE(r.exit);
    ASSERT_TRUE(pumpUntil([&] { return r.exit.has_value(); }));
    EXPECT_EQ(r.linesAtExit, (std::vector<std::string>{"a", "partial", "", "\xef\xbf\xbd x", "b"}));
    EXPECT_EQ(r.exit->first, 0);
    stop();  // after the end: nothing
    stop();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(r.exits, 1);
}

TEST_F(BrainLauncherTest, ReportsTheStatusAndTheLast400BytesOfErrorOutputTrimmed) {
    Recorded r;
    // 1000 bytes: "x" * 997, then "END", then blanks the tail loses to trimming.
    BrainLauncher::spawnOneShot({"printf '%0997d' 0 | tr 0 x >&2; printf 'END  \\n' >&2; exit 3", ""}, r.onLine(), r.onExit());
    ASSERT_TRUE(pumpUntil([&] { return r.exit.has_value(); }));
    EXPECT_EQ(r.exit->first, 3);
    EXPECT_EQ(r.exit->second, std::string(394, 'x') + "END");
}

TEST_F(BrainLauncherTest, TheStandardInputCarriesThePromptAndTheFolderIsHome) {
    Recorded r;
    BrainLauncher::spawnOneShot({"pwd; cat", "line one\nline 'two' $(no)"}, r.onLine(), r.onExit());
    ASSERT_TRUE(pumpUntil([&] { return r.exit.has_value(); }));
    EXPECT_EQ(r.lines, (std::vector<std::string>{paths::home().string(), "line one", "line 'two' $(no)"}));
}

// A command gets the login environment whole, in place of the application's, and one started
// before it is known waits for it; a shell that gives none leaves the command to the login shell.
TEST_F(BrainLauncherTest, ACommandRunsInTheLoginEnvironmentWaitingForItWhenItIsNotKnown) {
    LoginEnvironment::shared().settle({{"PATH", "/usr/bin:/bin"}, {"FROM_LOGIN", "x y"}});
    auto how = BrainLauncher::invocation("run me");
    EXPECT_EQ(how.program, "/bin/sh");
    EXPECT_EQ(how.arguments, (QStringList{"-c", "run me"}));
    ASSERT_TRUE(how.environment);
    EXPECT_EQ(how.environment->keys(), (QStringList{"FROM_LOGIN", "PATH"}));
    Recorded known;
    BrainLauncher::spawnOneShot({"echo \"$FROM_LOGIN\" \"${HOME:-no home}\"", ""}, known.onLine(), known.onExit());
    ASSERT_TRUE(pumpUntil([&] { return known.exit.has_value(); }));
    EXPECT_EQ(known.lines, std::vector<std::string>{"x y no home"});

    const auto profile = paths::home() / ".profile";
    const std::string saved = testing::readFile(profile);
    testing::writeFile(profile, saved + "export FROM_PROFILE='set in .profile'\n");
    const auto marker = testing::makeTempDir("waiting") / "ran";
    for (const char* shell : {"/bin/bash", "/bin/false"}) {
        LoginEnvironment::shared().reset(shell);
        Recorded waited, stopped;
        BrainLauncher::spawnOneShot({"echo \"$FROM_PROFILE\"", ""}, waited.onLine(), waited.onExit());
        // Stopped before the environment is known: it never runs, and ends once.
        BrainTerminate stop = BrainLauncher::spawnOneShot({"touch " + marker.string(), ""}, stopped.onLine(), stopped.onExit());
        stop();
        ASSERT_TRUE(pumpUntil([&] { return waited.exit.has_value() && stopped.exit.has_value(); })) << shell;
        EXPECT_TRUE(LoginEnvironment::shared().settled());
        // Without a captured environment the login shell reads ~/.profile itself.
        EXPECT_EQ(waited.lines, std::vector<std::string>{"set in .profile"}) << shell;
        EXPECT_EQ(stopped.exits, 1);
        EXPECT_FALSE(std::filesystem::exists(marker)) << shell;
    }
    EXPECT_FALSE(LoginEnvironment::shared().settledValue());
    testing::writeFile(profile, saved);
}

TEST_F(BrainLauncherTest, TerminateStopsTheWholeCommandNotOnlyTheShell) {
    Recorded r;
    const auto marker = testing::makeTempDir("term") / "still-running";
    // The shell stays in between (a compound command), with the program as its child.
    BrainTerminate stop = BrainLauncher::spawnOneShot(
        {"cd /tmp && sh -c 'sleep 1.5; touch " + marker.string() + "'; true", ""}, r.onLine(), r.onExit());
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    stop();
    ASSERT_TRUE(pumpUntil([&] { return r.exit.has_value(); }, std::chrono::seconds(5)));
    EXPECT_NE(r.exit->first, 0);
    pumpUntil([] { return false; }, std::chrono::milliseconds(1800));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(BrainLauncherTest, APersistentProcessGetsEachWrittenLineWithOneLineFeed) {
    Recorded echo;
    BrainSession cat = BrainLauncher::spawnPersistent("cat", echo.onLine(), echo.onExit());
    cat.write("first");
    cat.write("");
    cat.write("second");
    ASSERT_TRUE(pumpUntil([&] { return echo.lines.size() == 3; }));
    EXPECT_EQ(echo.lines, (std::vector<std::string>{"first", "", "second"}));
    EXPECT_FALSE(echo.exit);
    cat.terminate();
    ASSERT_TRUE(pumpUntil([&] { return echo.exit.has_value(); }));
    cat.write("after the end");  // dropped
    cat.terminate();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(echo.exits, 1);
}

}  // namespace
}  // namespace kestrune
