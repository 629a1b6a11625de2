/*
 * Checks gate verdicts in two layers: the pure decision, which gets files, changed paths, exit
 * status and captured output as plain values, and the process layer, which runs real shell
 * commands and git in temporary directories. The first two tests start no process, so a failure
 * there points at the rules themselves. The process tests need a POSIX shell and git at
 * /usr/bin/git, and some of them wait on real time limits.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "Support/Subprocess.h"
#include "TestSupport.h"
#include "Workflow/WorkflowGate.h"
#include "Workflow/WorkflowGateProcess.h"

using namespace kestrune;
namespace fs = std::filesystem;

TEST(WorkflowGate, Verdicts) {
    struct Case {
        const char* name;
        std::vector<WorkflowGate> gates;
        std::set<std::string> files;
        std::vector<std::string> changed;
        // One exit status serves the whole gate list. The empty list passes even with 1, so the
        // status counts only when a gate looks at it.
        int32_t exit;
        std::string agentOutput;
        std::string commandOutput;
        // The exact failure text, or nullopt when the row must pass.
        std::optional<std::string> failure;
    };
    // Longer than the tail quoted in a failure: the row that uses it expects an ellipsis and 2000
    // characters, so the first 3000 are dropped.
    std::string longOutput(5000, 'x');
    // Score bounds are inclusive: "7" meets a required 7, while "6" fails. Output made only of
    // blanks adds nothing to a message, not even a line break. In the last row both gates would
    // fail, the file being absent and the exit status 1, but only the earlier one is reported.
    std::vector<Case> cases = {
        {"empty list", {}, {}, {}, 1, "", "", std::nullopt},
        {"file present", {WorkflowGate::fileExists("a.txt")}, {"a.txt"}, {}, 0, "", "", std::nullopt},
        {"no files at all", {WorkflowGate::fileExists("")}, {}, {}, 0, "", "", "fileExists: missing "},
        {"expect non-zero passes on 3", {WorkflowGate::commandGate("make", false)}, {}, {}, 3, "", "", std::nullopt},
        {"expect non-zero fails on 0", {WorkflowGate::commandGate("make", false)}, {}, {}, 0, "", "\n\n  \n",
         "command failed (exit 0): make"},
        {"long output tail", {WorkflowGate::commandGate("t", true)}, {}, {}, 2, "", longOutput,
         "command failed (exit 2): t\n\u2026" + std::string(2000, 'x')},
        {"score word before number", {WorkflowGate::score("s", 1)}, {}, {}, 0, "", "total 7",
         "score: s printed no readable score\ntotal 7"},
        {"score then blank lines", {WorkflowGate::score("s", 7)}, {}, {}, 0, "", "7\n\n", std::nullopt},
        {"score with plus", {WorkflowGate::score("s", 7)}, {}, {}, 0, "", "+8", std::nullopt},
        {"score exit status", {WorkflowGate::score("s", 1)}, {}, {}, 2, "", "9", "score: s exited 2"},
        {"score below", {WorkflowGate::score("s", 7)}, {}, {}, 0, "", "6", "score 6 is below the required 7: s"},
        {"regex invalid", {WorkflowGate::outputMatches("(")}, {}, {}, 0, "x", "", "outputMatches: invalid regex ("},
        {"regex miss", {WorkflowGate::outputMatches("^done$")}, {}, {}, 0, "not done\n", "",
         "outputMatches: agent output did not match /^done$/"},
        {"regex hit", {WorkflowGate::outputMatches("DONE")}, {}, {}, 0, "all DONE", "", std::nullopt},
        {"diff empty globs, nothing changed", {WorkflowGate::diffTouchesOnly({})}, {}, {}, 0, "", "", std::nullopt},
        {"diff stray", {WorkflowGate::diffTouchesOnly({"src/**"})}, {}, {"src/a.c", "README"}, 0, "", "",
         "diffTouchesOnly: stray path README"},
        {"first failure wins", {WorkflowGate::fileExists("a"), WorkflowGate::commandGate("c", true)}, {}, {}, 1, "", "",
         "fileExists: missing a"},
    };
    for (const auto& c : cases) {
        auto v = WorkflowGate::verdict(c.gates, c.files, c.changed, c.exit, c.agentOutput, c.commandOutput);
        // The flag and the message are checked against the same expectation, so a pass that
        // carries a message fails here, as does a failure without one.
        EXPECT_EQ(v.passed, !c.failure.has_value()) << c.name;
        EXPECT_EQ(v.failure, c.failure) << c.name;
    }
}

TEST(WorkflowGate, ScoresTailsAndGlobs) {
    // The last line that is not blank has to be the number, so an earlier 12 does not count.
    EXPECT_EQ(WorkflowGate::parseScore("12\nwords"), std::nullopt);
    // Trimming covers tabs, carriage returns and the Unicode line separator U+2028, which leaves
    // -4.
    EXPECT_EQ(WorkflowGate::parseScore("a\r\n \t-4\t\u2028"), -4);
    // Twenty digits do not fit in 64 bits; the result is no score, not a clamped one.
    EXPECT_EQ(WorkflowGate::parseScore("99999999999999999999"), std::nullopt);
    EXPECT_EQ(WorkflowGate::parseScore("   "), std::nullopt);
    EXPECT_EQ(WorkflowGate::outputTail("  \n", 10), "");
    // The limit counts characters, not bytes: "abé" is four bytes in UTF-8 yet fits in 3. Trimming
    // comes first, otherwise the closing space would use up one of the three.
    EXPECT_EQ(WorkflowGate::outputTail(" ab\u00e9 ", 3), "ab\u00e9");

    struct Case {
        const char* path;
        const char* pattern;
        bool matches;
    };
    for (auto c : std::vector<Case>{{"src/a.c", "src/*", true},
                                    {"src/x/a.c", "src/*", false},
                                    {"src/x/a.c", "src/**", true},
                                    {"src/a.c", "src/**/*.c", false},
                                    {"src/x/a.c", "src/**/*.c", true},
                                    {"a.c", "?.c", true},
                                    {"ab.c", "a.c", false},
                                    {"a+b(1).md", "a+b(1).md", true},
                                    {"SRC/a.c", "src/*", false}})
        EXPECT_EQ(WorkflowGate::matchesGlob(c.path, c.pattern), c.matches) << c.path << " ~ " << c.pattern;
}

