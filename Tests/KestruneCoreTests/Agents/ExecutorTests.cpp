/*
 * Checks how a launch invocation is turned into a shell command line and an environment, either
 * for the login shell on this machine or for docker run. The container line is first compared as
 * text, then really run with small scripts standing in for docker. Rewriting a container launch
 * writes a variable file under Executor::envFileDirectory(), and running the line consumes it, so
 * the tests that run lines clear that directory first. The last test covers picking a session to
 * resume.
 */
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/LoginShell.h"
#include "Agents/AgentApprovalDecision.h"
#include "Agents/Executor.h"
#include "Agents/ResumeSessionPick.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/MemoryMCPConfig.h"

using namespace kestrune;

TEST(Executor, LocalLaunch) {
    LaunchInvocation inv{"/w/it's", "claude", "claude", AgentPane::Kind::claude};
    // The quote in the path ends the quoted text, adds an escaped quote and opens it again, so
    // it's becomes it'\''s. The environment comes back unchanged, unlike in a container launch.
    auto [spec, env] = Executor::local().rewrite(inv, {{"A", "1"}}, "/home/u");
    EXPECT_EQ(spec, (AgentLaunchSpec{loginshell::userShell(), {"-lic", "cd '/w/it'\\''s' && exec claude"}, "claude"}));
    EXPECT_EQ(env, (EnvironmentMap{{"A", "1"}}));
    EXPECT_EQ(Executor::local().memoryHost(), "127.0.0.1");
}

TEST(Executor, ContainerLaunch) {
    ContainerExecutor c{"x", "box", "docker", "ubuntu:latest", {"/data:/data:ro", ""}, {{"FOO", "bar"}, {"PATH", "/c/bin"}}, true};
    // The test relies on the third default profile being the one that runs claude; reordering the
    // profiles breaks it.
    auto inv = AgentLaunchProfile::defaultProfiles()[2].launchInvocation({.workspacePath = "/work/proj"});
    // FOO is set on both sides to show that the container's own value wins. The status folder is a
    // host path and must not reach the container.
    EnvironmentMap env{{"KESTRUNE_STATUS_DIR", "/host/status"}, {"KESTRUNE_PANE_ID", "p1"}, {"FOO", "host"},
                       {"KESTRUNE_MEMORY_AUTHORIZATION", "Bearer tok"}};
    auto [spec, passed] = Executor::inContainer(c).rewrite(inv, env, "/Users/test");
    ASSERT_EQ(spec.arguments.size(), 2u);
    const std::string& line = spec.arguments[1];
    EXPECT_EQ(spec.executablePath, loginshell::userShell());
    EXPECT_TRUE(passed.empty());

    // The variables travel in a private file that the line opens and removes; none is on the line.
    const std::string prefix = "exec 3< '";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    // The path ends at the next single quote, which works only while the path itself holds none.
    const std::string file = line.substr(prefix.size(), line.find('\'', prefix.size()) - prefix.size());
    // Descriptor 3 is opened before the file is removed, so docker can still read it through
    // /dev/fd/3 once the name is gone; the other order would leave nothing to open. The empty
    // volume entry is passed on as it is, not dropped.
    EXPECT_TRUE(line.starts_with("exec 3< '" + file + "' && rm -f '" + file + "' && exec 'docker' run --rm -it -w "
                                 "'/work/proj' -v '/work/proj:/work/proj' --add-host host.docker.internal:host-gateway "
                                 "-v '/Users/test/.claude:/Users/test/.claude:ro' -v '/data:/data:ro' -v '' "
                                 "--env-file /dev/fd/3 'ubuntu:latest' zsh -lic 'exec claude"))
        << line;
    // The file's random name may hold any of them by chance: it is left out of the search.
    std::string withoutFile = line;
    for (size_t at; (at = withoutFile.find(file)) != std::string::npos;) withoutFile.erase(at, file.size());
    for (const char* hidden : {"FOO", "p1", "/host/status", "Bearer", "-e "})
        EXPECT_EQ(withoutFile.find(hidden), std::string::npos) << hidden;
    // The line has only been built, not run, so its rm has not happened and the file can still be
    // examined. The mask leaves just the permission bits: read and write for the owner, nothing
    // for others.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The variables of both sides are merged and sorted by name: FOO is the container's bar, and
    // KESTRUNE_STATUS_DIR is absent.
    EXPECT_EQ(kestrune::testing::readFile(file),
              "FOO=bar\nKESTRUNE_MEMORY_AUTHORIZATION=Bearer tok\nKESTRUNE_PANE_ID=p1\nPATH=/c/bin\n");
    EXPECT_EQ(Executor::inContainer(c).memoryHost(), "host.docker.internal");

    // A terminal gets no agent configuration. The text searched for is the seam where that
    // read-only mount would be followed by the /data one.
    inv.kind = AgentPane::Kind::terminal;
    inv.command = "echo 'hi'";
    std::string plain = Executor::dockerCommandLine(c, inv, "/Users/test");
    EXPECT_EQ(plain.find(":ro' -v '/data"), std::string::npos);
    EXPECT_TRUE(plain.ends_with(R"(zsh -lic 'exec echo '\''hi'\''')")) << plain;
    // The file holds one variable per line, so a value with a line break would spill into a second
    // entry, and a name with an equals sign would be read as A with the value B=x. Both are left
    // out.
    EXPECT_EQ(Executor::envFileText({{"OK", "1"}, {"BAD", "two\nlines"}, {"A=B", "x"}}), "OK=1\n");

    auto decoded = decodeJSON<ContainerExecutor>(toJSON(c));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c);
    // A missing key fails the decoding; no default is filled in.
    Json missing = toJSON(c);
    missing.erase("mountAgentConfig");
    EXPECT_FALSE(decodeJSON<ContainerExecutor>(missing));
}

