/*
 * Turns an agent launch into the shell command that starts it, on the host or in a docker
 * container. On the host the command is wrapped in a cd and an exec, and the environment passes
 * through unchanged. For a container the environment is filtered and written to an owner-only file
 * that the docker line reads, which keeps the values out of the command line; the environment
 * returned is then empty.
 */
#include "Agents/Executor.h"

#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/LoginShell.h"
#include "Support/UUID.h"
#include "Workspace/InstanceRoot.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

using namespace std::string_literals;

Json toJSON(const ContainerExecutor& e) {
    Json env = Json::object();
    for (const auto& [k, v] : e.extraEnv) env[k] = v;
    return Json{{"id", e.id},       {"name", e.name},   {"dockerBin", e.dockerBin},           {"image", e.image},
                {"extraMounts", toJSON(e.extraMounts)}, {"extraEnv", env}, {"mountAgentConfig", e.mountAgentConfig}};
}

// Stops at the first field that fails, so e may be partly filled when this returns false.
bool fromJSON(const Json& j, ContainerExecutor& e, const JsonPath& path) {
    ObjectMapper o(j, path);
    return o && o.map("id", e.id) && o.map("name", e.name) && o.map("dockerBin", e.dockerBin) &&
           o.map("image", e.image) && o.map("extraMounts", e.extraMounts) && o.map("extraEnv", e.extraEnv) &&
           o.map("mountAgentConfig", e.mountAgentConfig);
}

const std::set<std::string>& Executor::containerDroppedEnvKeys() {
    static const std::set<std::string> keys{"KESTRUNE_STATUS_DIR", "KESTRUNE_SESSION_DIR", "PATH", "KESTRUNE_CLAUDE_SETTINGS",
                                            "KESTRUNE_CODEX_NOTIFY", "KESTRUNE_MEMORY_CONFIG"};
    return keys;
}

std::string Executor::memoryHost() const { return container ? dockerHostAlias : "127.0.0.1"; }

std::optional<std::string> Executor::agentConfigDirectory(AgentPane::Kind kind, const std::string& home) {
    using K = AgentPane::Kind;
    switch (kind) {
        case K::opencode: return home + "/.config/opencode";
        case K::claude: return home + "/.claude";
        case K::codex: return home + "/.codex";
        case K::kimi: return home + "/.kimi-code";
        case K::hermes: return home + "/.hermes";
        case K::grok: return home + "/.grok";
        default: return std::nullopt;
    }
}

EnvironmentMap Executor::containerEnvironment(const ContainerExecutor& c, const EnvironmentMap& environment) {
    EnvironmentMap env;
    for (const auto& [k, v] : environment)
        if (!containerDroppedEnvKeys().count(k)) env[k] = v;
    // Runs after the filter, so these variables win over inherited ones and may set even a dropped
    // key such as PATH.
    for (const auto& [k, v] : c.extraEnv) env[k] = v;
    return env;
}

std::string Executor::envFileText(const EnvironmentMap& variables) {
    std::string text;
    for (const auto& [k, v] : variables) {  // std::map keeps keys in ascending order
        // The file has one KEY=value per line and no quoting: a line break would start another
        // entry, a = in the key would move the split, and a leading # would make a comment. Blanks
        // are refused only in the key, so FOO with the value "a b" is kept. The s suffix keeps the
        // NUL in the searched set.
        const bool writable = !k.empty() && k.find_first_of("=\n\r\0"s) == std::string::npos && k[0] != '#' &&
                              k.find_first_of(" \t") == std::string::npos && v.find_first_of("\n\r\0"s) == std::string::npos;
        if (!writable) {
            log::info("Executor", "left out container variable that does not fit on one line: " + k);
            continue;
        }
        text += k + "=" + v + "\n";
    }
    return text;
}

std::filesystem::path Executor::envFileDirectory() { return workspace::instanceRoot() / "container-env"; }

