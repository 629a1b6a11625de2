#pragma once
// Where one agent launch runs: this machine's login shell, or a throwaway Docker container.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Agents/LaunchInvocation.h"
#include "Support/JSON.h"
#include "Workspace/AgentLaunchSpec.h"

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
    // Values that must not appear on a command line: a container gets them by name from the
    // docker client's own environment.
    static const std::set<std::string>& secretEnvKeys();

    std::string memoryHost() const;
    std::pair<AgentLaunchSpec, EnvironmentMap> rewrite(const LaunchInvocation& invocation,
                                                       const EnvironmentMap& environment,
                                                       const std::string& homeDirectory) const;
    static std::string dockerCommandLine(const ContainerExecutor& config, const LaunchInvocation& invocation,
                                         const EnvironmentMap& environment, const std::string& homeDirectory,
                                         EnvironmentMap* passedByName = nullptr);
    static std::optional<std::string> agentConfigDirectory(AgentPane::Kind kind, const std::string& homeDirectory);
};

}  // namespace kestrune
