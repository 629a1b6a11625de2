/*
 * Runs an AgentStatusCenter in a scratch folder and checks what it reports and writes: statuses
 * read from files, hook settings, scripts, command shims and pane environments. The shims are then
 * really run, with a fake command that records its arguments and a local listener in place of the
 * memory server. The steps go in order from start() to stop(), and later ones use what earlier
 * ones made, such as the terminal environment. The first failure prints one line and returns 1.
 */
#include "SelfTests/StatusWatcherSelfTest.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Memory/MemoryServerConfig.h"
#include "Memory/OpencodeConfigMerge.h"
#include "Panes/AgentStatusCenter.h"
#include "SelfTests/LoopbackListener.h"
#include "SelfTests/ReceivedStatuses.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Paths.h"

namespace kestrune::StatusWatcherSelfTest {

namespace {

namespace fs = std::filesystem;
using Received = SelfTestSupport::ReceivedStatuses;
using SelfTestSupport::failWith;

std::string text(const Received& received) { return SelfTestSupport::describe(received); }

// Gives the keys of the top-level "hooks" object, sorted so that they can be compared with a fixed
// list. A file that is missing, is not JSON or has no such object gives an empty list, which
// matches neither list in run() and so fails the check there.
std::vector<std::string> hookNames(const fs::path& file) {
    auto bytes = files::read(file);
    if (!bytes) return {};
    auto json = parseJSON(*bytes);
    if (!json || !json->is_object() || !json->contains("hooks") || !(*json)["hooks"].is_object()) return {};
    std::vector<std::string> names;
    for (auto it = (*json)["hooks"].begin(); it != (*json)["hooks"].end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    return names;
}

// With -n bash parses the script without running its commands, and exits with a status other than
// 0 on a syntax error.
bool shellSyntaxOK(const fs::path& file) {
    QProcess bash;
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-n"), QString::fromStdString(file.string())});
    if (!bash.waitForStarted(5000)) return false;
    bash.waitForFinished(10000);
    return bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0;
}

// access() asks whether this process may execute the path. The regular-file test is needed as
// well, because a folder with search permission would pass access().
bool isExecutableFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// A TCP listener on 127.0.0.1 that accepts and drops every connection: the shims see a memory
// server whose every request fails at once.
struct Listener {
    // -1 while no socket is held, so close() can run twice or on a listener that was never opened,
    // as happens when run() returns early.
    int fd = -1;
    int port = 0;
    // Must be joined before the object goes: destroying a std::thread that is still joinable ends
    // the program.
    std::thread loop;
    ~Listener() { close(); }
    void close() {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);  // wakes the blocked accept
            ::close(fd);
            fd = -1;
        }
        // Comes after the shutdown, because a join while accept() still blocked would wait for
        // ever.
        if (loop.joinable()) loop.join();
    }
};

// Puts a fake command called `name` in real-bin and starts the shim of the same name from bin, so
// the arguments that the shim passes on can be read back from a file, one to a line. Gives nullopt
// when the setup fails, the shim does not start or finish in time, or it ends with a status other
// than 0. The shim's status alone proves little; callers look at the recorded arguments.
std::optional<std::string> runShimWithFakeCommand(const std::string& name, const fs::path& root,
                                                  const AgentStatusCenter::Environment& environment,
                                                  const QStringList& arguments) {
    fs::path realBin = root / "real-bin", home = root / "home", project = root / "project";
    std::error_code ec;
    for (const auto& folder : {realBin, home, project}) {
        fs::create_directories(folder, ec);
        if (ec) return std::nullopt;
    }
    fs::path fake = realBin / name;
    // The quotes around $@ keep an argument with blanks whole: "do a thing" becomes one line of
    // the record, not three.
    if (!files::writeAtomically(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KESTRUNE_FAKE_ARGS\"")) return std::nullopt;
    if (::chmod(fake.c_str(), 0755) != 0) return std::nullopt;
    fs::path record = root / (name + "-args.txt");
    // The claude shim runs twice under the same root, and a record left by the first run must not
    // be taken for the second's.
    fs::remove(record, ec);

    // Starts empty, so nothing leaks in from the environment of the test itself. The given
    // variables go in first, and PATH, HOME and the record's path then replace any of the same
    // name.
    QProcessEnvironment env;
    for (const auto& [k, v] : environment) env.insert(QString::fromStdString(k), QString::fromStdString(v));
    // The shim folder stands first, as in a terminal pane, so the shim must pass over itself to
    // reach the fake. real-bin comes before the system folders, so an installed command of the
    // same name is not run instead.
    env.insert("PATH", QString::fromStdString((root / "bin").string() + ":" + realBin.string() + ":/usr/bin:/bin:/usr/sbin:/sbin"));
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("KESTRUNE_FAKE_ARGS", QString::fromStdString(record.string()));
    QProcess shim;
    shim.setProcessEnvironment(env);
    shim.setWorkingDirectory(QString::fromStdString(project.string()));
    // A null input reads as end of file at once, so nothing the shim starts can sit waiting for
    // typing.
    shim.setStandardInputFile(QProcess::nullDevice());
    shim.setStandardOutputFile(QProcess::nullDevice());
    shim.setStandardErrorFile(QProcess::nullDevice());
    shim.start(QString::fromStdString((root / "bin" / name).string()), arguments);
    // Generous: a loaded machine may take long to run the shim's script and its preflight.
    if (!shim.waitForStarted(30000)) return std::nullopt;
    if (!shim.waitForFinished(60000)) {
        shim.kill();
        // Gives the killed process time to end before the QProcess object is destroyed.
        shim.waitForFinished(2000);
        return std::nullopt;
    }
    if (shim.exitStatus() != QProcess::NormalExit || shim.exitCode() != 0) return std::nullopt;
    return files::read(record);
}

// Stops at the first needle that is not in the text and, if asked, stores it in `missing` for the
// failure line. When all are found, `missing` is left alone.
bool containsAll(const std::string& text, const std::vector<std::string>& needles, std::string* missing = nullptr) {
    for (const auto& n : needles)
        if (text.find(n) == std::string::npos) {
            if (missing) *missing = n;
            return false;
        }
    return true;
}

// The body of the first close_task function, up to its post.
std::string closeTaskBody(const std::string& shim) {
    const std::string marker = "close_task() {";
    auto start = shim.find(marker);
    if (start == std::string::npos) return {};
    start += marker.size();
    // Ends the body at the next definition of the same name, or at the end of the text, and then
    // cuts it at the first "kestrune_post". Without these bounds a key from another function could
    // satisfy the payload check. For "close_task() { A kestrune_post B" the result is " A ".
    auto next = shim.find(marker, start);
    std::string body = shim.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (auto post = body.find("kestrune_post"); post != std::string::npos) body.resize(post);
    return body;
}

// Checks both sides of a merge: the "theme" value "dark" from the old configuration is still
// there, and the "mcp" object has gained a "memory" entry. Bytes that could not be read or parsed
// count as a failure.
bool hasMemoryEntry(const std::optional<std::string>& bytes) {
    if (!bytes) return false;
    auto json = parseJSON(*bytes);
    if (!json || !json->is_object()) return false;
    auto theme = json->find("theme");
    auto mcp = json->find("mcp");
    return theme != json->end() && theme->is_string() && theme->get<std::string>() == "dark" && mcp != json->end() &&
           mcp->is_object() && mcp->contains("memory");
}

}  // namespace

