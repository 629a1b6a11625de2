#include "SelfTests/RemoteWorkspaceSelfTest.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "Agents/AgentStatusFile.h"
#include "Agents/Executor.h"
#include "Remote/SSHTunnel.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/Paths.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune::RemoteWorkspaceSelfTest {

namespace fs = std::filesystem;

namespace {

class StatusBox {
public:
    void append(const std::string& paneID, AgentPane::Status status) {
        std::lock_guard<std::mutex> hold(lock_);
        items_.emplace_back(paneID, status);
    }
    std::string snapshot() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out;
        for (const auto& [id, status] : items_) {
            if (!out.empty()) out += ",";
            out += id + "=" + std::string(wireName(status));
        }
        return out;
    }
    bool has(const std::string& paneID, AgentPane::Status status) const {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& item : items_)
            if (item.first == paneID && item.second == status) return true;
        return false;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, AgentPane::Status>> items_;
};

bool reportsRunning(const DaemonPTYClient& client, const std::string& paneID) {
    auto hello = client.hello();
    if (!hello) return false;
    for (const auto& p : hello->panes)
        if (p.paneID == paneID && p.running) return true;
    return false;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    const std::string pid = std::to_string(::getpid());
    fs::path daemon = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "kestrune-ptyd";
    auto fail = [](const std::string& why) {
        std::string line = "remote workspace self-test failed: " + why + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return 1;
    };
    if (::access(daemon.c_str(), X_OK) != 0) return fail("kestrune-ptyd not found beside " + daemon.string());

    std::string tmp = paths::temporaryDirectory().string() + "/";
    fs::path scratch = tmp + "krun-remote-" + pid;
    fs::path cwd = tmp + "krun-remote-cwd-" + pid;
    std::error_code ec;
    fs::create_directories(scratch, ec);
    ::setenv("KESTRUNE_APP_SUPPORT", scratch.c_str(), 1);
    fs::create_directories(cwd, ec);
    const std::string socket = (paths::temporaryDirectory() / ("krun-rw-" + pid + ".sock")).string();
    RemoteHost host{"rwselfst", "loopback", "localhost", std::nullopt, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    auto tunnel = std::make_unique<SSHTunnel>(host, socket, [daemon](const RemoteHost&, const std::string& local) {
        return TunnelProcessSpec{daemon.string(), {"--socket", local}};
    });
    std::shared_ptr<PTYAttachStream> statusStream;

    auto step = [&]() -> int32_t {
        using P = SSHTunnel::Phase;
        if (tunnel->state().phase != P::connecting && tunnel->state().phase != P::connected) tunnel->startConnect();
        SelfTestSupport::waitUntil(12, [&] { return tunnel->state().phase == P::connected; });
        if (tunnel->state().phase != P::connected)
            return fail("tunnel never connected (state: " + tunnel->state().describe() + ")");
        std::printf("[remote-ws] tunnel connected → second daemon reachable via forwarded socket\n");
        std::fflush(stdout);

        const DaemonPTYClient& client = *tunnel->client();
        auto provision = client.call<PTYDaemonMethod::provision>(PTYProvisionParams{});
        std::string hooks;
        if (provision)
            for (const auto& p : provision->paths)
                if (fs::path(p).filename() == "claude-hooks.json") {
                    hooks = p;
                    break;
                }
        if (hooks.empty()) return fail("provision RPC failed / no claude-hooks.json path");
        std::string statusDir = (fs::path(hooks).parent_path() / "status").string();
        if (!fs::exists(statusDir, ec)) return fail("provision did not create the remote status dir at " + statusDir);
        std::printf("[remote-ws] provision wrote %zu artifacts + status dir %s\n", provision->paths.size(),
                    statusDir.c_str());
        std::fflush(stdout);

        std::string marker = (cwd / "home-marker").string();
        LaunchInvocation invocation{cwd.string(), "sh -c 'printf %s \"$HOME\" > " + marker + "; exec sleep 30'", "marker",
                                    AgentPane::Kind::terminal};
        EnvironmentMap env{{"KESTRUNE_PANE_ID", "rwpane1"}, {"KESTRUNE_STATUS_DIR", statusDir}, {"TERM", "xterm-256color"}};
        auto [spec, environment] = Executor::local().rewrite(invocation, env, paths::home().string());
        auto spawned = client.call<PTYDaemonMethod::spawn>(
            PTYSpawnParams{"rwpane1", spec.executablePath, spec.arguments, environment, 24, 80});
        if (!spawned || !spawned->ok) return fail("remote spawn failed");
        if (!reportsRunning(client, "rwpane1")) return fail("spawned pane not reported running by the second daemon");
        std::printf("[remote-ws] pane rwpane1 spawned + running via the SECOND daemon (hello inventory)\n");
        std::fflush(stdout);

        SelfTestSupport::waitUntil(6, [&] { return fs::exists(marker, ec); });
        std::string home;
        if (std::ifstream in(marker); in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            home = buffer.str();
        }
        if (home.empty()) return fail("daemon did not fill HOME for a minimal-env spawn (marker empty/missing)");
        std::printf("[remote-ws] minimal-env spawn got HOME=%s (daemon env-fill works)\n", home.c_str());
        std::fflush(stdout);

        auto box = std::make_shared<StatusBox>();
        statusStream = client.subscribeStatus(
            statusDir,
            [box](const PTYStatusLine& line) {
                if (auto status = AgentStatusFile::parse(line.status)) box->append(line.paneID, *status);
            },
            [] {});
        if (!statusStream) return fail("subscribeStatus returned nil (ack failed)");
        for (auto [name, word] : {std::pair{"paneA", "running"}, std::pair{"paneB", "done"}}) {
            std::ofstream out(fs::path(statusDir) / name, std::ios::binary);
            out << word;
        }
        SelfTestSupport::waitUntil(8, [&] {
            return box->has("paneA", AgentPane::Status::running) && box->has("paneB", AgentPane::Status::done);
        });
        if (!box->has("paneA", AgentPane::Status::running) || !box->has("paneB", AgentPane::Status::done))
            return fail("subscribeStatus did not stream dropped status files (got " + box->snapshot() + ")");
        std::printf("[remote-ws] subscribeStatus streamed paneA=running, paneB=done into the status pipeline\n");
        std::fflush(stdout);

        DaemonPTYClient fresh(socket);
        if (!reportsRunning(fresh, "rwpane1")) return fail("fresh client did not see the surviving pane running");
        auto attached = fresh.attach("rwpane1", true, [](std::string_view) { return true; }, [] {});
        if (!attached) return fail("fresh client failed to reattach to the surviving pane");
        attached->close();
        std::printf("[remote-ws] fresh client reattached to surviving pane rwpane1 (app-restart survival)\n");
        std::fflush(stdout);

        WorkspaceState state = WorkspaceState::preview();
        state.addRemoteWorkspace(host.id, cwd.string(), host.label);
        const WorkspaceSpace* remote = nullptr;
        for (const auto& s : state.spaces)
            if (s.id == "remote:" + host.id + ":" + cwd.string()) remote = &s;
        if (!remote || !remote->isRemote() || remote->localPath() || remote->path != cwd.string())
            return fail("remote workspace gating (isRemote/localPath) wrong");
        std::printf("[remote-ws] remote workspace gates localPath off (git/worktree/forge/usage hidden)\n");
        std::fflush(stdout);

        (void)client.call<PTYDaemonMethod::kill>(PTYKillParams{"rwpane1", "term"});
        tunnel->disconnect();
        SelfTestSupport::waitUntil(6, [&] { return tunnel->state().phase == P::idle; });
        std::printf("remote workspace self-test passed\n");
        std::fflush(stdout);
        return 0;
    };
    int32_t status = step();
    if (statusStream) statusStream->close();
    // The private daemon goes with the test (a failing run leaves it to the process's end).
    if (status != 0) tunnel->disconnect();
    ::unlink(socket.c_str());
    fs::remove_all(cwd, ec);
    ::unsetenv("KESTRUNE_APP_SUPPORT");
    fs::remove_all(scratch, ec);
    return status;
}

}  // namespace kestrune::RemoteWorkspaceSelfTest
