/*
 * Stores a container executor, lets it rewrite a Claude launch into a docker command, and inspects
 * the resulting shell line without running it. Part of the launch travels in files named on that
 * line, so the helpers extract their paths and the checks read both line and files. The settings
 * live in a throwaway UserDefaults suite that run() deletes whether the checks pass or fail.
 */
#include "SelfTests/ExecutorSelfTest.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Agents/Executor.h"
#include "Memory/MemoryServerConfig.h"
#include "Review/ExecutorStore.h"
#include "Support/AtomicFile.h"
#include "Support/LoginShell.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::ExecutorSelfTest {

namespace {

int fail(const std::string& reason) {
    std::fprintf(stderr, "executor self-test failed; %s\n", reason.c_str());
    return 1;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The launch line hands the container's variables over in a private file it opens first:
// "exec 3< '<file>' && rm -f '<file>' && exec ...". The file's path, or nothing.
std::optional<std::string> envFilePath(const std::string& line) {
    const std::string opening = "exec 3< '";
    // rfind with position 0 is a prefix test; an opening found later in the line does not count.
    if (line.rfind(opening, 0) != 0) return std::nullopt;
    size_t end = line.find('\'', opening.size());
    if (end == std::string::npos) return std::nullopt;
    return line.substr(opening.size(), end - opening.size());
}

// Claude's MCP configuration holds the bearer token, so it goes by file ("--mcp-config='<file>'",
// inside the container's quoted command); the file's text, or the empty text.
std::string mcpConfigText(const std::string& line) {
    const std::string opening = "--mcp-config=";
    size_t at = line.find(opening);
    if (at == std::string::npos) return {};
    // The path sits inside nested shell quoting, so quotes and backslashes before it are skipped.
    // If nothing follows, start is npos, the next search also yields npos, and the test below
    // returns the empty text.
    size_t start = line.find_first_not_of("'\\", at + opening.size());
    size_t end = line.find(".json", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    // The 5 is the length of ".json", which keeps the extension in the path.
    return files::read(line.substr(start, end + 5 - start)).value_or("");
}

// Returns at the first failure instead of exiting, so run() still gets to clean up.
int checks(ExecutorStore& store) {
    const std::string id = store.add().id;
    store.update(id, [](ContainerExecutor& e) {
        e.name = "dev-box";
        e.image = "kestrune/dev:latest";
        e.extraEnv = {{"FOO", "bar"}};
    });
    auto resolved = store.executor(id);
    if (!resolved) return fail("executor not persisted/resolved from store");

    const AgentLaunchProfile* claude = nullptr;
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.kind == AgentPane::Kind::claude) {
            // The pointer is used after the loop, so it relies on defaultProfiles() handing out a
            // list that lives on.
            claude = &p;
            break;
        }
    if (!claude) return fail("no built-in claude profile");
    const MemoryServerConfig memory{7801, "0123456789abcdef", "/tmp/memory.db"};
    // Inside a container, localhost means the container itself, so the memory server is addressed
    // through the docker host alias.
    const MemoryMCPConfig mcp = memory.mcp(Executor::dockerHostAlias);
    AgentLaunchProfile::LaunchOptions options;
    options.workspacePath = "/work/proj";
    // Holds a pointer to the local mcp, which must stay alive until launchInvocation has run.
    options.memoryMCP = &mcp;
    const LaunchInvocation invocation = claude->launchInvocation(options);
    // Of the two pane variables, the ID must reach the container and the status folder must not,
    // since that path belongs to the host.
    auto [spec, environment] = Executor::inContainer(*resolved).rewrite(
        invocation, {{"KESTRUNE_PANE_ID", "p1"}, {"KESTRUNE_STATUS_DIR", "/host/status"}}, "/Users/test");
    // The expected form is a shell flag followed by the command. Any other count leaves the line
    // empty, so the checks below fail with a message instead of indexing past the end.
    const std::string line = spec.arguments.size() == 2 ? spec.arguments[1] : std::string();

    const std::optional<std::string> envFile = envFilePath(line);
    // Read before the removal below, because the variables are checked after the file is gone.
    const std::string variables = envFile ? files::read(*envFile).value_or("") : std::string();
    if (envFile) {
        std::error_code ec;
        std::filesystem::remove(*envFile, ec);  // the launch line would have removed it
    }
    // With an env file the docker client follows its opening; without one it comes first.
    const std::string dockerPart = envFile ? line.substr(line.find("&& exec ") + 3) : line;

    if (spec.executablePath != loginshell::userShell()) return fail("executable was not the login shell");
    // The +3 above steps over "&& " but keeps "exec", so both forms of the line can be tested
    // against one prefix.
    if (dockerPart.rfind("exec 'docker' run --rm -it", 0) != 0) return fail("missing docker run prefix");
    if (!contains(line, std::string("--add-host ") + Executor::dockerHostAlias + ":host-gateway"))
        return fail("missing --add-host");
    // Host and container use the same path, so workspace paths in the launch stay valid inside.
    if (!contains(line, "-v '/work/proj:/work/proj'")) return fail("worktree not bind-mounted");
    if (!contains(line, "-v '/Users/test/.claude:/Users/test/.claude:ro'")) return fail("claude config dir not mounted ro");
    // The address may stand on the line itself or in the MCP configuration file, and either one
    // passes.
    const std::string memoryAddress = std::string(Executor::dockerHostAlias) + ":7801/mcp";
    if (!contains(line, memoryAddress) && !contains(mcpConfigText(line), memoryAddress))
        return fail("memory host not rewritten");
    // Variables travel in the private env file, never on the command line.
    if (!envFile || !contains(line, "--env-file /dev/fd/3") || !contains(variables, "FOO=bar\n"))
        return fail("extra env not forwarded");
    if (!contains(variables, "KESTRUNE_PANE_ID=p1\n")) return fail("pane id not forwarded");
    if (contains(line, "/host/status") || contains(variables, "/host/status"))
        return fail("status dir leaked into container");
    // Command-line arguments show up in process listings, so the value may appear in the file
    // only.
    if (contains(line, "FOO=bar")) return fail("container variables appeared on the command line");
    if (!environment.empty()) return fail("docker client env not reduced to empty");

    store.remove(id);
    if (store.executor(id)) return fail("executor not removed");
    std::printf("executor self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int32_t run() {
    // A fresh suite name per run keeps the test away from the user's own executors.
    auto defaults = std::make_unique<UserDefaults>("Kestrune.executor.selftest." + uuid::make());
    // Fetched now because the path is still needed once the object has been destroyed.
    const std::filesystem::path file = defaults->file();
    int status;
    {
        // The store holds a raw pointer to the defaults, so the inner scope ends its life before
        // they are reset.
        ExecutorStore store(defaults.get());
        status = checks(store);
    }
    // Released before the file is removed, so no live settings object remains to write it again.
    defaults.reset();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return status;
}

}  // namespace kestrune::ExecutorSelfTest
