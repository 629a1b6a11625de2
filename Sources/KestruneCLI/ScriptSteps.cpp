#include "ScriptSteps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agents/ApprovalHookScript.h"
#include "Agents/GrokMCPPreflight.h"
#include "Automation/AutomationClient.h"
#include "Automation/AutomationMethodRecords.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Support/UserDefaults.h"
#include "Themes/LaunchProfileStore.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/MemoryMCPConfig.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"

namespace kestrune::cli {

namespace {

namespace fs = std::filesystem;

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::string line = "Kestrune: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string standardInput() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A scalar as a script reads it: strings as they are, whole numbers without a fraction; nothing
// for booleans, nulls, objects and arrays.
std::optional<std::string> scalarText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
        return encodeJSON(value);
    }
    return std::nullopt;
}

int printMember(std::string_view text, const std::string& key) {
    auto parsed = parseJSON(text);
    if (!parsed || !parsed->is_object()) return 0;
    auto member = parsed->find(key);
    if (member == parsed->end()) return 0;
    if (auto value = scalarText(*member)) print(*value);
    return 0;
}

// One TCP connect to 127.0.0.1, given a second.
bool portAccepts(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long port = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || port < 1 || port > 65535) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

// Writes the edited file in place of the old one, through a link to where it points, keeping its
// mode unless `mode` is given.
bool replaceFile(const fs::path& path, const std::string& text, std::optional<mode_t> mode) {
    std::error_code ec;
    fs::path target = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
    if (ec) target = path;
    struct stat st{};
    if (!mode && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    auto written = files::writeAtomically(target, text, mode.value_or(0600));
    if (!written) complain(written.error().message);
    return bool(written);
}

// The file's text; none, told, when it cannot be read.
std::optional<std::string> readOrComplain(const fs::path& file) {
    auto read = files::readOrError(file);
    if (!read) {
        complain(read.error().message);
        return std::nullopt;
    }
    return std::move(*read);
}

// Adds Kestrune's servers to Grok's configuration when it has none of their names.
int grokConfig(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) return 2;
    const fs::path file = args[0];
    std::vector<GrokMCPPreflight::Server> servers{GrokMCPPreflight::automation(args[1])};
    // The third argument is the memory server's configuration file, which the bridge reads.
    if (args.size() == 3 && !args[2].empty()) servers.push_back(GrokMCPPreflight::memoryBridge(args[1], args[2]));
    std::string existing;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto read = readOrComplain(file);
        if (!read) return 1;
        existing = std::move(*read);
    }
    auto merged = GrokMCPPreflight::merged(existing, servers);
    if (!merged) {
        complain(file.string() + " was left as it is: " + merged.error());
        return 1;
    }
    if (*merged == existing && fs::exists(file, ec)) return 0;
    // A file that holds the memory token is the owner's alone.
    bool secret = servers.size() > 1 && merged->find("KESTRUNE_MEMORY_AUTHORIZATION = ") != std::string::npos &&
                  existing.find("KESTRUNE_MEMORY_AUTHORIZATION = ") == std::string::npos;
    return replaceFile(file, *merged, secret ? std::optional<mode_t>(0600) : std::nullopt) ? 0 : 1;
}

// Adds the automation server to Kimi's MCP configuration when it names none called "kestrune".
int kimiConfig(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const fs::path file = args[0];
    Json config = {{"mcpServers", Json::object()}};
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto read = readOrComplain(file);
        if (!read) return 1;
        auto parsed = parseJSON(*read);
        if (!parsed || !parsed->is_object()) {
            complain(file.string() + " was left as it is: it is no JSON object");
            return 1;
        }
        config = std::move(*parsed);
    }
    Json& servers = config["mcpServers"];
    if (servers.is_null()) servers = Json::object();
    if (!servers.is_object()) {
        complain(file.string() + " was left as it is: its mcpServers is no object");
        return 1;
    }
    if (servers.contains("kestrune")) return 0;
    servers["kestrune"] = {{"transport", "stdio"}, {"command", args[1]}, {"args", Json::array()}};
    return replaceFile(file, encodeJSON(config), std::nullopt) ? 0 : 1;
}

