#include <gtest/gtest.h>

#include "Agents/AgentApprovalDecision.h"
#include "Agents/Executor.h"
#include "Agents/ResumeSessionPick.h"
#include "Workspace/AgentLaunchProfile.h"

using namespace kestrune;

TEST(Executor, LocalLaunch) {
    LaunchInvocation inv{"/w/it's", "claude", "claude", AgentPane::Kind::claude};
    auto [spec, env] = Executor::local().rewrite(inv, {{"A", "1"}}, "/home/u");
    EXPECT_EQ(spec, (AgentLaunchSpec{"/bin/zsh", {"-lic", "cd '/w/it'\\''s' && exec claude"}, "claude"}));
    EXPECT_EQ(env, (EnvironmentMap{{"A", "1"}}));
    EXPECT_EQ(Executor::local().memoryHost(), "127.0.0.1");
}

TEST(Executor, ContainerLaunch) {
    ContainerExecutor c{"x", "box", "docker", "ubuntu:latest", {"/data:/data:ro", ""}, {{"FOO", "bar"}, {"PATH", "/c/bin"}}, true};
    auto inv = AgentLaunchProfile::defaultProfiles()[2].launchInvocation({.workspacePath = "/work/proj"});
    EnvironmentMap env{{"KESTRUNE_STATUS_DIR", "/host/status"}, {"KESTRUNE_PANE_ID", "p1"}, {"FOO", "host"},
                       {"KESTRUNE_MEMORY_AUTHORIZATION", "Bearer tok"}};
    auto [spec, passed] = Executor::inContainer(c).rewrite(inv, env, "/Users/test");
    ASSERT_EQ(spec.arguments.size(), 2u);
    const std::string& line = spec.arguments[1];
    EXPECT_EQ(spec.executablePath, "/bin/zsh");
    EXPECT_TRUE(line.starts_with("exec 'docker' run --rm -it -w '/work/proj' -v '/work/proj:/work/proj' --add-host "
                                 "host.docker.internal:host-gateway -v '/Users/test/.claude:/Users/test/.claude:ro' "
                                 "-v '/data:/data:ro' -v '' "))
        << line;
    EXPECT_NE(line.find("-e 'FOO=bar' -e 'KESTRUNE_MEMORY_AUTHORIZATION' -e 'KESTRUNE_PANE_ID=p1' -e 'PATH=/c/bin' "
                        "'ubuntu:latest' zsh -lic 'exec claude'"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("/host/status"), std::string::npos);
    EXPECT_EQ(line.find("Bearer"), std::string::npos);  // the secret travels by name only
    EXPECT_EQ(passed, (EnvironmentMap{{"KESTRUNE_MEMORY_AUTHORIZATION", "Bearer tok"}}));
    EXPECT_EQ(Executor::inContainer(c).memoryHost(), "host.docker.internal");

    inv.kind = AgentPane::Kind::terminal;
    inv.command = "echo 'hi'";
    std::string plain = Executor::dockerCommandLine(c, inv, {}, "/Users/test");
    EXPECT_EQ(plain.find(":ro' -v '/data"), std::string::npos);
    EXPECT_TRUE(plain.ends_with(R"(zsh -lic 'exec echo '\''hi'\''')")) << plain;

    auto decoded = decodeJSON<ContainerExecutor>(toJSON(c));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c);
    Json missing = toJSON(c);
    missing.erase("mountAgentConfig");
    EXPECT_FALSE(decodeJSON<ContainerExecutor>(missing));
}

TEST(ResumeSessionPick, Positions) {
    using F = ResumeSessionPick::Failure;
    EXPECT_EQ(ResumeSessionPick::pick({"new", "old"}, 1).value(), "new");
    EXPECT_EQ(ResumeSessionPick::pick({"new", "old"}, 2).value(), "old");
    EXPECT_EQ(ResumeSessionPick::pick({}, 1).error(), (F{F::Kind::noSessions, 0}));
    EXPECT_EQ(ResumeSessionPick::pick({"a", "b"}, 0).error(), (F{F::Kind::indexOutOfRange, 2}));
    EXPECT_EQ(ResumeSessionPick::pick({"a", "b"}, 3).error(), (F{F::Kind::indexOutOfRange, 2}));
    EXPECT_EQ(toJSON(AgentApprovalDecision::allowForSession), "allowForSession");
}
