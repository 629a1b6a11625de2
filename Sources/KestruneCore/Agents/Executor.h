#pragma once
// Where one agent launch runs: this machine's login shell, or a throwaway Docker container.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Support/JSON.h"
#include "Workspace/AgentLaunchSpec.h"
#include "Workspace/LaunchInvocation.h"

namespace kestrune {

using EnvironmentMap = std::map<std::string, std::string>;

struct ContainerExecutor {
    std::string id;
    std::string name;
    std::string dockerBin;
    std::string image;
    std::vector<std::string> extraMounts;
    std::map<std::string, std::string> extraEnv;
    bool mountAgentConfig = false;
    bool operator==(const ContainerExecutor&) const = default;
};

Json toJSON(const ContainerExecutor& executor);
bool fromJSON(const Json& j, ContainerExecutor& executor, const JsonPath& path);

struct Executor {
    std::optional<ContainerExecutor> container;  // none: local
    bool operator==(const Executor&) const = default;

    static Executor local() { return {}; }
    static Executor inContainer(ContainerExecutor config) { return {std::move(config)}; }

    // Docker's name for the host machine as seen from a container.
    static constexpr const char* dockerHostAlias = "host.docker.internal";
    // Host paths and the host's search path never enter a container.
    static const std::set<std::string>& containerDroppedEnvKeys();

    std::string memoryHost() const;
    // A container launch writes the container's variables to a private file (mode 0600) that the
    // launch line opens and removes before docker starts; the values never appear on a command line.
    std::pair<AgentLaunchSpec, EnvironmentMap> rewrite(const LaunchInvocation& invocation,
                                                       const EnvironmentMap& environment,
                                                       const std::string& homeDirectory) const;
    // The variables a container gets: the environment without the dropped keys, then extraEnv.
    static EnvironmentMap containerEnvironment(const ContainerExecutor& config, const EnvironmentMap& environment);
    // Docker's env-file text, one KEY=VALUE per line; a variable whose name or value cannot be
    // written on one line is left out.
    static std::string envFileText(const EnvironmentMap& variables);
    // The shell line; with an env file, it is opened on descriptor 3, removed, and handed to
    // docker as /dev/fd/3.
    static std::string dockerCommandLine(const ContainerExecutor& config, const LaunchInvocation& invocation,
                                         const std::string& homeDirectory,
                                         const std::optional<std::string>& envFile = std::nullopt);
    // Where the env files are written: a private folder in the instance root.
    static std::filesystem::path envFileDirectory();
    static std::optional<std::string> agentConfigDirectory(AgentPane::Kind kind, const std::string& homeDirectory);
};

}  // namespace kestrune