TEST(WorkflowGateProcess, RunsLoginShellCommandsInTheWorktree) {
    auto dir = kestrune::testing::makeTempDir("gate");
    // Both streams land in one output in the order written, and pwd shows which directory the
    // command ran in.
    auto r = WorkflowGateProcess::runCommand("echo out; echo err >&2; pwd; exit 3", dir.string(), std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.timedOut);
    // The temporary directory may be reached through a symlink, so the expectation uses its
    // resolved path.
    EXPECT_EQ(r.output, "out\nerr\n" + fs::canonical(dir).string() + "\n");

    // The command "true" succeeds wherever it runs, so a non-zero status can only come from the
    // missing directory.
    auto missing = WorkflowGateProcess::runCommand("true", (dir / "nope").string(), std::chrono::seconds(5));
    EXPECT_NE(missing.exitCode, 0);

    // A background child holding the output open does not hold up the verdict.
    auto background = WorkflowGateProcess::runCommand("sleep 2 & echo started", dir.string(), std::chrono::seconds(20));
    EXPECT_EQ(background.exitCode, 0);
    EXPECT_EQ(background.output, "started\n");
}

TEST(WorkflowGateProcess, TimeOutEndsTheWholeTree) {
    auto dir = kestrune::testing::makeTempDir("gate");
    auto pidFile = dir / "child.pid";
    auto start = std::chrono::steady_clock::now();
    // The subshell runs as a separate child and its process id goes to a file, so the test can
    // look for it afterwards. The final wait keeps the shell alive until the 700 ms limit strikes.
    auto r = WorkflowGateProcess::runCommand("echo before; (sleep 60; echo late) & echo $! > child.pid; wait",
                                             dir.string(), std::chrono::milliseconds(700));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timedOut);
    // A timed-out command has no exit status of its own; -1 takes its place, and output from
    // before the limit is kept.
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.output, "before\n");
    // Far below the 60 seconds of the sleep, with room above 700 ms for ending the processes.
    EXPECT_LT(took, std::chrono::seconds(4));
    pid_t child = std::stoi(kestrune::testing::readFile(pidFile));
    // Signal 0 delivers nothing and only asks whether the process exists. It is polled because a
    // killed process keeps its id until it is reaped.
    EXPECT_TRUE(kestrune::testing::waitUntil([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(3)));
    // No temporary entry with the gate prefix may be left behind, even after a timeout. Searching
    // backwards from position 0 can only match at the front of the name.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().rfind("kestrune-gate-", 0), std::string::npos) << e.path();
}

