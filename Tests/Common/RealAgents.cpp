#include "RealAgents.h"

#include "Support/LoginEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace kestrune::testing::realAgents {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

fs::path launcher(RealAgent agent) {
    switch (agent) {
        case RealAgent::claude: return KESTRUNE_CLAUDE_PROGRAM;
        case RealAgent::codex: return KESTRUNE_CODEX_PROGRAM;
        case RealAgent::opencode: return KESTRUNE_OPENCODE_PROGRAM;
    }
    return {};
}

const char* nameOf(RealAgent agent) {
    switch (agent) {
        case RealAgent::claude: return "claude";
        case RealAgent::codex: return "codex";
        case RealAgent::opencode: return "opencode";
    }
    return "";
}

fs::path configHome(const fs::path& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return xdg && *xdg ? fs::path(xdg) : home / ".config";
}

std::string tomlString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

}  // namespace

const char* apiKey() { return "sk-ant-kestrune-test-key-0123456789abcdef"; }

std::optional<fs::path> program(RealAgent agent) {
    std::error_code ec;
    const fs::path p = launcher(agent);
    if (!fs::exists(p, ec) || ::access(p.c_str(), X_OK) != 0) return std::nullopt;
    return p;
}

std::string pinnedVersion(RealAgent agent) {
    switch (agent) {
        case RealAgent::claude: return KESTRUNE_CLAUDE_VERSION;
        case RealAgent::codex: return KESTRUNE_CODEX_VERSION;
        case RealAgent::opencode: return KESTRUNE_OPENCODE_VERSION;
    }
    return {};
}

std::string missing(RealAgent agent) {
    if (program(agent)) return {};
    return std::string(nameOf(agent)) + " " + pinnedVersion(agent) + " is not installed at " +
           launcher(agent).string() + " (scripts/setup installs it)";
}

bool required() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

void seedHome(const fs::path& home, const LoopbackModelService& service, const std::vector<fs::path>& folders,
              FirstRun firstRun, const std::optional<fs::path>& hookLog) {
    const std::string key = apiKey();
    json claude = {{"hasCompletedOnboarding", true}, {"numStartups", 1}};
    if (firstRun.keyApproved)
        claude["customApiKeyResponses"] = {{"approved", {key.substr(key.size() - 20)}}, {"rejected", json::array()}};
    if (firstRun.offersSeen) claude["hasSeenAutoDefaultNudge"] = true;
    if (firstRun.bypassAccepted) claude["bypassPermissionsModeAccepted"] = true;
    json projects = json::object();
    for (const auto& folder : folders)
        projects[resolved(folder).string()] = {{"hasTrustDialogAccepted", firstRun.foldersTrusted},
                                                {"hasCompletedProjectOnboarding", firstRun.foldersTrusted}};
    claude["projects"] = projects;
    writeFile(home / ".claude.json", claude.dump(2));
    json settings = json::object();
    if (firstRun.manualMode) settings["permissions"] = {{"defaultMode", "default"}};
    // Given here as well as in the environment: claude takes either.
    settings["env"] = {{"CLAUDE_CODE_MAX_RETRIES", "2"}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    if (hookLog) {
        std::string quoted = "'";
        for (char c : hookLog->string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        const json command = {{"type", "command"}, {"command", "{ tr -d '\\n'; echo; } >> " + quoted}};
        const json handler = json::array({json{{"hooks", json::array({command})}}});
        for (const char* event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
                                  "Notification", "Stop", "StopFailure", "SessionEnd"})
            settings["hooks"][event] = handler;
    }
    writeFile(home / ".claude" / "settings.json", settings.dump(2));

    // codex asks about a folder in a git repository unless it is trusted or both permission
    // settings are the user's own; one of them left out, an untrusted folder is asked about.
    std::string codex = "approval_policy = \"on-request\"\n";
    if (firstRun.foldersTrusted) codex += "sandbox_mode = \"workspace-write\"\n";
    codex += "check_for_update_on_startup = false\n";
    if (firstRun.signedIn)
        codex +=
            "model = \"gpt-test\"\n"
            "model_provider = \"loopback\"\n"
            "\n[model_providers.loopback]\n"
            "name = \"Loopback\"\n"
            "base_url = " + tomlString(service.baseURL() + "/v1") + "\n"
            "wire_api = \"responses\"\n"
            "env_key = \"KESTRUNE_TEST_MODEL_KEY\"\n"
            "request_max_retries = 1\n"
            "stream_max_retries = 1\n";
    if (firstRun.foldersTrusted)
        for (const auto& folder : folders)
            codex += "\n[projects." + tomlString(resolved(folder).string()) + "]\ntrust_level = \"trusted\"\n";
    writeFile(home / ".codex" / "config.toml", codex);

    // opencode talks to the service as an Anthropic provider, whose package it carries; every
    // shell command asks first.
    const json opencode = {
        {"$schema", "https://opencode.ai/config.json"},
        {"provider",
         {{"loopback",
           {{"npm", "@ai-sdk/anthropic"},
            {"name", "Loopback"},
            {"options", {{"baseURL", service.baseURL() + "/v1"}, {"apiKey", key}}},
            {"models", {{"claude-test", {{"name", "Claude Test"}, {"tool_call", true}}}}}}}}},
        {"model", "loopback/claude-test"},
        {"small_model", "loopback/claude-test"},
        {"permission", {{"bash", "ask"}}},
    };
    writeFile(configHome(home) / "opencode" / "opencode.json", opencode.dump(2));
}

int hooksRun(const fs::path& hookLog, const std::string& event) {
    std::istringstream lines(readFile(hookLog));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        const json input = json::parse(line, nullptr, false);
        if (input.is_object() && input.value("hook_event_name", "") == event) ++n;
    }
    return n;
}