std::string Executor::dockerCommandLine(const ContainerExecutor& c, const LaunchInvocation& inv, const std::string& home,
                                        const std::optional<std::string>& envFile) {
    std::vector<std::string> words;
    // The shell opens the file as descriptor 3 and removes its name before docker starts; docker
    // still reads the contents through the open descriptor. A failed step ends the chain before
    // docker runs.
    if (envFile) words.insert(words.end(), {"exec", "3<", shellQuoted(*envFile), "&&", "rm", "-f", shellQuoted(*envFile), "&&"});
    words.insert(words.end(), {"exec", shellQuoted(c.dockerBin), "run", "--rm", "-it"});
    words.insert(words.end(), {"-w", shellQuoted(inv.workingDirectory)});
    // Mounted at its own host path, so paths under the folder mean the same inside the container
    // as outside.
    words.insert(words.end(), {"-v", shellQuoted(inv.workingDirectory + ":" + inv.workingDirectory)});
    words.insert(words.end(), {"--add-host", std::string(dockerHostAlias) + ":host-gateway"});
    if (c.mountAgentConfig) {
        if (auto dir = agentConfigDirectory(inv.kind, home)) {
            words.insert(words.end(), {"-v", shellQuoted(*dir + ":" + *dir + ":ro")});
        }
    }
    for (const auto& file : inv.hostFiles) words.insert(words.end(), {"-v", shellQuoted(file + ":" + file + ":ro")});
    for (const auto& mount : c.extraMounts) words.insert(words.end(), {"-v", shellQuoted(mount)});
    if (envFile) words.insert(words.end(), {"--env-file", "/dev/fd/3"});
    words.push_back(shellQuoted(c.image));
    // Quoted as one argument, so the outer shell leaves the command whole for the zsh in the
    // container, which the image must provide.
    words.insert(words.end(), {"zsh", "-lic", shellQuoted("exec " + inv.command)});
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) line += " ";
        line += words[i];
    }
    return line;
}

std::pair<AgentLaunchSpec, EnvironmentMap> Executor::rewrite(const LaunchInvocation& inv, const EnvironmentMap& environment,
                                                             const std::string& home) const {
    if (!container) {
        std::string line = "cd " + shellQuoted(inv.workingDirectory) + " && exec " + inv.command;
        // PATH is left for the shell to expand when the line runs, so the front goes ahead of
        // whatever value that shell has by then.
        if (!inv.pathFront.empty()) line = "PATH=" + shellQuoted(inv.pathFront) + ":\"$PATH\"; export PATH; " + line;
        const std::string& shell = loginshell::userShell();
        return {AgentLaunchSpec{shell, loginshell::commandArguments(shell, line), inv.displayCommand}, environment};
    }
    std::optional<std::string> envFile;
    const std::string text = envFileText(containerEnvironment(*container, environment));
    // With no variables to pass, no file is made and the docker line omits both the redirection
    // and --env-file.
    if (!text.empty()) {
        const std::filesystem::path dir = envFileDirectory();
        files::createDirectories(dir, 0700);
        // A fresh name for each launch keeps two starting containers from removing each other's
        // file.
        const std::filesystem::path file = dir / (uuid::make() + ".env");
        auto written = files::writeAtomically(file, text, 0600);
        if (!written) {
            // Without its variables the agent would start unable to report or reach anything:
            // the pane shows why instead.
            const std::string why = "Kestrune: the container was not started: its variables could not be written to " +
                                    file.string() + ": " + written.error().message;
            log::error("Executor", why);
            // The message travels as $1 rather than inside the script text, so quotes or dollar
            // signs in a path or error are printed, not run.
            return {AgentLaunchSpec{"/bin/sh", {"-c", "printf '%s\\n' \"$1\" >&2; exit 1", "kestrune", why}, inv.displayCommand},
                    EnvironmentMap{}};
        }
        envFile = file.string();
    }
    std::string line = dockerCommandLine(*container, inv, home, envFile);
    const std::string& shell = loginshell::userShell();
    return {AgentLaunchSpec{shell, loginshell::commandArguments(shell, line), inv.displayCommand}, EnvironmentMap{}};
}

}  // namespace kestrune