namespace {
// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper; the
// calling test goes on.
void git(const fs::path& repo, std::vector<std::string> args) {
    SubprocessOptions o;
    o.executable = "/usr/bin/git";
    // The identity is passed with each call, so commits work on a machine without any git
    // configuration.
    o.arguments = {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    o.arguments.insert(o.arguments.end(), args.begin(), args.end());
    auto r = runSubprocess(o);
    ASSERT_TRUE(r && r->succeeded()) << (r ? r->standardError : r.error().message);
}
}  // namespace

TEST(WorkflowGateProcess, ChangedPathsFromGit) {
    auto repo = kestrune::testing::makeTempDir("repo");
    git(repo, {"init", "-q"});
    kestrune::testing::writeFile(repo / "a.txt", "1");
    kestrune::testing::writeFile(repo / "b.txt", "1");
    kestrune::testing::writeFile(repo / ".gitignore", "*.log\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-qm", "base"});
    // One tracked file changes, one untracked file appears and one ignored file appears. The first
    // two must be listed; b.txt, unchanged, and noise.log must not.
    kestrune::testing::writeFile(repo / "a.txt", "2");
    kestrune::testing::writeFile(repo / "new.txt", "n");
    kestrune::testing::writeFile(repo / "noise.log", "n");

    auto changed = WorkflowGateProcess::changedPaths(repo.string(), "HEAD", std::chrono::seconds(20));
    EXPECT_EQ(changed.failure, std::nullopt);
    EXPECT_EQ(changed.paths, (std::vector<std::string>{"a.txt", "new.txt"}));

    // Well formed as a reference but unknown to the repository, so the error comes from git
    // itself, which exits with 128.
    auto unknown = WorkflowGateProcess::changedPaths(repo.string(), "0123456789abcdef", std::chrono::seconds(20));
    ASSERT_TRUE(unknown.failure.has_value());
    EXPECT_EQ(unknown.failure->rfind("git probe failed: git diff exited 128", 0), 0u) << *unknown.failure;
    EXPECT_TRUE(unknown.paths.empty());

    // A leading dash could be taken by git as an option and two dots name a range, so neither is
    // accepted as a single base reference, nor is an empty or spaced one.
    for (const char* bad : {"--output=/tmp/x", "a..b", "", "x y"}) {
        auto refused = WorkflowGateProcess::changedPaths(repo.string(), bad, std::chrono::seconds(5));
        ASSERT_TRUE(refused.failure.has_value()) << bad;
        EXPECT_NE(refused.failure->find("invalid base reference"), std::string::npos);
    }
    auto notRepo = WorkflowGateProcess::changedPaths(kestrune::testing::makeTempDir("plain").string(), "HEAD",
                                                     std::chrono::seconds(5));
    EXPECT_TRUE(notRepo.failure.has_value());
}
