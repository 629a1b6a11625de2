#include "SelfTests/SSHTunnelSelfTest.h"

#include "Support/Paths.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Remote/RemoteInstaller.h"
#include "Remote/SSHTunnel.h"
#include "SelfTests/SelfTestSupport.h"

namespace kestrune::SSHTunnelSelfTest {

namespace fs = std::filesystem;

namespace {

int32_t fail(const std::string& why) {
    std::string line = "ssh tunnel self-test failed: " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

bool hasArgument(const RemoteInstaller::Command& c, const std::string& text) {
    for (const auto& a : c.arguments)
        if (a == text) return true;
    return false;
}

// Runs one install to its end (or the time limit) against a fake runner.
const RemoteInstaller::Phase& installWith(RemoteInstaller& installer, const std::function<bool()>& until) {
    RemoteHost host{"inst1", "i", "u@h", std::nullopt, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    installer.install(host, fs::path("/tmp/fake-ptyd"));
    SelfTestSupport::waitUntil(8, until);
    return installer.phase();
}

int32_t installerScenarios() {
    using S = RemoteInstaller::Step;
    using Outcome = RemoteInstaller::Outcome;
    // The bundled daemon's own platform is the one the installer accepts.
    const std::string mine = RemoteInstaller::bundledPlatform();
    const std::string other = mine == "Darwin arm64" ? "Linux x86_64" : "Darwin arm64";
    {
        auto copied = std::make_shared<std::atomic<bool>>(false);
        RemoteInstaller installer;
        installer.run = [copied, mine](const RemoteInstaller::Command& c) -> Outcome {
            if (hasArgument(c, "uname -sm")) return {0, mine, ""};
            if (c.executable.size() >= 3 && c.executable.substr(c.executable.size() - 3) == "scp") {
                copied->store(true);
                return {0, "", ""};
            }
            std::string joined;
            for (const auto& a : c.arguments) joined += a;
            if (joined.find("KESTRUNE_STARTED") != std::string::npos) return {0, "KESTRUNE_STARTED", ""};
            return {0, "", ""};
        };
        auto& phase = installWith(installer, [&] {
            return installer.phase().step == S::done || installer.phase().step == S::failed;
        });
        if (phase.step != S::done) return fail("installer happy path ended in " + phase.describe());
        if (!copied->load()) return fail("installer never scp'd the binary");
    }
    {
        auto calls = std::make_shared<std::atomic<int>>(0);
        RemoteInstaller installer;
        installer.run = [calls, other](const RemoteInstaller::Command& c) -> Outcome {
            ++*calls;
            if (hasArgument(c, "uname -sm")) return {0, other, ""};
            return {0, "", ""};
        };
        auto& phase = installWith(installer, [&] {
            return installer.phase().step != S::idle && installer.phase().step != S::probing;
        });
        if (!(phase == RemoteInstaller::Phase{S::needsManualBuild, other}))
            return fail("linux divert ended in " + phase.describe());
        if (calls->load() != 1)
            return fail("linux divert ran " + std::to_string(calls->load()) + " commands, expected probe only");
    }
    {
        RemoteInstaller installer;
        installer.run = [](const RemoteInstaller::Command&) -> Outcome {
            return {255, "", "Permission denied (publickey)."};
        };
        auto& phase = installWith(installer, [&] { return installer.phase().step == S::failed; });
        if (phase.step != S::failed || phase.text.find("Permission denied") == std::string::npos)
            return fail("ssh failure ended in " + phase.describe());
    }
    return 0;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    using P = SSHTunnel::Phase;
    fs::path daemon = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "kestrune-ptyd";
    if (::access(daemon.c_str(), X_OK) != 0) return fail("kestrune-ptyd not found beside " + daemon.string());
    const std::string socket = (paths::temporaryDirectory() / ("krun-tun-" + std::to_string(::getpid()) + ".sock")).string();
    RemoteHost host{"selftst1", "loopback", "localhost", std::nullopt, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    SSHTunnel tunnel(host, socket, [daemon](const RemoteHost&, const std::string& local) {
        return TunnelProcessSpec{daemon.string(), {"--socket", local}};
    });
    auto steps = [&]() -> int32_t {
        if (tunnel.state().phase != P::connecting && tunnel.state().phase != P::connected) tunnel.startConnect();
        SelfTestSupport::waitUntil(12, [&] { return tunnel.state().phase == P::connected; });
        if (tunnel.state().phase != P::connected)
            return fail("tunnel never reached .connected (state: " + tunnel.state().describe() + ")");
        const DaemonPTYClient& client = *tunnel.client();
        auto first = client.hello();
        if (!first || first->protocolVersion != PTYDaemonWire::protocolVersion)
            return fail("hello over forwarded socket failed");
        auto spawned = client.call<PTYDaemonMethod::spawn>(
            PTYSpawnParams{"tp1", "/bin/sh", {}, {{"TERM", "xterm-256color"}}, 24, 80});
        if (!spawned || !spawned->ok) return fail("spawn through forwarded socket failed");
        auto second = client.hello();
        bool running = false;
        if (second)
            for (const auto& p : second->panes) running = running || (p.paneID == "tp1" && p.running);
        if (!running) return fail("spawned pane not reported running");

        ::kill(first->daemonPID, SIGKILL);
        SelfTestSupport::waitUntil(6, [&] {
            return tunnel.state().phase == P::reconnecting || tunnel.state().phase == P::failed;
        });
        if (tunnel.state().phase != P::reconnecting && tunnel.state().phase != P::failed)
            return fail("tunnel did not notice the dropped process (state: " + tunnel.state().describe() + ")");
        SelfTestSupport::waitUntil(15, [&] { return tunnel.state().phase == P::connected; });
        if (tunnel.state().phase != P::connected)
            return fail("tunnel did not reconnect after drop (state: " + tunnel.state().describe() + ")");
        auto again = client.hello();
        if (!again || again->daemonPID == first->daemonPID) return fail("reconnect did not bring up a fresh daemon");

        tunnel.disconnect();
        SelfTestSupport::waitUntil(6, [&] { return tunnel.state().phase == P::idle; });
        if (tunnel.state().phase != P::idle)
            return fail("disconnect did not reach .idle (state: " + tunnel.state().describe() + ")");
        SelfTestSupport::waitUntil(4, [&] { return !client.hello(); });
        if (client.hello()) return fail("daemon still answering after disconnect");
        if (fs::exists(socket)) return fail("local socket not removed after disconnect");
        if (int32_t status = installerScenarios(); status != 0) return status;
        std::printf("ssh tunnel self-test passed\n");
        std::fflush(stdout);
        return 0;
    };
    int32_t status = steps();
    if (status != 0) tunnel.disconnect();
    ::unlink(socket.c_str());
    return status;
}

}  // namespace kestrune::SSHTunnelSelfTest