// The launch line really hands the file to the docker client and leaves nothing behind.
TEST(Executor, ContainerLineRunsThroughTheLoginShell) {
    const auto dir = kestrune::testing::makeTempDir();
    const auto docker = dir / "docker";
    kestrune::testing::writeFile(
        docker, "#!/bin/sh\nwhile [ $# -gt 0 ]; do if [ \"$1\" = --env-file ]; then cat \"$2\"; fi; shift; done\n", true);
    ContainerExecutor c{"x", "box", docker.string(), "img", {}, {{"SECRET", "s3 cr3t"}}, false};
    LaunchInvocation inv{dir.string(), "true", "true", AgentPane::Kind::claude};
    // Starting without the directory makes the check at the end speak for this launch alone.
    std::filesystem::remove_all(Executor::envFileDirectory());
    auto [spec, passed] = Executor::inContainer(c).rewrite(inv, {{"KESTRUNE_PANE_ID", "p9"}}, "/nowhere");
    SubprocessOptions options;
    options.executable = spec.executablePath;
    options.arguments = spec.arguments;
    auto run = runSubprocess(options);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->standardOutput, "KESTRUNE_PANE_ID=p9\nSECRET=s3 cr3t\n");
    // is_empty throws when the directory does not exist, so this also shows that rewrite created
    // it.
    EXPECT_TRUE(std::filesystem::is_empty(Executor::envFileDirectory()));
}

