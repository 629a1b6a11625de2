#include "Workspace/CodexHookConfig.h"

#include <nlohmann/json.hpp>

#include "Support/SHA256.h"
#include "Workspace/MemoryMCPConfig.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune::CodexHookConfig {

namespace {

constexpr int timeoutSeconds = 10;
// Where codex files the hooks of its command line; the trust of each is kept under this name,
// its event and its place.
constexpr std::string_view sessionFlagsSource = "/<session-flags>/config.toml";

// "UserPromptSubmit" -> "user_prompt_submit", as codex names events in its trust records.
std::string snakeCase(std::string_view event) {
    std::string out;
    for (char c : event) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string command(const std::string& scriptPath, const Hook& hook) { return shellQuoted(scriptPath) + " " + hook.status; }

}  // namespace

const std::vector<Hook>& hooks() {
    // codex starts a thread, and runs SessionStart, at its first prompt: its session is known
    // from then on, not only once that turn has ended.
    static const std::vector<Hook> all{
        {"SessionStart", "session"}, {"UserPromptSubmit", "running"}, {"PermissionRequest", "blocked"}, {"Stop", "done"}};
    return all;
}

std::string trustHash(std::string_view event, const std::string& command, int timeout) {
    // Keys sorted, as codex serialises the form it digests.
    nlohmann::json form = {{"event_name", snakeCase(event)},
                           {"hooks", nlohmann::json::array({{{"async", false},
                                                             {"command", command},
                                                             {"timeout", timeout},
                                                             {"type", "command"}}})}};
    return "sha256:" + sha256::hex(form.dump());
}

std::string configArguments(const std::string& scriptPath) {
    std::string args, trust;
    for (const auto& hook : hooks()) {
        const std::string line = command(scriptPath, hook);
        args += "-c " + shellQuoted("hooks." + hook.event + "=[{hooks=[{type=\"command\",command=" +
                                    memoryTOMLQuoted(line) + ",timeout=" + std::to_string(timeoutSeconds) + "}]}]") +
                " ";
        if (!trust.empty()) trust += ",";
        const std::string key = std::string(sessionFlagsSource) + ":" + snakeCase(hook.event) + ":0:0";
        trust += memoryTOMLQuoted(key) + "={trusted_hash=" + memoryTOMLQuoted(trustHash(hook.event, line, timeoutSeconds)) + "}";
    }
    // One table: codex splits a dotted key at every dot, also inside quotes. Its layers merge
    // tables, so the user's own trust records stay as they are.
    return args + "-c " + shellQuoted("hooks.state={" + trust + "}");
}

}  // namespace kestrune::CodexHookConfig
