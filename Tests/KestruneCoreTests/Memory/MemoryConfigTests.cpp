#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <nlohmann/json.hpp>

#include "Memory/MCPBinaryBootstrap.h"
#include "Memory/MemoryServerPlanner.h"
#include "Memory/OpencodeConfigMerge.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"
#include "Workspace/MemoryMCPConfig.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The words a POSIX shell makes of the text.
std::vector<std::string> shellWords(const std::string& text) {
    SubprocessOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"-c", "for w in " + text + "; do printf '%s\\0' \"$w\"; done"};
    auto r = runSubprocess(o);
    EXPECT_TRUE(r && r->succeeded());
    std::vector<std::string> words;
    std::string out = r ? r->standardOutput : "";
    size_t start = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\0') {
            words.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

TEST(MemoryMCPConfig, ClaudeDocumentAndPinnedCodexBridge) {
    MemoryMCPConfig config{"http://127.0.0.1:7777/mcp", "to'k\"en\\"};
    EXPECT_EQ(config.claudeMCPJSON(),
              R"({"mcpServers":{"memory":{"headers":{"Authorization":"Bearer to'k\"en\\"},"type":"http","url":"http://127.0.0.1:7777/mcp"}}})");

    MemoryMCPConfig::CodexBridge bridge{"/opt/k's/node", {"/opt/k's/proxy.js"}};
    auto args = config.codexConfigArguments(bridge);
    EXPECT_EQ(args.find("npx"), std::string::npos);
    EXPECT_EQ(args.find("to'k"), std::string::npos) << "the token stays off the command line";
    EXPECT_EQ(shellWords(args),
              (std::vector<std::string>{"-c", "mcp_servers.memory.command=\"/opt/k's/node\"", "-c",
                                        "mcp_servers.memory.args=[\"/opt/k's/proxy.js\",\"http://127.0.0.1:7777/mcp\",\"--header\","
                                        "\"Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}\"]",
                                        "-c", "mcp_servers.memory.env_vars=[\"KESTRUNE_MEMORY_AUTHORIZATION\"]"}));
    auto installed = MemoryMCPConfig::installedCodexBridge();
    EXPECT_EQ(fs::path(installed.command).filename(), "node");
    EXPECT_EQ(installed.args.at(0).find("/mcp-remote/node_modules/mcp-remote/dist/proxy.js") != std::string::npos, true);
}

TEST(OpencodeConfigMerge, MergesTheMemoryEntry) {
    auto merged = OpencodeConfigMerge::merged(
        R"({"theme":"dark","mcp":{"other":{"type":"local"},"memory":{"enabled":false,"command":["x"]}}})", "http://h/mcp", "t");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_NE(merged->find("\"http://h/mcp\""), std::string::npos) << *merged;
    auto j = parseJSON(*merged).value();
    EXPECT_EQ(j["theme"], "dark");
    EXPECT_EQ(j["mcp"]["other"], Json::parse(R"({"type":"local"})"));
    EXPECT_EQ(j["mcp"]["memory"], Json::parse(R"({"headers":{"Authorization":"Bearer t"},"type":"remote","url":"http://h/mcp"})"));
    const size_t entry = merged->find("\"memory\"");
    EXPECT_LT(merged->find("\"headers\"", entry), merged->find("\"type\"", entry));

    const Json onlyMCP = Json::parse(R"({"mcp":{"memory":{"headers":{"Authorization":"Bearer t"},"type":"remote","url":"u"}}})");
    for (std::optional<std::string> existing : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("[1,2]"), std::optional<std::string>(R"({"mcp":"str"})"),
                                                std::optional<std::string>(R"({"mcp":[1]})")}) {
        auto r = OpencodeConfigMerge::merged(existing, "u", "t");
        ASSERT_TRUE(r) << existing.value_or("(none)");
        EXPECT_EQ(parseJSON(*r).value(), onlyMCP) << existing.value_or("(none)");
    }
    EXPECT_FALSE(OpencodeConfigMerge::merged("\"just a string\"", "u", "t"));
    EXPECT_FALSE(OpencodeConfigMerge::merged("{\"a\":1,} // comment", "u", "t"));
}

// The user's own file comes back as they wrote it: their slashes, escapes, order, layout and
// trailing newline; only the memory entry is new, laid out as the file is.
TEST(OpencodeConfigMerge, KeepsTheUsersTextAsItWas) {
    const std::string entry = R"({"headers":{"Authorization":"Bearer t"},"type":"remote","url":"http://127.0.0.1:9/mcp"})";
    struct Case {
        const char* name;
        std::string before, after;
    };
    const std::vector<Case> cases = {
        {"no mcp yet",
         "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"theme\": \"a\\/b \\u00e9\"\n}\n",
         "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"theme\": \"a\\/b \\u00e9\",\n  \"mcp\": {\n    \"memory\": "
         "{\n      \"headers\": {\n        \"Authorization\": \"Bearer t\"\n      },\n      \"type\": \"remote\",\n      "
         "\"url\": \"http://127.0.0.1:9/mcp\"\n    }\n  }\n}\n"},
        {"another server, four-space indent",
         "{\n    \"mcp\": {\n        \"other\": {\"type\": \"local\", \"command\": [\"/usr/bin/x\"]}\n    },\n    \"z\": 1\n}",
         "{\n    \"mcp\": {\n        \"other\": {\"type\": \"local\", \"command\": [\"/usr/bin/x\"]},\n        \"memory\": {\n"
         "            \"headers\": {\n                \"Authorization\": \"Bearer t\"\n            },\n            "
         "\"type\": \"remote\",\n            \"url\": \"http://127.0.0.1:9/mcp\"\n        }\n    },\n    \"z\": 1\n}"},
        {"an earlier entry replaced in place",
         "{\"b\": \"}{\\\"\", \"mcp\": {\"memory\": {\"enabled\": false}, \"x\": {}}, \"a\": [1, 2]}",
         "{\"b\": \"}{\\\"\", \"mcp\": {\"memory\": " + entry + ", \"x\": {}}, \"a\": [1, 2]}"},
        {"one line, no mcp", R"({"theme":"dark"})", R"({"theme":"dark","mcp":{"memory":)" + entry + "}}"},
        {"empty mcp", "{\n  \"mcp\": {}\n}",
         "{\n  \"mcp\": {\n    \"memory\": {\n      \"headers\": {\n        \"Authorization\": \"Bearer t\"\n      },\n      "
         "\"type\": \"remote\",\n      \"url\": \"http://127.0.0.1:9/mcp\"\n    }\n  }\n}"},
        {"tabs", "{\n\t\"mcp\": \"none\"\n}\n",
         "{\n\t\"mcp\": {\n\t\t\"memory\": {\n\t\t\t\"headers\": {\n\t\t\t\t\"Authorization\": \"Bearer t\"\n\t\t\t},\n\t\t\t"
         "\"type\": \"remote\",\n\t\t\t\"url\": \"http://127.0.0.1:9/mcp\"\n\t\t}\n\t}\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto merged = OpencodeConfigMerge::merged(c.before, "http://127.0.0.1:9/mcp", "t");
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_EQ(*merged, c.after);
        ASSERT_TRUE(parseJSON(*merged)) << *merged;
        // Merged again, nothing changes.
        EXPECT_EQ(OpencodeConfigMerge::merged(*merged, "http://127.0.0.1:9/mcp", "t").value(), *merged);
    }
}

TEST(MemoryServerPlanner, PrefersTheBundledPairAndNeverMixes) {
    std::vector<std::string> asked;
    auto existing = [&](std::set<std::string> present) {
        return [&asked, present](const std::string& p) {
            asked.push_back(p);
            return present.count(p) > 0;
        };
    };
    auto plan = MemoryServerPlanner::plan("/R/node", "/R/memory-server/src/index.ts", "/usr/bin/node", "/src/server/src/index.ts",
                                          existing({"/R/node", "/R/memory-server/src/index.ts", "/usr/bin/node", "/src/server/src/index.ts"}));
    EXPECT_EQ(plan, (MemoryServerLaunch{"/R/node", "/R/memory-server/src/index.ts", "/R/memory-server/src", true}));
    EXPECT_EQ(asked, (std::vector<std::string>{"/R/node", "/R/memory-server/src/index.ts"}));

    asked.clear();
    plan = MemoryServerPlanner::plan("/R/node", "/R/s.ts", "/usr/bin/node", "/src/index.ts", existing({"/R/s.ts", "/usr/bin/node", "/src/index.ts"}));
    EXPECT_EQ(plan, (MemoryServerLaunch{"/usr/bin/node", "/src/index.ts", "/src", false}));
    EXPECT_EQ(asked, (std::vector<std::string>{"/R/node", "/usr/bin/node", "/src/index.ts"}));

    EXPECT_EQ(MemoryServerPlanner::plan("/R/node", "/R/s.ts", std::nullopt, std::nullopt, existing({"/R/node"})), std::nullopt);
    EXPECT_EQ(MemoryServerPlanner::plan(std::nullopt, std::nullopt, std::nullopt, "/src/index.ts", existing({"/src/index.ts"})), std::nullopt);
    EXPECT_EQ(MemoryServerPlanner::plan(std::nullopt, std::nullopt, "node", "index.ts", existing({"node", "index.ts"}))->workingDirectory, "");
    EXPECT_FALSE(MemoryServerPlanner::shouldSpawn(true));
    EXPECT_TRUE(MemoryServerPlanner::shouldSpawn(false));
}

TEST(MCPBinaryBootstrap, InstallsChangedProgramsThroughARename) {
    using MCPBinaryBootstrap::Decision;
    EXPECT_EQ(MCPBinaryBootstrap::decide(false, true, false), Decision::skip);
    EXPECT_EQ(MCPBinaryBootstrap::decide(true, false, false), Decision::install);
    EXPECT_EQ(MCPBinaryBootstrap::decide(true, true, false), Decision::install);
    EXPECT_EQ(MCPBinaryBootstrap::decide(true, true, true), Decision::skip);

    auto app = testing::makeTempDir("app");
    auto bin = testing::makeTempDir("home") / ".local" / "bin";
    testing::writeFile(app / "kestrune-mcp", "mcp v2");
    testing::writeFile(app / "kestrune-cli", "cli v2");
    std::vector<MCPBinaryBootstrap::Binary> binaries = {{(app / "kestrune-mcp").string(), (bin / "kestrune-mcp").string()},
                                                        {(app / "kestrune-cli").string(), (bin / "kestrune").string()},
                                                        {(app / "missing").string(), (bin / "old").string()}};
    EXPECT_EQ(MCPBinaryBootstrap::run(binaries, bin.string()), 2);
    EXPECT_EQ(testing::readFile(bin / "kestrune"), "cli v2");
    EXPECT_EQ(fs::status(bin / "kestrune-mcp").permissions() & fs::perms::all, static_cast<fs::perms>(0755));

    // Equal targets stay untouched; a changed one is replaced (a new file, so a running copy
    // keeps its old contents); a missing source leaves the old target.
    testing::writeFile(bin / "old", "keep");
    auto mtime = fs::last_write_time(bin / "kestrune");
    testing::writeFile(app / "kestrune-mcp", "mcp v3");
    fs::permissions(bin / "kestrune-mcp", static_cast<fs::perms>(0644));
    struct stat before {};
    ::stat((bin / "kestrune-mcp").c_str(), &before);
    EXPECT_EQ(MCPBinaryBootstrap::run(binaries, bin.string()), 1);
    struct stat after {};
    ::stat((bin / "kestrune-mcp").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(testing::readFile(bin / "kestrune-mcp"), "mcp v3");
    EXPECT_EQ(fs::status(bin / "kestrune-mcp").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::last_write_time(bin / "kestrune"), mtime);
    EXPECT_EQ(testing::readFile(bin / "old"), "keep");
    for (const auto& entry : fs::directory_iterator(bin))
        EXPECT_EQ(entry.path().filename().string().find(".install-"), std::string::npos) << entry.path();
}

TEST(MCPBinaryBootstrap, FailuresAreLoggedPerProgram) {
    std::vector<std::string> lines;
    log::setSink([&](const std::string& line) { lines.push_back(line); });
    auto app = testing::makeTempDir("app");
    testing::writeFile(app / "a", "a");
    testing::writeFile(app / "b", "b");
    // A plain file where the folder should be: nothing can be created in it.
    auto blocked = testing::makeTempDir("home") / "bin";
    testing::writeFile(blocked, "not a folder");
    EXPECT_EQ(MCPBinaryBootstrap::run({{(app / "a").string(), (blocked / "a").string()}, {(app / "b").string(), (blocked / "b").string()}},
                                      blocked.string()),
              0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("MCPBinaryBootstrap: failed to install " + (blocked / "a").string() + ": ", 0), 0u) << lines[0];
    log::setSink({});
}

}  // namespace
}  // namespace kestrune