// A container agent sees every host file its command names, and the memory server under the
// host's name as the container reaches it. The docker stand-in records its arguments and fails
// when a mounted host path does not exist.
TEST(Executor, ContainerAgentGetsItsMemoryConfiguration) {
    const auto dir = kestrune::testing::makeTempDir();
    const auto docker = dir / "docker";
    const auto record = dir / "args";
    // The script creates its record before looking at any argument, so the record's existence
    // alone tells that docker was started. Each argument takes one line, and the host path of a
    // mount is the part before the first colon.
    kestrune::testing::writeFile(docker,
                                 "#!/bin/sh\n: > '" + record.string() + "'\n"
                                 "while [ $# -gt 0 ]; do printf '%s\\n' \"$1\" >> '" + record.string() + "'\n"
                                 "  if [ \"$1\" = -v ]; then p=\"${2%%:*}\"; [ -e \"$p\" ] || { echo \"missing $p\" >&2; exit 3; }; fi\n"
                                 "  shift; done\n",
                                 true);
    ContainerExecutor c{"x", "box", docker.string(), "img", {}, {}, false};
    const Executor executor = Executor::inContainer(c);
    MemoryMCPConfig memory{"http://" + executor.memoryHost() + ":4100/mcp", "tok"};
    auto inv = AgentLaunchProfile::defaultProfiles()[2].launchInvocation({.workspacePath = dir.string(), .memoryMCP = &memory});
    // The command only names the configuration by its path; hostFiles carries the same path along,
    // so that rewrite can mount it.
    ASSERT_EQ(inv.hostFiles.size(), 1u);
    const std::string config = inv.hostFiles[0];
    EXPECT_NE(inv.command.find("--mcp-config='" + config + "'"), std::string::npos) << inv.command;
    EXPECT_NE(kestrune::testing::readFile(config).find("http://host.docker.internal:4100/mcp"), std::string::npos);

    auto [spec, passed] = executor.rewrite(inv, {{"KESTRUNE_PANE_ID", "p1"}}, "/nowhere");
    SubprocessOptions options;
    options.executable = spec.executablePath;
    options.arguments = spec.arguments;
    auto run = runSubprocess(options);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exitStatus, 0) << run->standardError;
    std::vector<std::string> args;
    std::istringstream lines(kestrune::testing::readFile(record));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    std::vector<std::string> mounts;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-v") mounts.push_back(args[i + 1]);
    // Both mounts keep the host's path inside the container, so paths in the command stay valid
    // there. The workspace is writable, the configuration read-only.
    EXPECT_EQ(mounts, (std::vector<std::string>{dir.string() + ":" + dir.string(), config + ":" + config + ":ro"}));
    EXPECT_NE(std::find(args.begin(), args.end(), "host.docker.internal:host-gateway"), args.end());

    // Without its private variable file the container is not started, and the pane says why.
    std::filesystem::remove_all(Executor::envFileDirectory());
    // A plain file in the directory's place makes writing below it fail even for root, whom
    // permission bits would not stop.
    kestrune::testing::writeFile(Executor::envFileDirectory(), "in the way");
    // The first run left a record, which would look like a second start of docker.
    std::filesystem::remove(record);
    // rewrite reports no error itself: it returns a line that prints the reason and exits with 1.
    auto [failed, none] = executor.rewrite(inv, {{"KESTRUNE_PANE_ID", "p1"}}, "/nowhere");
    options.executable = failed.executablePath;
    options.arguments = failed.arguments;
    run = runSubprocess(options);
    // Removed before the assertion, which may end the test and would otherwise leave the obstacle
    // for later launches.
    std::filesystem::remove(Executor::envFileDirectory());
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exitStatus, 1);
    EXPECT_NE(run->standardError.find("the container was not started: its variables could not be written"), std::string::npos)
        << run->standardError;
    EXPECT_FALSE(std::filesystem::exists(record)) << "docker never ran";
    EXPECT_TRUE(none.empty());
}

TEST(ResumeSessionPick, Positions) {
    using F = ResumeSessionPick::Failure;
    // Positions count from 1, starting at the head of the list. An index outside the list reports
    // how many sessions there are, here 2 for both 0 and 3; an empty list has its own failure.
    EXPECT_EQ(ResumeSessionPick::pick({"new", "old"}, 1).value(), "new");
    EXPECT_EQ(ResumeSessionPick::pick({"new", "old"}, 2).value(), "old");
    EXPECT_EQ(ResumeSessionPick::pick({}, 1).error(), (F{F::Kind::noSessions, 0}));
    EXPECT_EQ(ResumeSessionPick::pick({"a", "b"}, 0).error(), (F{F::Kind::indexOutOfRange, 2}));
    EXPECT_EQ(ResumeSessionPick::pick({"a", "b"}, 3).error(), (F{F::Kind::indexOutOfRange, 2}));
    EXPECT_EQ(toJSON(AgentApprovalDecision::allowForSession), "allowForSession");
}
