#include <gtest/gtest.h>

#include <optional>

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
        {"printf 'a\\n'; sleep 0.3; printf 'par'; sleep 0.1; printf 'tial\\n\\n\\xff x\\n'; printf 'b'", ""}, r.onLine(), r.onExit());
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
    BrainLauncher::spawnOneShot({"printf '%.0sx' {1..997} >&2; printf 'END  \\n' >&2; exit 3", ""}, r.onLine(), r.onExit());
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

TEST_F(BrainLauncherTest, UsesTheLoginShellUntilThePATHIsCapturedThenThatPATH) {
    auto before = BrainLauncher::invocation("run me");
    EXPECT_EQ(before.program, QString::fromStdString(loginshell::userShell()));
    EXPECT_EQ(before.arguments, (QStringList{"-lc", "run me"}));
    EXPECT_FALSE(before.environment);

    BrainLauncher::cachedLoginPATH() = "/captured/bin:/usr/bin:/bin";
    auto after = BrainLauncher::invocation("run me");
    EXPECT_EQ(after.program, "/bin/sh");
    EXPECT_EQ(after.arguments, (QStringList{"-c", "run me"}));
    ASSERT_TRUE(after.environment);
    EXPECT_EQ(after.environment->value("PATH"), "/captured/bin:/usr/bin:/bin");
    Recorded r;
    BrainLauncher::spawnOneShot({"echo $PATH", ""}, r.onLine(), r.onExit());
    ASSERT_TRUE(pumpUntil([&] { return r.exit.has_value(); }));
    EXPECT_EQ(r.lines, std::vector<std::string>{"/captured/bin:/usr/bin:/bin"});
}

TEST_F(BrainLauncherTest, TheWarmUpCapturesTheLoginShellsPATH) {
    BrainLauncher::warmLoginPATH();
    ASSERT_TRUE(pumpUntil([] { return BrainLauncher::cachedLoginPATH().has_value(); }));
    EXPECT_NE(BrainLauncher::cachedLoginPATH()->find("/bin"), std::string::npos);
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
