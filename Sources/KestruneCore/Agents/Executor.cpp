#include "Agents/Executor.h"

#include "Memory/MemoryMCPConfig.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

Json toJSON(const ContainerExecutor& e) {
    Json env = Json::object();
    for (const auto& [k, v] : e.extraEnv) env[k] = v;
    return Json{{"id", e.id},       {"name", e.name},   {"dockerBin", e.dockerBin},           {"image", e.image},
                {"extraMounts", toJSON(e.extraMounts)}, {"extraEnv", env}, {"mountAgentConfig", e.mountAgentConfig}};
}

bool fromJSON(const Json& j, ContainerExecutor& e, const JsonPath& path) {
    ObjectMapper o(j, path);
    return o && o.map("id", e.id) && o.map("name", e.name) && o.map("dockerBin", e.dockerBin) &&
           o.map("image", e.image) && o.map("extraMounts", e.extraMounts) && o.map("extraEnv", e.extraEnv) &&
           o.map("mountAgentConfig", e.mountAgentConfig);
}

const std::set<std::string>& Executor::containerDroppedEnvKeys() {
    static const std::set<std::string> keys{"KESTRUNE_STATUS_DIR", "PATH", "KESTRUNE_CLAUDE_SETTINGS",
                                            "KESTRUNE_CODEX_NOTIFY", "KESTRUNE_MEMORY_CONFIG"};
    return keys;
}

const std::set<std::string>& Executor::secretEnvKeys() {
    static const std::set<std::string> keys{MemoryMCPConfig::authorizationVariable};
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

std::string Executor::dockerCommandLine(const ContainerExecutor& c, const LaunchInvocation& inv,
                                        const EnvironmentMap& environment, const std::string& home,
                                        EnvironmentMap* passedByName) {
    std::vector<std::string> words{"exec", shellQuoted(c.dockerBin), "run", "--rm", "-it"};
    words.insert(words.end(), {"-w", shellQuoted(inv.workingDirectory)});
    words.insert(words.end(), {"-v", shellQuoted(inv.workingDirectory + ":" + inv.workingDirectory)});
    words.insert(words.end(), {"--add-host", std::string(dockerHostAlias) + ":host-gateway"});
    if (c.mountAgentConfig) {
        if (auto dir = agentConfigDirectory(inv.kind, home)) {
            words.insert(words.end(), {"-v", shellQuoted(*dir + ":" + *dir + ":ro")});
        }
    }
    for (const auto& mount : c.extraMounts) words.insert(words.end(), {"-v", shellQuoted(mount)});
    EnvironmentMap env;
    for (const auto& [k, v] : environment)
        if (!containerDroppedEnvKeys().count(k)) env[k] = v;
    for (const auto& [k, v] : c.extraEnv) env[k] = v;
    for (const auto& [k, v] : env) {  // std::map keeps keys in ascending order
        if (secretEnvKeys().count(k)) {
            words.insert(words.end(), {"-e", shellQuoted(k)});
            if (passedByName) (*passedByName)[k] = v;
        } else {
            words.insert(words.end(), {"-e", shellQuoted(k + "=" + v)});
        }
    }
    words.push_back(shellQuoted(c.image));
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
        return {AgentLaunchSpec{"/bin/zsh", {"-lic", line}, inv.displayCommand}, environment};
    }
    EnvironmentMap passed;
    std::string line = dockerCommandLine(*container, inv, environment, home, &passed);
    return {AgentLaunchSpec{"/bin/zsh", {"-lic", line}, inv.displayCommand}, passed};
}

}  // namespace kestrune
