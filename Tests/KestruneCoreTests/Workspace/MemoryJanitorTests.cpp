/*
 * Pins when the memory janitor is due, the command it runs, and the arguments that connect codex
 * to the memory server. The janitor's profile is a terminal profile that carries the headless
 * command, so it starts through the same launchInvocation as an agent.
 */
#include <gtest/gtest.h>

#include "Workspace/MemoryJanitor.h"
#include "Workspace/MemoryMCPConfig.h"

using namespace kestrune;

TEST(MemoryJanitor, DueRuleAndProfile) {
    Date now = dates::fromReferenceSeconds(1000000);
    EXPECT_TRUE(MemoryJanitor::isDue(std::nullopt, now));
    // The limit is inclusive: after 86400 seconds, one day, a run is due, and after 86399 it is
    // not. A last run that lies in the future is not due either.
    EXPECT_TRUE(MemoryJanitor::isDue(now - std::chrono::seconds(86400), now));
    EXPECT_FALSE(MemoryJanitor::isDue(now - std::chrono::seconds(86399), now));
    EXPECT_FALSE(MemoryJanitor::isDue(now + std::chrono::hours(1), now));

    const auto& cmd = MemoryJanitor::headlessCommand();
    EXPECT_TRUE(cmd.starts_with("claude -p '"));
    EXPECT_TRUE(cmd.ends_with("'"));
    // Only the two enclosing quotes may occur, because one inside the prompt would end the shell
    // word early.
    EXPECT_EQ(std::count(cmd.begin(), cmd.end(), '\''), 2);
    EXPECT_EQ(MemoryJanitor::prompt().find('\n'), std::string::npos);
    for (const char* word : {"memory_maintenance", "kestrune-memory", "reviewQueue", "promotionCandidates",
                             "underperformingRules", "failureCandidates", "memory_profile"})
        EXPECT_NE(MemoryJanitor::prompt().find(word), std::string::npos) << word;

    auto p = MemoryJanitor::builtInProfile();
    EXPECT_EQ(p.kind, AgentPane::Kind::terminal);
    EXPECT_EQ(p.command, cmd);
    // A terminal profile takes no --settings flag, so the command stays unchanged although a path
    // is given.
    EXPECT_EQ(p.launchInvocation({.workspacePath = "/w", .claudeSettingsPath = "/s"}).command, cmd);
}

TEST(MemoryMCPConfig, TOMLQuotingAndCodexArguments) {
    EXPECT_EQ(memoryTOMLQuoted("a\\b\"c\nd\re\tf"), R"("a\\b\"c\nd\re\tf")");
    MemoryMCPConfig m{"http://h:1/mcp", "tok"};
    MemoryMCPConfig::CodexBridge bridge{"/R/node", {"/R/mcp-remote/node_modules/mcp-remote/dist/proxy.js"}};
    EXPECT_EQ(m.codexConfigArguments(bridge),
              R"(-c 'mcp_servers.memory.command="/R/node"' -c 'mcp_servers.memory.args=["/R/mcp-remote/node_modules/mcp-remote/dist/proxy.js","http://h:1/mcp","--header","Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}"]' -c 'mcp_servers.memory.env_vars=["KESTRUNE_MEMORY_AUTHORIZATION"]')");
}
