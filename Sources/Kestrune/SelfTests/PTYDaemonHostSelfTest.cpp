#include "SelfTests/PTYDaemonHostSelfTest.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/TerminalHost.h"
#include "SelfTests/SelfTestSupport.h"

namespace kestrune::PTYDaemonHostSelfTest {

namespace {

using SelfTestSupport::waitUntil;

bool shows(const TerminalHost& host, const std::string& marker) {
    return host.readScreen(200).find(marker) != std::string::npos;
}

std::string screen(const TerminalHost& host, size_t count) { return SelfTestSupport::tail(host.readScreen(200), count); }

std::optional<std::string> scenario(std::unique_ptr<TerminalHost>& a, std::unique_ptr<TerminalHost>& b) {
    const AgentLaunchSpec spec{"/bin/sh", {}, "sh"};
    a = std::make_unique<TerminalHost>("p1");
    a->start(spec, {}, std::nullopt);
    if (!waitUntil(10, [&] { return a->status().isRunning(); }))
        return "host never reached running (daemon spawn/attach failed)";

    a->sendText("echo done-$((6*7))", true);
    if (!waitUntil(8, [&] { return shows(*a, "done-42"); }))
        return "echo/detached-CR did not round-trip (screen: " + screen(*a, 200) + ")";

    std::string top = a->readScreen(3);
    if (top.find("done-42") == std::string::npos)
        return "small-lines readScreen missed top-anchored content (got: " + top + ")";

    a->sendText("sleep 30", true);
    SelfTestSupport::runFor(0.5);
    a->sendText("\x03", false);
    a->sendText("echo after-$((3*4))", true);
    if (!waitUntil(8, [&] { return shows(*a, "after-12"); })) return "Ctrl-C did not interrupt sleep";

    a->dropAttachForTest();
    a->sendText("echo reattach-$((5*5))", true);
    if (!waitUntil(8, [&] { return shows(*a, "reattach-25"); }))
        return "dropped attach did not reattach (no output after drop)";

    a->detachIntentionallyForTest();
    b = std::make_unique<TerminalHost>("p1");
    b->start(spec, {}, std::nullopt);
    if (!waitUntil(10, [&] { return b->status().isRunning(); })) return "adopting host never reached running";
    if (!waitUntil(8, [&] { return shows(*b, "reattach-25"); }))
        return "adopt replay lost prior screen content (screen: " + screen(*b, 300) + ")";

    b->dropAttachForTest();
    b->sendText("echo gap-$((9*9))", true);
    if (!waitUntil(8, [&] { return shows(*b, "gap-81"); }))
        return "replay after displacement lost gap content (screen: " + screen(*b, 300) + ")";

    b->sendText("head -c 2000000 /dev/zero | tr '\\0' x; echo; echo TAIL-$((11*11))", true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (!waitUntil(20, [&] { return shows(*b, "TAIL-121"); }))
        return "displacement under load lost the output tail (screen: " + screen(*b, 300) + ")";

    b->stop();
    if (!waitUntil(8, [&] { return b->status().kind == TerminalHost::Status::Kind::exited; }))
        return "host did not reach .exited after stop()";

    auto hello = PTYDaemonSupervisor::shared().client()->hello();
    bool stopped = false;
    if (hello)
        for (const auto& pane : hello->panes)
            if (pane.paneID == "p1" && !pane.running) stopped = true;
    if (!stopped) return "daemon inventory did not report p1 stopped after kill";
    return std::nullopt;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    std::string socket = (std::filesystem::temp_directory_path() / ("rezu-host-selftest-" + std::to_string(::getpid()) + ".sock")).string();
    PTYDaemonSupervisor::replaceShared(socket);

    std::unique_ptr<TerminalHost> a, b;
    std::optional<std::string> failure = scenario(a, b);
    if (failure) {
        std::string line = "rezu host self-test failed: " + *failure + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } else {
        std::printf("rezu host self-test passed\n");
        std::fflush(stdout);
    }
    a.reset();
    b.reset();
    (void)PTYDaemonSupervisor::shared().client()->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{});
    ::unlink(socket.c_str());
    return failure ? 1 : 0;
}

}  // namespace kestrune::PTYDaemonHostSelfTest