// Each step returns at its first failure and leaves the cleaning up to the destructors of the
// listener and the scratch folder. The process ID in the folder's name keeps two runs at the same
// time apart.
int32_t run() {
    SelfTestSupport::ensureApplication();
    // Removed last: the listener closes first.
    const SelfTestSupport::ScratchFolder scratch(fs::temp_directory_path() /
                                                 ("kestrune-status-selftest-" + std::to_string(::getpid())));
    const fs::path& root = scratch.path();
    Listener listener;
    const std::string prefix = "status watcher self-test failed: ";

    fs::path memoryConfig = root / "memory-server.json";
    AgentStatusCenter center(root, memoryConfig, root / "opencode/plugin/kestrune.js");
    Received received;
    SelfTestSupport::recordStatuses(center, received);
    if (auto started = center.start(); !started) return failWith("status watcher self-test failed to start: " + started.error());
    // Two parents up from opencode/plugin/kestrune.js is the opencode folder itself. start() must
    // not create it; that is left to installOpencode(), called further down.
    if (fs::exists(center.opencodePluginURL.parent_path().parent_path()))
        return failWith(prefix + "opencode folder written at the start");

    // 2. Status files.
    for (const char* word : {"running", "blocked", "done"}) {
        (void)files::writeAtomically(center.statusDirectory / "pane-123", std::string(word) + " " + center.statusToken("pane-123"));
        // Each word is waited for before the next one overwrites the same file, or a status could
        // be replaced before it was read. The count is taken after the write, so this relies on
        // statuses arriving while waitUntil() turns the main loop.
        size_t before = received.size();
        if (!SelfTestSupport::waitUntil(5, [&] { return received.size() > before; }))
            return failWith(std::string("status watcher self-test failed waiting for ") + word + ": received=" + text(received));
    }
    using S = AgentPane::Status;
    // Compares the whole list, so a repeated or extra status fails even though each wait was
    // satisfied.
    if (received != Received{{"pane-123", S::running}, {"pane-123", S::blocked}, {"pane-123", S::done}})
        return failWith(prefix + "received=" + text(received));

    // 3 to 7. Hook settings, notify script and plugin.
    auto settings = files::read(center.hooksSettingsURL);
    if (!settings || !parseJSON(*settings)) return failWith(prefix + "hooks settings missing or invalid");
    // PreToolUse is the one difference between the two lists. It fires before a tool runs and can
    // hold it back for approval, which an ordinary pane must not do; chat panes need it, along
    // with an executable approve.sh.
    if (hookNames(center.hooksSettingsURL) !=
        std::vector<std::string>{"Notification", "SessionStart", "Stop", "StopFailure", "UserPromptSubmit"})
        return failWith(prefix + "ordinary panes would block on approvals");
    if (hookNames(center.chatHooksSettingsURL) !=
            std::vector<std::string>{"Notification", "PreToolUse", "SessionStart", "Stop", "StopFailure", "UserPromptSubmit"} ||
        !isExecutableFile(root / "approve.sh"))
        return failWith(prefix + "chat panes have no working approval hook");
    auto notify = files::read(center.codexNotifyURL);
    if (!notify || notify->find("agent-turn-complete") == std::string::npos)
        return failWith(prefix + "codex notify script missing/invalid");
    if (auto installed = center.installOpencode(); !installed) return failWith(prefix + "opencode plugin: " + installed.error());
    auto plugin = files::read(center.opencodePluginURL);
    if (!plugin || plugin->find("KESTRUNE_STATUS_DIR") == std::string::npos)
        return failWith(prefix + "opencode plugin missing/invalid");

    // 8. Command shims.
    const std::vector<std::string> required = {"MEMORY PREFLIGHT REQUIRED", "/launch-task", "/close", "pane_id",
                                               "pane_name", "tab_id", "KESTRUNE_PANE_NAME", "KESTRUNE_TAB_ID",
                                               "memory_bootstrap", "session_search"};
    for (const std::string name : {"claude", "codex", "opencode"}) {
        fs::path shim = center.commandShimDirectory / name;
        auto body = isExecutableFile(shim) ? files::read(shim) : std::nullopt;
        // Beyond the needed phrases, "agent_awareness" and "memory_recent" must not occur anywhere
        // in the script, not even in a comment. A shim that is not executable has no body here and
        // fails with the rest.
        if (!body || !containsAll(*body, required) || body->find("agent_awareness") != std::string::npos ||
            body->find("memory_recent") != std::string::npos || !shellSyntaxOK(shim))
            return failWith(prefix + name + " shim missing/invalid");
        // The needles have the form of a key followed by its quoted value: for "project" it is a
        // blank, the word, a blank and a double quote. A mere mention of the word in the function
        // does not count.
        std::vector<std::string> payload;
        for (const char* key : {"project", "workspace", "agent", "pane_id", "pane_name", "tab_id", "summary"})
            payload.push_back(std::string(" ") + key + " \"");
        payload.push_back("KESTRUNE_PANE_NAME");
        payload.push_back("KESTRUNE_TAB_ID");
        if (!containsAll(closeTaskBody(*body), payload)) return failWith(prefix + name + " shim close payload metadata missing");
    }

    // 9. Terminal environment.
    auto terminal = center.environment("pane-terminal", std::string("Beacon"), std::string("tab-main"), true);
    // The colon belongs to the prefix, so the first PATH entry must be the shim folder exactly; a
    // longer folder name that begins the same way fails.
    std::string shimPrefix = center.commandShimDirectory.string() + ":";
    // count() comes first because operator[] would add a missing PATH to the map, which is handed
    // to the shims later on. rfind() from position 0 looks at the start of the text alone.
    if (!terminal.count("PATH") || terminal["PATH"].rfind(shimPrefix, 0) != 0)
        return failWith(prefix + "terminal command shims not prepended to PATH");
    const std::vector<std::pair<std::string, std::string>> awareness = {
        {"KESTRUNE_CLAUDE_SETTINGS", center.hooksSettingsURL.string()},
        {"KESTRUNE_CODEX_NOTIFY", center.codexNotifyURL.string()},
        {"KESTRUNE_MEMORY_CONFIG", memoryConfig.string()},
        {"KESTRUNE_PANE_NAME", "Beacon"},
        {"KESTRUNE_TAB_ID", "tab-main"}};
    // Beyond the paths, this shows that the pane and tab names given to environment() above arrive
    // unchanged.
    for (const auto& [key, value] : awareness)
        if (!terminal.count(key) || terminal[key] != value) return failWith(prefix + "terminal awareness env missing");

    // 10. Shim runs against a memory server that drops every connection.
    auto opened = SelfTestSupport::openLoopbackListener();
    if (!opened) return failWith(prefix + "could not open shim memory listener");
    listener.fd = opened->fd;
    listener.port = opened->port;
    // The thread gets the descriptor by value, so close() can reset the member without the thread
    // reading it at the same time.
    listener.loop = std::thread([fd = listener.fd] {
        while (true) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) return;
            ::close(client);
        }
    });
    (void)files::writeAtomically(memoryConfig, "{\"port\":" + std::to_string(listener.port) +
                                                   ",\"token\":\"probeval-lumen-5283946170\",\"dbPath\":\":memory:\"}");
    // Pieces to be found somewhere in the recorded arguments, not whole command lines, so their
    // order and any further arguments are left open.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expectations = {
        {"claude", {"--settings", center.hooksSettingsURL.string(), "--mcp-config=", "MEMORY PREFLIGHT REQUIRED"}},
        {"codex", {"notify=['" + center.codexNotifyURL.string() + "']", "mcp_servers.memory.command", "--memory",
                   "MEMORY PREFLIGHT REQUIRED"}},
        {"opencode", {"--prompt", "MEMORY PREFLIGHT REQUIRED"}}};
    // The shims learn the listener's port from the memory configuration named in `terminal`, so
    // the file must be written before this loop. They have to start the command with all its
    // arguments although the memory server answers nothing.
    for (const auto& [name, expected] : expectations) {
        auto args = runShimWithFakeCommand(name, root, terminal, {QStringLiteral("selftest")});
        if (!args) return failWith(prefix + name + " shim did not execute");
        std::string missing;
        if (!containsAll(*args, expected, &missing)) return failWith(prefix + name + " shim missed " + missing + "; args=" + *args);
    }
    // With -p claude prints one answer and exits, taking its prompt as a positional argument. A
    // preflight text added as another positional would mix with that prompt, so the shim must
    // leave it out, yet still pass the memory configuration and the user's words.
    auto print = runShimWithFakeCommand("claude", root, terminal, {QStringLiteral("-p"), QStringLiteral("do a thing")});
    if (!print) return failWith(prefix + "claude -p shim did not execute");
    if (print->find("--mcp-config=") == std::string::npos) return failWith(prefix + "claude -p dropped --mcp-config");
    if (print->find("MEMORY PREFLIGHT REQUIRED") != std::string::npos)
        return failWith(prefix + "claude -p still appends the preflight positional");
    if (print->find("do a thing") == std::string::npos) return failWith(prefix + "claude -p dropped the user prompt");

    // 11. Agent panes get neither shims nor hook paths.
    auto agent = center.environment("pane-agent", std::nullopt, std::nullopt, false);
    // PATH must be absent altogether; even one without the shim folder fails.
    if (agent.count("PATH")) return failWith(prefix + "agent panes unexpectedly received command shims");
    if (agent.count("KESTRUNE_CLAUDE_SETTINGS") || agent.count("KESTRUNE_CODEX_NOTIFY"))
        return failWith(prefix + "agent panes unexpectedly received terminal hook paths");

    // 12. The memory entry merged into an existing opencode configuration.
    const std::string existing = "{\"theme\":\"dark\"}";
    auto merged = OpencodeConfigMerge::merged(existing, "http://127.0.0.1:7801/mcp", "probeval-lumen-5283946170");
    if (!hasMemoryEntry(merged ? std::optional<std::string>(*merged) : std::optional<std::string>(std::string())))
        return failWith(prefix + "opencode mcp merge broken");

    // 13. The memory configuration is read afresh and refuses a token with blanks.
    fs::path loadFile = root / "memory-config-load.json";
    // The same path is loaded three times, with a write before the second and the third. A result
    // cached by path would show up as nothing on the second load, or as the earlier valid
    // configuration on the third.
    if (MemoryServerConfig::load(loadFile)) return failWith(prefix + "temp memory config unexpectedly existed");
    (void)files::writeAtomically(loadFile, "{\"port\":7801,\"token\":\"probeval-lumen-5283946170\",\"dbPath\":\":memory:\"}");
    auto valid = MemoryServerConfig::load(loadFile);
    if (!valid || valid->port != 7801) return failWith(prefix + "memory config was cached instead of reloaded");
    (void)files::writeAtomically(loadFile, "{\"port\":7801,\"token\":\"rough item has blanks\",\"dbPath\":\":memory:\"}");
    if (MemoryServerConfig::load(loadFile)) return failWith(prefix + "invalid memory config token was accepted");

    // 14. The centre's runtime install of the memory entry.
    (void)files::writeAtomically(center.opencodeConfigURL, existing);
    if (!files::createDirectories(center.opencodeConfigURL.parent_path()))
        return failWith(prefix + "runtime opencode mcp install threw cannot create " + center.opencodeConfigURL.parent_path().string());
    // Repeats the merge with the address and token that mcp() derives from a configuration, and
    // with the old text read from disk instead of from memory.
    MemoryMCPConfig live = MemoryServerConfig{7801, "liveauth-marq-7395028461", ""}.mcp("127.0.0.1");
    auto installed = OpencodeConfigMerge::merged(files::read(center.opencodeConfigURL), live.url, live.token);
    if (!installed) return failWith(prefix + "runtime opencode mcp install threw " + installed.error());
    // Mode 0600 lets the owner alone read and write the file, since the merged text now carries a
    // token.
    if (auto written = files::writeAtomically(center.opencodeConfigURL, *installed, mode_t(0600)); !written)
        return failWith(prefix + "runtime opencode mcp install threw " + written.error().message);
    if (!hasMemoryEntry(files::read(center.opencodeConfigURL))) return failWith(prefix + "runtime opencode mcp install missing");

    center.stop();
    std::printf("status watcher self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::StatusWatcherSelfTest
