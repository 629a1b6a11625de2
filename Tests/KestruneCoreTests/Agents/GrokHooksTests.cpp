// grok cannot be installed here: its hooks file, as the grok shim installs it, is run the way its
// documentation says grok runs hooks (each event's commands through the shell, in the pane's
// environment), and what they write is read as the status centre reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Agents/AgentStatusArtifacts.h"
#include "Agents/AgentStatusFile.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {
namespace grokhooks {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

// The input is the same for each event and its event name is only x, so the differing words must
// come from the hook commands themselves. The environment is the caller's, which lets one command
// run inside and outside a pane.
SubprocessResult shell(const std::string& command, const Environment& env) {
    SubprocessOptions o;
    o.executable = "/bin/sh";
    o.arguments = {"-c", command};
    o.environment = env;
    o.standardInput = R"({"hook_event_name":"x","session_id":"s"})";
    o.timeout = std::chrono::seconds(60);
    auto r = runSubprocess(o);
    return r ? *r : SubprocessResult{};
}

TEST(GrokHooks, EachEventWritesItsWordWithThePanesToken) {
    auto root = makeTempDir("grok-root");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    auto fake = makeTempDir("fake-grok");
    writeFile(fake / "grok", "#!/bin/sh\nexit 0\n", true);
    auto home = makeTempDir("grok-home");
    // HOME is a temporary folder, so the hooks file is installed there and not in the user's own
    // home.
    Environment env{{"HOME", home.string()},
                    {"PATH", (root / "bin").string() + ":" + fake.string() + ":/usr/bin:/bin"},
                    {"KESTRUNE_MEMORY_CONFIG", (home / "none.json").string()}};
    SubprocessOptions o;
    o.executable = (root / "bin/grok").string();
    o.environment = env;
    o.timeout = std::chrono::seconds(60);
    auto started = runSubprocess(o);
    ASSERT_TRUE(started && started->exitStatus == 0) << (started ? started->standardError : started.error().message);

    // Without exceptions, broken JSON gives a discarded value that is no object, and the next
    // check fails showing the file's text.
    const auto hooks = json::parse(readFile(home / ".grok/hooks/kestrune.json"), nullptr, false);
    ASSERT_TRUE(hooks.is_object() && hooks["hooks"].is_object()) << readFile(home / ".grok/hooks/kestrune.json");
    auto status = makeTempDir("grok-status");
    const std::string token = "0123456789abcdef01234567";
    // A copy: env stays without the pane's variables for the runs outside a pane.
    Environment pane = env;
    pane["KESTRUNE_STATUS_DIR"] = status.string();
    pane["KESTRUNE_PANE_ID"] = "grok-pane";
    pane["KESTRUNE_STATUS_TOKEN"] = token;
    for (const auto& [event, wanted] : std::vector<std::pair<std::string, AgentPane::Status>>{
             {"UserPromptSubmit", AgentPane::Status::running},
             {"Notification", AgentPane::Status::blocked},
             {"Stop", AgentPane::Status::done}}) {
        SCOPED_TRACE(event);
        // hooks is const, and reading a missing key of a const json object is undefined, so the
        // key is checked first.
        ASSERT_TRUE(hooks["hooks"].contains(event));
        for (const auto& entry : hooks["hooks"][event])
            for (const auto& hook : entry["hooks"]) {
                ASSERT_EQ(hook.value("type", ""), "command");
                EXPECT_EQ(shell(hook.value("command", ""), pane).exitStatus, 0);
                // Outside a pane: nothing written, and no failure grok would show.
                auto bare = shell(hook.value("command", ""), env);
                EXPECT_EQ(bare.exitStatus, 0) << bare.standardError;
            }
        // Read after both runs of each hook, so the run outside the pane must have left the report
        // alone.
        auto report = AgentStatusFile::parseReport(readFile(status / "grok-pane"));
        ASSERT_TRUE(report) << readFile(status / "grok-pane");
        EXPECT_EQ(report->status, wanted);
        EXPECT_EQ(report->token, token);
        // The next event then has to write its own report, and the folder can be empty at the end
        // only if the hooks left no other file, hidden ones included.
        fs::remove(status / "grok-pane");
    }
    EXPECT_TRUE(fs::is_empty(status));
}

}  // namespace grokhooks
}  // namespace
}  // namespace kestrune