void useOffline(const LoopbackModelService& service) {
    const std::pair<const char*, std::string> values[] = {
        {"ANTHROPIC_BASE_URL", service.baseURL()},
        {"ANTHROPIC_API_KEY", apiKey()},
        {"KESTRUNE_TEST_MODEL_KEY", apiKey()},
        {"DISABLE_TELEMETRY", "1"},
        {"DISABLE_AUTOUPDATER", "1"},
        {"DISABLE_ERROR_REPORTING", "1"},
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
        {"CLAUDE_CODE_MAX_RETRIES", "2"},
        {"IS_SANDBOX", "1"},
        {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
        {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
        {"OPENCODE_DISABLE_LSP_DOWNLOAD", "1"},
        {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"},
        // opencode installs its plugin package at every start: from npm's cache only, at once.
        {"npm_config_offline", "true"},
    };
    for (const auto& [name, value] : values) ::setenv(name, value.c_str(), 1);
    // Whatever the user's own shell set would point them elsewhere.
    for (const char* name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENAI_API_KEY",
                             "OPENAI_BASE_URL", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "OPENCODE_CONFIG_CONTENT"})
        ::unsetenv(name);
    LoginEnvironment& login = LoginEnvironment::shared();
    login.reset(login.shell());
}

void putOnPath() {
    std::string path;
    for (RealAgent agent : {RealAgent::claude, RealAgent::codex, RealAgent::opencode})
        path += launcher(agent).parent_path().string() + ":";
    const char* current = std::getenv("PATH");
    setLoginPATH(path + (current ? current : "/usr/bin:/bin"));
}

void stopLeftovers(const fs::path& home) {
    const std::string prefix = resolved(home).string() + "/";
    const auto ours = [&] {
        std::vector<pid_t> pids;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe.string().starts_with(prefix)) pids.push_back(pid_t(std::stoi(name)));
        }
        return pids;
    };
    for (pid_t pid : ours()) ::kill(pid, SIGTERM);
    if (!waitUntil([&] { return ours().empty(); }, std::chrono::seconds(10), std::chrono::milliseconds(50)))
        for (pid_t pid : ours()) ::kill(pid, SIGKILL);
}

}  // namespace kestrune::testing::realAgents