int shimStep(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return 2;
    const std::string& step = argv[1];
    const std::vector<std::string> args(argv.begin() + 2, argv.end());
    if (step == "json-value" && args.size() == 2) {
        auto text = files::read(args[0], files::caps::record);
        return text ? printMember(*text, args[1]) : 0;
    }
    if (step == "member" && args.size() == 1) return printMember(standardInput(), args[0]);
    if (step == "json-object" && args.size() % 2 == 0) {
        Json object = Json::object();
        for (size_t i = 0; i < args.size(); i += 2) object[args[i]] = args[i + 1];
        print(encodeJSON(object));
        return 0;
    }
    if (step == "reachable" && args.size() == 1) return portAccepts(args[0]) ? 0 : 1;
    // Claude's memory server: our bridge to the server the configuration file names.
    if (step == "claude-mcp-config" && args.size() == 1) {
        MemoryMCPConfig memory;
        memory.bridge = MemoryMCPConfig::localBridge(args[0]);
        if (!memory.bridge) return 1;
        print(memory.claudeMCPJSON());
        return 0;
    }
    if (step == "memory-bridge" && args.empty()) {
        auto bridge = MemoryMCPConfig::localBridge("");
        if (!bridge) return 1;
        print(bridge->program);
        return 0;
    }
    if (step == "grok-config") return grokConfig(args);
    if (step == "kimi-config") return kimiConfig(args);
    return 2;
}

// The login name the answer is given in.
std::string userName() {
    if (std::string user = environment("USER"); !user.empty()) return user;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    return "uid " + std::to_string(::getuid());
}

// Asks the application whether the pane's agent may run a tool; the hook's payload comes on
// standard input. Prints the decision as the hook's answer; no answer (status 2) blocks.
int approve() {
    const std::string pane = environment("KESTRUNE_PANE_ID");
    if (pane.empty()) return 2;
    auto payload = parseJSON(standardInput());
    if (!payload || !payload->is_object()) return 2;
    AgentApprovalParams params;
    params.paneID = pane;
    if (auto tool = payload->find("tool_name"); tool != payload->end()) params.tool = scalarText(*tool).value_or("");
    auto input = payload->find("tool_input");
    std::string detail = encodeJSON(input != payload->end() ? *input : Json::object());
    // At most 2000 characters, cut at a character's start.
    size_t characters = 0, at = 0;
    for (; at < detail.size(); ++at) {
        if ((static_cast<unsigned char>(detail[at]) & 0xC0) == 0x80) continue;
        if (characters++ == 2000) break;
    }
    params.detail = detail.substr(0, at);
    auto answer = AutomationClient(AutomationWire::socketURL().string(), std::nullopt)
                      .call<AutomationMethod::agentApproval>(params);
    if (!answer) return 2;
    AgentApprovalDecision decision = AgentApprovalDecision::deny;
    // A word this client does not know denies.
    // Compared here, not through the wire-name table, whose library needs the Unicode one.
    if (answer->decision == "allowOnce") decision = AgentApprovalDecision::allowOnce;
    if (answer->decision == "allowForSession") decision = AgentApprovalDecision::allowForSession;
    print(ApprovalHookScript::answer(decision, userName()) + "\n");
    return 0;
}

// The ids a completion offers: the application's panes or tabs, the daemon's panes, or the
// launch profiles (the built-in ones and the user's, read from the settings).
int ids(const std::vector<std::string>& argv) {
    if (argv.size() != 2) return 2;
    const std::string& kind = argv[1];
    std::string list;
    if (kind == "profile") {
        // Read as plain JSON: the client stays on the C++ runtime alone (no Unicode library).
        std::set<std::string> seen;
        for (std::string_view id : AgentLaunchProfile::builtInIDs)
            if (seen.insert(std::string(id)).second) list += std::string(id) + "\n";
        if (auto stored = UserDefaults::standard().data(LaunchProfileStore::key))
            if (auto profiles = parseJSON(*stored); profiles && profiles->is_array())
                for (const auto& p : *profiles)
                    if (p.is_object() && p.contains("id") && p["id"].is_string() && seen.insert(p["id"].get<std::string>()).second)
                        list += p["id"].get<std::string>() + "\n";
    } else if (kind == "daemon") {
        auto hello = AutomationClient(PTYDaemonWire::socketURL().string(), 3).call<PTYHelloResult>("hello", NoParams{});
        if (!hello) return 1;
        for (const auto& p : hello->panes) list += p.paneID + "\n";
    } else if (kind == "pane" || kind == "tab") {
        auto listed = AutomationClient(AutomationWire::socketURL().string(), 3).call<AutomationMethod::listWorkspaces>(NoParams{});
        if (!listed) return 1;
        for (const auto& w : listed->workspaces)
            for (const auto& t : w.tabs) {
                if (kind == "tab") list += t.id + "\n";
                else
                    for (const auto& p : t.panes) list += p.id + "\n";
            }
    } else {
        return 2;
    }
    print(list);
    return 0;
}

}  // namespace

std::optional<int> runScriptStep(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    if (argv[0] == "__shim") return shimStep(argv);
    if (argv[0] == "__approve") return argv.size() == 1 ? approve() : 2;
    if (argv[0] == "__ids") return ids(argv);
    return std::nullopt;
}

}  // namespace kestrune::cli
